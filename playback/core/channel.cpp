#include "playback/core/channel.h"

#include "playback/core/player.h"
#include "playback/core/viewer_settings.h"
#include "shared/image/pixel_convert.h"
#include "shared/image/yuv_tables.h"

#include <QFontMetrics>

#include <algorithm>
#include <cstring>
#include <fstream>

using platform::MakeFourCC;

namespace {

constexpr HourStamp kLastStampOfHour = MakeHourStamp(59, 59, 999);

bool validVideo(const VideoFrameRecord& r) { return ChunkValid(r.chunk, MakeFourCC("VIDO")); }
bool validAudio(const AudioBlockRecord& r) { return ChunkValid(r.chunk, MakeFourCC("AUDO")); }

std::time_t hourOf(const PlayTime& t) { return LocalHourStart(std::time_t(t.seconds)); }

// The hour a record's date stamp names; a tick asks for the same hour
// several times per camera.
std::time_t stampHour(ChunkDateStamp stamp) {
    thread_local ChunkHourCache hours;
    return hours.HourOf(stamp);
}

// The stamp to walk towards within the hour of `record`: the clock's own
// when it lies in that hour, else the hour's end (clock later) or start.
HourStamp targetWithin(const RecordingChunkHeader& record, const PlayTime& t) {
    const std::time_t fileHour = stampHour(record.dateStamp);
    const std::time_t clockHour = hourOf(t);
    if (clockHour > fileHour) return kLastStampOfHour;
    if (clockHour < fileHour) return MakeHourStamp(0, 0, 0);
    return PlayTimeToHourStamp(t);
}

}  // namespace

HourStamp PlayTimeToHourStamp(const PlayTime& t) {
    std::time_t s = std::time_t(t.seconds);
    std::tm tm{};
    localtime_r(&s, &tm);
    return MakeHourStamp(unsigned(tm.tm_min), unsigned(tm.tm_sec), unsigned(t.ms));
}


PlayTime SChannel::RecordTime(const VideoFrameRecord& r) {
    const std::time_t hour = stampHour(r.chunk.dateStamp);
    return PlayTime(int64_t(hour) + StampMinute(r.stamp) * 60 + StampSecond(r.stamp),
                    int32_t(StampMillisecond(r.stamp)));
}

PlayTime SChannel::AudioRecordTime(const AudioBlockRecord& r) {
    const std::time_t hour = stampHour(r.chunk.dateStamp);
    return PlayTime(int64_t(hour) + StampMinute(r.startStamp) * 60 + StampSecond(r.startStamp),
                    int32_t(StampMillisecond(r.startStamp)));
}

SChannel::SChannel() {
    markEmpty(shown);
    markEmpty(next);
    markEmpty(toLoad);
    audioCurrent.chunk.sequence = audioDue.chunk.sequence = audioStarted.chunk.sequence = storage::kBadSequence;
    captionFont.height = 16;
    captionFont.weight = 700;
    captionFont.charSet = 1;
    std::strcpy(captionFont.faceName, "Arial");
}

SChannel::~SChannel() = default;

int SChannel::Init(CPlayer* p, int cam, int k) {
    player = p;
    camera = cam;
    kind = k;
    if (kind == 1) {
        picture.assign(kPictureBytes, 0);
        frame.reserve(kFrameBytes);
    } else if (!audio) {
        audio = std::make_unique<CAudioPlayer>();
    }
    reader.SetChannel(cam);
    loader.SetChannel(cam);
    catalog.SetChannel(cam, kind);
    return 0;
}

int SChannel::Rescan(const CTimeRange& range) {
    CloseFile();
    current = -1;
    return catalog.ScanSavePaths(range);
}

void SChannel::ClampSpans(const CTimeRange& range) {
    for (CatalogEntry& e : catalog.Entries()) {
        PlayTime s = e.fileSpan.Start(), en = e.fileSpan.End();
        if (s < range.Start()) s = range.Start();
        if (range.End() < en) en = range.End();
        e.playSpan.Set(s, en);
    }
    current = catalog.Count() ? 0 : -1;
}

std::string SChannel::rootOf(int entry) const {
    const auto& settings = viewer::CurrentSettings();
    if (settings.iniMode) return settings.programFolder;
    if (player && !player->VideoSearchRoot().empty()) return GetParentFolder(player->VideoSearchRoot());
    const auto& e = catalog.Entries()[size_t(entry)];
    return GetParentFolder(catalog.Folders()[size_t(e.folderIndex)]);
}

int SChannel::OpenEntry(int entry) {
    if (catalog.Count() == 0) return kStepNothing;
    if (entry < 0) {
        entry = 0;
        current = 0;
        shownTime = player->Direction() > 0 ? player->Range().Start() : player->Range().End();
    }
    if (entry >= catalog.Count()) return kStepUnusable;
    const CatalogEntry& e = catalog.Entries()[size_t(entry)];
    const std::string root = rootOf(entry);
    if (reader.GetSavePath(root, false).empty()) return kStepNothing;
    const std::time_t t = std::time_t(e.playSpan.Start().seconds);
    if (!reader.SwitchToHour(t) || !reader.LoadSideIndex(t)) return kStepNothing;
    nextRoot = root;
    return 0;
}

void SChannel::SeekTo(const PlayTime& t) {
    nextTime = audioReadTime = shownTime = audioBlockStart = t;
    // A seek that finds no file leaves nothing due from before it.
    markEmpty(next);
    auto& entries = catalog.Entries();
    if (player->Direction() < 0) {
        for (int i = int(entries.size()) - 1; i >= 0; --i) {
            if (entries[size_t(i)].playSpan.Start() < t) {
                OpenEntryAt(i, t);
                return;
            }
        }
    } else {
        for (int i = 0; i < int(entries.size()); ++i) {
            const CatalogEntry& e = entries[size_t(i)];
            if (e.playSpan.End() > t && PlayTime(e.lastWrite, 0) > player->Range().Start()) {
                OpenEntryAt(i, t);
                return;
            }
        }
    }
}

int SChannel::OpenEntryAt(int entry, PlayTime t) {
    // A video slot that stays in its open file keeps it: the seek below
    // loads the file's index anyway.
    const bool sameFile = kind == 1 && entry == current && reader.IsOpen() && rootOf(entry) == nextRoot;
    if (sameFile) hasPicture = false;
    else CloseFile();
    current = entry;
    markEmpty(toLoad);
    shownTime = t;
    const CatalogEntry& e = catalog.Entries()[size_t(entry)];
    if (!e.playSpan.Contains(t)) t = player->Direction() < 0 ? e.playSpan.End() : e.playSpan.Start();
    if (!sameFile) {
        if (const int r = OpenEntry(entry); r != 0) return r;
    }
    const HourStamp stamp = PlayTimeToHourStamp(t);
    if (kind == 0) {
        AudioBlockRecord a;
        if (reader.SeekAudioByTime(a, nullptr, std::time_t(t.seconds), true) && validAudio(a)) {
            audioCurrent = a;
            audioReadTime = AudioRecordTime(a);
        }
        return 0;
    }
    VideoFrameRecord v;
    if (!reader.SeekVideoByTime(v, nullptr, std::time_t(t.seconds), true, &stamp) || !validVideo(v)) return 0;
    if (player->Direction() < 0 && RecordTime(v) > t) {
        const VideoFrameRecord before = reader.PrevVideoRecord(v, stamp);
        if (validVideo(before)) v = before;
    }
    next = v;
    nextTime = RecordTime(v);
    return 0;
}

int SChannel::Step(int mode) { return StepAt(player->Clock(), mode); }

int SChannel::StepAt(const PlayTime& t, int mode) {
    restart = true;
    return kind == 1 ? stepVideo(t, mode) : stepAudio(t, mode);
}

int SChannel::stepVideo(const PlayTime& t, int mode) {
    hasPicture = false;
    if (!selected || catalog.Count() == 0) return kStepNothing;
    const CTimeRange& range = player->Range();
    const bool forward = player->Direction() > 0;
    if ((forward && t >= range.End()) || (!forward && t <= range.Start())) {
        player->Pause();
        return kStepRangeLeft;
    }
    if (player->SearchMode() == 0) hasPicture = true;
    const bool hurry = player->Hurry();
    // The record shown now is not due again: the walk starts past it.
    auto take = [&](bool walk) {
        toLoad = next;
        loadRoot = nextRoot;
        shownTime = nextTime;
        if (!walk) return;
        const PlayTime past = forward ? shownTime + PlayTime(0, 1) : shownTime - PlayTime(0, 1);
        if (forward) readForwardUntil(std::max(t, past), hurry);
        else readBackwardUntil(std::min(t, past), hurry);
    };
    if (mode == 2) {
        take(validVideo(next));
        return ReadVideoRecord();
    }
    const PlayTime& edge = forward ? range.Start() : range.End();
    if (!player->VideoSearchRoot().empty() && t == edge) {
        take(false);
        return ReadVideoRecord();
    }
    if (forward ? t >= nextTime : t <= nextTime) {
        take(validVideo(next));
        return ReadVideoRecord();
    }
    if (forward) readForwardUntil(t, hurry);
    else readBackwardUntil(t, hurry);
    return kStepNothing;
}

void SChannel::RestartAudio() {
    restart = true;
    if (kind != 0 || !player || catalog.Count() == 0) return;
    SeekTo(player->Clock());
}

void SChannel::TurnAround() {
    if (kind != 1 || !validVideo(shown)) return;
    const PlayTime at = RecordTime(shown);
    SeekTo(at);
    shownTime = at;
    if (player->Direction() > 0) readForwardUntil(at + PlayTime(0, 1), false);
    else readBackwardUntil(at - PlayTime(0, 1), false);
}

// The reader's index cursor follows `next`: after `next` was replaced by a
// record read outside the walk (a key frame), it is found again by time.
void SChannel::positionReaderAt(const VideoFrameRecord& r) {
    const PlayTime t = RecordTime(r);
    VideoFrameRecord again;
    const HourStamp stamp = r.stamp;
    reader.SeekVideoByTime(again, nullptr, std::time_t(t.seconds), true, &stamp);
}

void SChannel::hurryToKeyFrame() {
    if (!validVideo(next) || next.keyFrame == 0) return;
    const VideoFrameRecord key = reader.ReadChunkAt(next);
    if (!validVideo(key)) return;
    next = key;
    nextTime = RecordTime(key);
    positionReaderAt(key);
}

void SChannel::readForwardUntil(const PlayTime& t, bool hurry) { readUntil(t, hurry, true); }

void SChannel::readBackwardUntil(const PlayTime& t, bool hurry) { readUntil(t, hurry, false); }

// Walks the slot's frames towards t in the play direction; past the end of
// a file it goes on in the next (or previous) catalogue entry that reaches t.
void SChannel::readUntil(const PlayTime& t, bool hurry, bool forward) {
    auto& entries = catalog.Entries();
    while (forward ? nextTime < t : nextTime > t) {
        VideoFrameRecord r;
        markEmpty(r);
        if (validVideo(next))
            r = forward ? reader.NextVideoRecord(next, targetWithin(next.chunk, t))
                        : reader.PrevVideoRecord(next, targetWithin(next.chunk, t));
        if (validVideo(r)) {
            next = r;
            nextTime = RecordTime(r);
            continue;
        }
        int found = -1;
        if (forward) {
            for (int i = current + 1; i < int(entries.size()) && found < 0; ++i)
                if (entries[size_t(i)].playSpan.End() > t) found = i;
        } else {
            for (int i = std::min(current, int(entries.size())) - 1; i >= 0 && found < 0; --i)
                if (entries[size_t(i)].playSpan.Start() < t) found = i;
        }
        bool ok = false;
        if (found >= 0) {
            reader.Close();
            current = found;
            VideoFrameRecord edge;
            ok = OpenEntry(found) == 0 &&
                 (forward ? reader.ReadFirstVideo(edge, nullptr) : reader.ReadLastVideo(edge, nullptr)) &&
                 validVideo(edge);
            if (ok) {
                next = edge;
                nextTime = RecordTime(edge);
            }
        }
        if (!ok) {
            markEmpty(next);
            nextTime = forward ? player->Range().End() : player->Range().Start();
            return;
        }
    }
    if (hurry) hurryToKeyFrame();
}

// The loader's channel folder below root, made again only when the root
// changes (a frame comes from the same root as the one before it).
bool SChannel::loaderBelow(const std::string& root) {
    if (root.empty() || root != loaderRoot_) {
        loaderRoot_.clear();
        if (loader.GetSavePath(root, false).empty()) return false;
        loaderRoot_ = root;
    }
    return true;
}

// The caption text a frame names; the frames after it name the same one
// until the next caption, so it is read once.
bool SChannel::readTextOf(const VideoFrameRecord& r, TextRecord& text, std::string& lines) {
    if (r.latestText != 0 && textFile_ != 0 && textFile_ == loader.FileSerial() &&
        r.latestText == text_.chunk.ownOffset && r.chunk.dateStamp == loader.FileHeader().chunk.dateStamp) {
        text = text_;
        lines = textLines_;
        return true;
    }
    textFile_ = 0;
    if (!loader.ReadTextOfVideo(r, text, &lines) || text.chunk.sequence == storage::kBadSequence)
        return false;
    text_ = text;
    textLines_ = lines;
    textFile_ = loader.FileSerial();
    return true;
}

uint32_t SChannel::MsToNextFrame() {
    if (!validVideo(shown) || loadRoot.empty() || !loaderBelow(loadRoot)) return 0;
    const std::time_t hour = stampHour(shown.chunk.dateStamp);
    if (!loader.SwitchToHour(hour)) return 0;
    const VideoFrameRecord after = loader.ReadNextVideoInChain(shown);
    if (!validVideo(after)) return 0;
    auto ms = [](HourStamp s) {
        return int64_t(StampMinute(s)) * 60000 + StampSecond(s) * 1000 + StampMillisecond(s);
    };
    const int64_t d = ms(after.stamp) - ms(shown.stamp);
    return d > 0 ? uint32_t(d) : 0;
}

uint32_t SChannel::MsToPrevFrame() {
    if (!validVideo(shown) || shown.chunk.previous == -1 || loadRoot.empty() || !loaderBelow(loadRoot))
        return 0;
    const std::time_t hour = stampHour(shown.chunk.dateStamp);
    if (!loader.SwitchToHour(hour) || !loader.LoadSideIndex(hour)) return 0;
    VideoFrameRecord at;
    const HourStamp stamp = shown.stamp;
    if (!loader.SeekVideoByTime(at, nullptr, hour, true, &stamp) || !validVideo(at)) return 0;
    const VideoFrameRecord before = loader.StepVideoBack(nullptr, at, 1);
    if (!validVideo(before)) return 0;
    auto ms = [](HourStamp s) {
        return int64_t(StampMinute(s)) * 60000 + StampSecond(s) * 1000 + StampMillisecond(s);
    };
    const int64_t d = ms(shown.stamp) - ms(before.stamp);
    return d > 0 ? uint32_t(d) : 0;
}

// ---- audio ---------------------------------------------------------------------------

int SChannel::stepAudio(const PlayTime& t, int mode) {
    (void)mode;
    hasPicture = false;
    if (!selected || catalog.Count() == 0) return kStepNothing;
    const CTimeRange& range = player->Range();
    const bool forward = player->Direction() > 0;
    if ((forward && t >= range.End()) || (!forward && t <= range.Start())) {
        player->Pause();
        return kStepRangeLeft;
    }
    auto& entries = catalog.Entries();
    if (current < 0 || current >= int(entries.size())) current = 0;
    const std::string root = rootOf(current);
    reader.GetSavePath(root, false);
    if (validAudio(audioCurrent)) hasPicture = true;
    const CatalogEntry& e = entries[size_t(current)];
    if (e.playSpan.Contains(t)) {
        if (!player->AudioMayPlay()) return kStepNothing;
        audioReadAhead(t);
        if (t >= audioBlockStart) {
            if (!restart) return 0;
            restart = false;
            const int64_t offset = (t - audioBlockStart).TotalMs() / std::max<uint32_t>(1, e.audio.rateDivisor);
            return openAudio(current, offset);
        }
        return t < audioBlockEnd ? 0 : kStepNothing;
    }
    // Walk towards the clock.
    const bool before = t < e.playSpan.Start();
    int found = -1;
    for (int i = current + (before ? -1 : 1); i >= 0 && i < int(entries.size()); i += before ? -1 : 1) {
        const CatalogEntry& c = entries[size_t(i)];
        if (c.playSpan.Contains(t)) {
            found = i;
            break;
        }
        if (before ? c.playSpan.End() < t : c.playSpan.Start() > t) break;  // wholly beyond
    }
    if (found < 0) return kStepNothing;
    current = found;
    PauseAudio();
    CloseFile();
    if (!player->AudioMayPlay()) return 0;
    // The new file's block at the clock becomes current and starts at once.
    if (const int r = OpenEntryAt(found, t); r != 0) return r;
    restart = true;
    return stepAudio(t, mode);
}

void SChannel::audioReadAhead(const PlayTime& t) {
    audioBlockStart = audioReadTime;
    audioDue = audioCurrent;
    auto& entries = catalog.Entries();
    while (audioReadTime < t) {
        AudioBlockRecord r;
        r.chunk.sequence = storage::kBadSequence;
        if (validAudio(audioCurrent)) r = reader.ReadNextAudio(nullptr, audioCurrent);
        if (!validAudio(r)) {
            int found = -1;
            for (int i = current + 1; i < int(entries.size()); ++i) {
                if (entries[size_t(i)].playSpan.End() > t) {
                    found = i;
                    break;
                }
            }
            bool ok = false;
            if (found >= 0) {
                reader.Close();
                current = found;
                ok = OpenEntry(found) == 0 && reader.ReadFirstAudio(r, nullptr) && validAudio(r);
            }
            if (!ok) {
                audioCurrent = AudioBlockRecord{};
                audioCurrent.chunk.sequence = storage::kBadSequence;
                audioReadTime = player->Range().End();
                return;
            }
        }
        audioCurrent = r;
        audioReadTime = AudioRecordTime(r);
        // A block that already started at the clock is the one due (the
        // walk may pass several after a jump or a turn).
        if (audioReadTime <= t) {
            audioDue = r;
            audioBlockStart = audioReadTime;
        }
    }
}

int SChannel::openAudio(int entry, int64_t offsetMs) {
    if (const int r = OpenEntry(entry); r != 0) return r;
    hasPicture = true;
    audioBuffer.clear();
    if (!validAudio(audioDue)) return 0;
    if (validAudio(audioStarted) && audioStarted.chunk.ownOffset == audioDue.chunk.ownOffset &&
        audioStarted.chunk.dateStamp == audioDue.chunk.dateStamp && audio && audio->Playing())
        return 0;
    if (audioDue.audioBytes == 0 || audioDue.audioBytes > CAudioPlayer::kMaxBlockBytes) return 0;
    if (!reader.ReadAudioData(audioDue, audioBuffer) || audioBuffer.size() != audioDue.audioBytes) return 0;
    if (audio && audio->Load(audioBuffer.data(), audioBuffer.size()))
        audio->PlayFrom(uint32_t(std::clamp<int64_t>(offsetMs, 0, UINT32_MAX)));
    audioStarted = audioDue;
    audioBlockEnd = audioBlockStart + PlayTime::FromMs(audio ? audio->LengthMs() : 0);
    return 0;
}

void SChannel::PauseAudio() {
    if (kind == 0 && audio) audio->Stop();
}

void SChannel::CloseFile() {
    if (kind == 1) {
        reader.Close();
        reader.FreeBuffers();
        loader.Close();
    } else if (audio) {
        audio->Close();
        audioStarted = AudioBlockRecord{};
        audioStarted.chunk.sequence = storage::kBadSequence;
        reader.Close();
    }
    hasPicture = false;
}

// ---- the picture ----------------------------------------------------------------------

int SChannel::ReadVideoRecord() {
    if (picture.empty() || toLoad.chunk.sequence == storage::kBadSequence) return kStepNothing;
    if (!validVideo(toLoad)) return kStepNotVideo;
    ++loads;
    const std::time_t hour = stampHour(toLoad.chunk.dateStamp);
    const bool fileOk = loaderBelow(loadRoot) && loader.SwitchToHour(hour);
    // Lengths from the file must fit the slot's buffers.
    const bool fits = toLoad.frameBytes <= kFrameBytes && toLoad.width > 0 && toLoad.width <= 640 &&
                      toLoad.height > 0 && toLoad.height <= 480;
    // A frame inside a group is decoded out of the decoder's copy of its
    // group, which the decoder reads itself: only a key frame is read here.
    const bool keyFrame = toLoad.keyFrame == 0;
    const bool haveBytes = fileOk && fits &&
                           (!keyFrame || (loader.ReadVideoData(toLoad, frame) && frame.size() == toLoad.frameBytes));
    shownSecond = std::time_t(RecordTime(toLoad).seconds);
    shown = toLoad;
    hasPicture = true;

    TextRecord text{};
    std::string names_;
    const bool textOk = fileOk && readTextOf(toLoad, text, names_);
    if (shownSecond != captionSecond || (textOk && text.colour != captionColour)) {
        captionSecond = shownSecond;
        FormatCaption(shownSecond);
        if (!textOk || names_.empty()) {
            names.clear();
        } else if (ChunkValid(text.chunk, MakeFourCC("TEXT"))) {
            captionFont = text.font;
            captionColour = text.colour;
            SetNameLines(text.value104, names_);
        }
        captionDirty = true;
    }

    width = fits ? toLoad.width : 320;
    height = fits ? std::min<int>(toLoad.height, 240) : 240;
    int r = 1;
    if (haveBytes)
        r = decoder.DecodeHeld(keyFrame ? frame.data() : nullptr, picture.data(), picture.size(), toLoad, loader,
                               pictureHeader);
    held = r == 0 && decoder.Held();
    pictureHeader.size = 40;
    pictureHeader.width = width;
    pictureHeader.height = height;
    pictureHeader.planes = 1;
    if (pictureHeader.bitCount == 0) pictureHeader.bitCount = 16;
    pictureHeader.sizeImage = uint32_t(width) * uint32_t(height) * pictureHeader.bitCount / 8;
    pictureHeader.xPelsPerMeter = pictureHeader.yPelsPerMeter = 120;
    pictureHeader.clrUsed = pictureHeader.clrImportant = 0;
    hasHeader = true;
    if (r == 0) {
        decoded = true;
    } else {
        // A frame that cannot be decoded shows black under its caption.
        if (pictureHeader.compression == MakeFourCC("YUY2")) {
            for (size_t i = 0; i + 1 < std::min<size_t>(pictureHeader.sizeImage, picture.size()); i += 2) {
                picture[i] = 16;
                picture[i + 1] = 128;
            }
        } else {
            std::fill_n(picture.begin(), std::min<size_t>(pictureHeader.sizeImage, picture.size()), 0);
        }
        decoded = true;
    }
    // Straight after decoding the picture is still in the caches; a tile
    // drawn later, after the other cameras' pictures, reads it from memory.
    if (tileSized() && !refresh && pictureDrawable()) drawTile();
    return 0;
}

void SChannel::FormatCaption(std::time_t t) {
    captionText = "[" + std::to_string(camera) + "] " + viewer::FormatDateTime(t, player ? player->CaptionDateForm() : viewer::ReadDateForm());
}

void SChannel::SetNameLines(uint16_t firstRow, const std::string& text) {
    firstNameRow = firstRow;
    names.clear();
    size_t from = 0;
    for (;;) {
        const size_t at = text.find('\n', from);
        names.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
}

void SChannel::SetTileSize(int w, int h) {
    tileWidth = std::clamp(w, 1, CDrawSurface::kMaxDimension);
    tileHeight = std::clamp(h, 1, CDrawSurface::kMaxDimension);
    backSurface.reset();
    refresh = true;
}

namespace {

// The caption font of a text record, bounded: a face of at most 31
// characters, a height of 6 to 72 pixels.
QFont fontOf(const LogFont& lf) {
    const size_t n = strnlen(lf.faceName, sizeof lf.faceName);
    QFont f(QString::fromLatin1(lf.faceName, qsizetype(n)));
    const int h = std::clamp(lf.height < 0 ? -lf.height : lf.height, 6, 72);
    f.setPixelSize(h);
    f.setBold(lf.weight >= 600);
    f.setItalic(lf.italic != 0);
    f.setUnderline(lf.underline != 0);
    return f;
}

// The text (head + tail), outlined, on the colour key. A surface of the
// right size is drawn over again: a caption keeps its width from second to
// second, and a new surface (its allocation) costs more than the text.
void drawTextSurface(std::unique_ptr<CDrawSurface>& s, const QFont& font, const QString& head, const QString& tail,
                     uint32_t colour) {
    // Measured on a picture of the surface's resolution, so that drawing
    // finds the text already shaped.
    static const QImage probe(1, 1, draw::kDisplayFormat);
    const int w = std::clamp(TextAdvance(head, tail, font, &probe) + 2, 1, 1024);
    const int h = std::clamp(QFontMetrics(font).height() + 2, 1, 256);
    if (!s || s->Desc().width != w || s->Desc().height != h) {
        s = std::make_unique<CDrawSurface>();
        if (s->Create(SurfaceDesc{w, h, 0, 0, 0}) != draw::kOk) {
            s.reset();
            return;
        }
    }
    s->SetColorKey(0x010101);
    DrawOutlinedCaption(*s->Image(), 0x010101, 1, 1, font, head, tail, colour);
}

}  // namespace

void SChannel::updateCaption() {
    captionDirty = false;
    // The font, and the name lines drawn in it, change only with the text
    // record; the caption's time changes every second.
    const bool fontChanged = std::memcmp(&captionFont, &fontOfCaption_, sizeof captionFont) != 0 || !fontReady_;
    if (fontChanged) {
        font_ = fontOf(captionFont);
        fontOfCaption_ = captionFont;
        fontReady_ = true;
    }
    // The second's time is shaped and drawn once for all the cameras' captions
    // (and each camera's number shaped once).
    const size_t numberEnd = captionText.find(']') + 1;
    const QString caption = QString::fromStdString(captionText);
    drawTextSurface(captionSurface, font_, caption.left(qsizetype(numberEnd)), caption.mid(qsizetype(numberEnd)),
                    captionColour);
    if (!fontChanged && names == namesDrawn_ && captionColour == namesColour_) return;
    namesDrawn_ = names;
    namesColour_ = captionColour;
    for (int k = 0; k < 4; ++k) {
        if (size_t(k) < names.size() && !names[size_t(k)].empty())
            drawTextSurface(nameSurfaces[k], font_, QString::fromStdString(names[size_t(k)]), QString(), captionColour);
        else
            nameSurfaces[k].reset();
    }
}

bool SChannel::pictureDrawable() const {
    const int w = pictureHeader.width, h = pictureHeader.height;
    return hasHeader && w > 0 && h > 0 && w <= 640 && h <= 240;
}

bool SChannel::tileSized() const {
    return backSurface && backSurface->Desc().width == tileWidth && backSurface->Desc().height == tileHeight;
}

int SChannel::Present() {
    if (!pictureDrawable()) return kStepNotVideo;
    if (!tileSized()) {
        CreateOffscreenSurface(&backSurface, tileWidth, tileHeight);
        refresh = true;
    }
    if (!backSurface) return kStepNotVideo;
    if (captionDirty) updateCaption();
    if (!decoded && !refresh) return 0;
    drawTile();
    return 0;
}

const uint8_t* SChannel::PictureBits() {
    if (held) {
        // A picture the decoder no longer gives shows black, as one it could not decode.
        if (decoder.Repeat(picture.data(), picture.size()) != 0)
            std::fill_n(picture.begin(), std::min<size_t>(pictureHeader.sizeImage, picture.size()), 0);
        held = false;
    }
    return picture.data();
}

void SChannel::ReleaseDecoder() {
    PictureBits();
    decoder.Release();
    held = false;
}

void SChannel::drawTile() {
    const int w = pictureHeader.width, h = pictureHeader.height;
    const bool yuy2 = pictureHeader.compression == MakeFourCC("YUY2");
    // One pass onto the tile: each tile pixel takes its nearest picture
    // pixel, converted to the display's format on the way.
    const int tw = backSurface->Desc().width, th = backSurface->Desc().height;
    if (int(picker_.Columns().size()) != tw || picker_.SourceWidth() != w) {
        std::vector<int> columns(static_cast<size_t>(tw));
        for (int x = 0; x < tw; ++x) columns[size_t(x)] = int(int64_t(x) * w / tw);
        picker_.SetColumns(std::move(columns), w);
    }
    const std::vector<int>& columnOf = picker_.Columns();
    // A held picture is made in the drawing thread's buffer, where it is
    // still in the caches for the pick, and not in the slot's own picture.
    thread_local std::vector<uint8_t> shown;
    const uint8_t* rows = picture.data();
    if (held) {
        if (shown.size() < picture.size()) shown.resize(picture.size());
        rows = decoder.Repeat(shown.data(), shown.size()) == 0 ? shown.data() : PictureBits();
    }
    size_t stride = 0;
    bool bottomUp = true;
    int bytesPerPixel = 2;
    if (yuy2) {
        if (!rgbSurface || rgbSurface->Desc().width != w || rgbSurface->Desc().height != h) {
            rgbSurface = std::make_unique<CDrawSurface>();
            rgbSurface->Create(SurfaceDesc{w, h, 0, 0, 0});
        }
        ConvertYuy2ToRgb565(&SharedYuvTables(), picture.data(), size_t(w) * 2,
                            reinterpret_cast<uint16_t*>(rgbSurface->Bits()), size_t(rgbSurface->Desc().pitch), w, h);
        rows = rgbSurface->Bits();
        stride = size_t(rgbSurface->Desc().pitch);
        bottomUp = false;
    } else {
        bytesPerPixel = pictureHeader.bitCount == 24 ? 3 : 2;
        stride = (size_t(w) * size_t(bytesPerPixel) + 3) & ~size_t(3);
    }
    uint8_t* dst = backSurface->Bits();
    const size_t dstPitch = size_t(backSurface->Desc().pitch);
    auto sourceRow = [&](int y) {
        const int sy = int(int64_t(y) * h / th);
        return rows + size_t(bottomUp ? h - 1 - sy : sy) * stride;
    };
    // A picture drawn long after its decoding (a new or resized tile) comes
    // from memory, and the rows taken are not evenly spaced for the
    // processor's own prefetch: ask for them eight rows ahead (measured
    // best of 0-16).
    const size_t rowBytes = size_t(w) * size_t(yuy2 ? 2 : bytesPerPixel);
    auto prefetchRow = [&](int y) {
        if (y >= th) return;
        const uint8_t* p = sourceRow(y);
        for (size_t b = 0; b < rowBytes; b += 64) __builtin_prefetch(p + b);
    };
    constexpr int kAhead = 8;
    for (int y = 0; y < kAhead; ++y) prefetchRow(y);
    for (int y = 0; y < th; ++y) {
        prefetchRow(y + kAhead);
        const uint8_t* src = sourceRow(y);
        auto* out = reinterpret_cast<uint16_t*>(dst + size_t(y) * dstPitch);
        if (bytesPerPixel == 3) {
            for (int x = 0; x < tw; ++x) Rgb24ToRgb565(src + size_t(columnOf[size_t(x)]) * 3, out + x, 1);
        } else {
            // YUY2 pictures were turned into RGB565 above; the others are 5-5-5.
            picker_.Pick(reinterpret_cast<const uint16_t*>(src), out, !yuy2);
        }
    }
    if (decoded) presented = true;
    decoded = false;
    refresh = false;
}
