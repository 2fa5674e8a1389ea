/*
 * Plays one channel's recordings, video (kind 1) or sound, in step with the player's clock. After
 * Init and Rescan, PreparePlaySpans must place the catalog entries on the clock before StepTo can
 * find one by position. StepTo picks the entry, has OpenEntry open it when needed and hands video
 * to StepVideo, which chooses a record; showCurrent loads its bytes and ShowFrame decodes them
 * into the picture and the captioned image. The current record, time and stamp carry the position
 * from tick to tick. CSnapshotSaver writes the finished images as JPEG files.
 */
#include "client/core/playback_channel.h"

#include "client/core/player.h"
#include "platform/clock/clock.h"
#include "platform/pixels/rgb16_rows.h"
#include "shared/display/draw_surface.h"
#include "shared/image/jpeg_writer.h"
#include "shared/image/pixel_convert.h"
#include "shared/image/yuv_tables.h"


#include <cstring>
#include <fstream>
#include <iterator>

namespace fl {

using platform::MakeFourCC;

namespace {

constexpr uint32_t kMp42 = MakeFourCC("MP42");
constexpr uint32_t kMjpg = MakeFourCC("MJPG");
constexpr uint32_t kVido = MakeFourCC("VIDO");

bool sameRecord(const VideoFrameRecord& a, const VideoFrameRecord& b) {
    return a.chunk.ownOffset == b.chunk.ownOffset && a.chunk.sequence == b.chunk.sequence;
}

bool valid(const VideoFrameRecord& r) { return ChunkValid(r.chunk, kVido); }

// Milliseconds within the hour: minute 2, second 3, millisecond 4 give 123004. The hour is not
// included, so only differences inside one hour mean anything.
uint32_t stampMs(HourStamp s) { return StampMinute(s) * 60000 + StampSecond(s) * 1000 + StampMillisecond(s); }

// A step asks for the times of several records of the same hour per camera.
std::time_t recordTime(const VideoFrameRecord& r) {
    // Each thread has its own cache, so lookups need no lock.
    thread_local ChunkHourCache hours;
    return hours.TimeOf(r);
}

}  // namespace

// ---- picture routines ------------------------------------------------------------------

void Rgb555ToBgr24(const uint16_t* src, uint8_t* dst, size_t pixels) {
    // The same bit rule as the viewer's conversion: blue (v << 3), green
    // (v >> 2), red (v >> 7), each masked to its top five bits.
    Rgb555ToRgb24(src, dst, pixels);
}

// Spreads 240 rows of 640 pixels over 480 in place, so the buffer must already have room for 480.
// It works from the last row up, so that each row is read before a copy overwrites it: row 239
// fills 479 and 478, row 1 fills 3 and 2.
void DoubleLines(uint8_t* picture, int bitsPerPixel) {
    const size_t row = size_t(640) * size_t(bitsPerPixel / 8);
    for (int r = 239; r >= 0; --r) {
        const uint8_t* src = picture + size_t(r) * row;
        std::memmove(picture + size_t(2 * r + 1) * row, src, row);
        std::memmove(picture + size_t(2 * r) * row, src, row);
    }
}

// Adds whole seconds and drops the milliseconds: 1 day and 3661500 ms add 86400 + 3661 = 90061
// seconds.
std::time_t PositionToTime(std::time_t begin, int32_t days, int32_t ms) {
    const int32_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60;
    return begin + ((int64_t(days) * 24 + h) * 60 + m) * 60 + s;
}

HourStamp PositionToHourStamp(std::time_t begin, int32_t days, int32_t ms) {
    const std::time_t t = PositionToTime(begin, days, ms);
    const HourStamp ms0 = HourStampFromTime(t);
    // A C++ remainder takes the sign of the dividend, so 1000 is added to keep this field within 0
    // to 999: -250 gives 750.
    return MakeHourStamp(StampMinute(ms0), StampSecond(ms0), unsigned(((ms % 1000) + 1000) % 1000));
}

// Local midnight of 1 January 2000, the value currentTime holds until a record is chosen. The -1
// lets mktime work out daylight saving.
std::time_t ChannelStartTime() {
    std::tm tm{};
    tm.tm_year = 100;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The date runs year, month, day, with only the year padded: channel 3 at the start time reads
// "[3] 00/1/1 00:00:00".
std::string ChannelCaption(int number, std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%d] %02d/%d/%d %02d:%02d:%02d", number, tm.tm_year % 100, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void DrawCaption(QImage& image, int number, std::time_t t, COutlinedTextStamp& stamp) {
    // The application's font, which a painter on the picture starts with.
    stamp.Draw(image, 25, 4, QFont(), QString::fromStdString(ChannelCaption(number, t)), 0xFFFFFF);
}

void DrawCaption(QImage& image, int number, std::time_t t) {
    COutlinedTextStamp stamp;
    DrawCaption(image, number, t, stamp);
}

// ---- SChannel ---------------------------------------------------------------------------

SChannel::SChannel() : currentTime(ChannelStartTime()) {}

SChannel::~SChannel() { decoder.Release(); }

int SChannel::Init(CPlayer* p, int n, int k) {
    player = p;
    number = n;
    kind = k;
    if (kind == 1) file.Init(n, 0, "", false);
    catalog.Init(n, kind, p);
    return 0;
}

int SChannel::Rescan() {
    catalog.Scan();
    return 0;
}

// Turns the entries' calendar spans into clock positions counted from the range's begin, clipped
// to zero in front and to the player's length behind. StepTo searches these spans, so they must be
// made again when the range or the catalog changes.
void SChannel::PreparePlaySpans() {
    const std::time_t begin = player->RangeBegin(), end = player->RangeEnd();
    for (CatalogEntry& e : catalog.Entries()) {
        if (e.span.GetBegin() < begin)
            e.playSpan.begin = {};
        else
            e.playSpan.SetBegin(begin, e.span.GetBegin());
        if (e.span.GetEnd() > end) {
            e.playSpan.end = player->Length();
        } else {
            // The span covers its last second whole: frames within the
            // second of the file's last frame are still inside it.
            e.playSpan.SetEnd(begin, e.span.GetEnd());
            CTimePos& p = e.playSpan.end;
            p.milliseconds += 999;
            // The added 999 ms can run past a full day: 86399500 becomes 86400499, which is
            // carried over as 499 ms of the next day.
            if (p.milliseconds >= 86400000) {
                p.milliseconds -= 86400000;
                ++p.days;
            }
            if (p.Compare(player->Length()) > 0) p = player->Length();
        }
    }
    catalog.current = catalog.Count() > 0 ? 0 : -1;
}

void SChannel::rootForCurrent() {
    if (const CatalogEntry* e = catalog.Current()) file.GetSavePath(GetParentFolder(catalog.SearchPath(*e)), false);
}

// Makes an entry current and readies its reader: hour file and side index for video, mci and the
// loaded samples for sound. A negative number starts over at the first entry and forgets the
// position reached; any other is used as an index into the catalog.
int SChannel::OpenEntry(int entry) {
    if (!selected || catalog.Count() == 0) return kPlayNoRecording;
    if (entry < 0) {
        catalog.current = 0;
        currentTime = ChannelStartTime();
        currentStamp = 0;
    } else {
        catalog.current = entry;
    }
    CatalogEntry* e = catalog.Current();
    if (!e || e->fileName.empty()) return kPlayNoFileName;
    if (kind == 1) {
        file.GetSavePath(GetParentFolder(catalog.SearchPath(*e)), false);
        if (!file.OpenHourFile(e->span.GetBegin())) return kPlayNoRecording;
        if (!file.SwitchToHour(e->span.GetBegin())) return kPlayNoRecording;
        file.LoadSideIndex(e->span.GetBegin());
    } else {
        mci.Close();
        // The file lies in a day folder below the search path.
        const std::string path = e->folder + e->fileName;
        if (mci.Open(path) != CMciWavePlayer::kOk) return kPlayAudioOpen;
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        sound.Load(image.data(), image.size());
    }
    // Reached only when the file has opened. showCurrent draws nothing until the buffers flag
    // below is set.
    picture.assign(kPictureBytes, 0);
    frameData.clear();
    frameData.reserve(kFrameBytes);
    buffers = true;
    return kPlayOk;
}

int SChannel::Update(bool redraw) {
    const CTimePos p = player->Position();
    return StepTo(p.days, p.milliseconds, redraw);
}

int SChannel::InCurrentSpan(int32_t days, int32_t ms) {
    const CatalogEntry* e = catalog.Current();
    return e && e->playSpan.Contains(days, ms) ? 1 : 0;
}

bool SChannel::startSound(int32_t days, int32_t ms) {
    const CatalogEntry* e = catalog.Current();
    if (!e) return false;
    // A closed mci marks an entry whose file has not been opened yet, as after StepTo has changed
    // entries.
    if (!mci.Opened() && OpenEntry(catalog.current) != kPlayOk) return false;
    if (sound.Playing()) return true;
    // The file's offset at the clock: the clock's time less the file's begin.
    const int64_t offset = (int64_t(PositionToTime(player->RangeBegin(), days, ms)) - int64_t(e->span.GetBegin())) *
                               1000 +
                           (ms % 1000);
    // A clock 12 seconds and 340 ms past the file's begin gives 12340. A negative offset means the
    // clock is still before the file, and the cast below would turn it into a huge one.
    if (offset < 0) return false;
    return sound.PlayFrom(uint32_t(offset));
}

int SChannel::StepTo(int32_t days, int32_t ms, bool redraw) {
    // Only ShowFrame sets this again, so after a step it tells whether that step drew a frame.
    pictureValid = false;
    if (!selected || catalog.Count() == 0) return kPlayNoRecording;
    const int dir = player->Direction();
    // Forward play ends when the clock reaches the length, any other direction when it is at zero
    // or below. Pausing acts on the player, not on this channel alone.
    if (dir > 0 ? player->Length().Compare(days, ms) <= 0 : CTimePos{}.Compare(days, ms) >= 0) {
        player->Pause();
        return kPlayBadRange;
    }
    rootForCurrent();
    CatalogEntry* cur = catalog.Current();
    if (!cur) return kPlayNoRecording;
    if (cur->playSpan.Contains(days, ms)) {
        if (kind == 1) {
            if (StepVideo(days, ms, dir, redraw) == 1) return kPlayOk;
            if (OpenEntry(catalog.current) != kPlayOk) return kPlayNoRecording;
            return StepVideo(days, ms, dir, redraw) == 1 ? kPlayOk : kPlayNoRecording;
        }
        // Sound runs only forwards and in plain play; in other modes the step reports no
        // recording.
        if (dir > 0 && player->Mode() == kPlay) {
            startSound(days, ms);
            return kPlayOk;
        }
        return kPlayNoRecording;
    }
    int found = -1;
    // The entries are taken to be in time order, so each search runs from the current entry
    // towards the clock and stops at the first one lying wholly beyond it: the clock is then in a
    // gap.
    if (cur->playSpan.begin.Compare(days, ms) > 0) {
        for (int i = catalog.current - 1; i >= 0; --i) {
            const CatalogEntry& e = catalog.Entries()[size_t(i)];
            if (e.playSpan.Contains(days, ms)) {
                found = i;
                break;
            }
            if (e.playSpan.end.Compare(days, ms) < 0) break;
        }
    } else {
        if (cur->playSpan.end.Compare(days, ms) >= 0) return kPlayNoRecording;
        for (int i = catalog.current + 1; i < catalog.Count(); ++i) {
            const CatalogEntry& e = catalog.Entries()[size_t(i)];
            if (e.playSpan.Contains(days, ms)) {
                found = i;
                break;
            }
            if (e.playSpan.begin.Compare(days, ms) > 0) break;
        }
    }
    // In a gap the current entry stays as it was, and the next tick searches from the same place.
    if (found < 0) return kPlayNoRecording;
    catalog.current = found;
    if (kind == 1) {
        Close();
        if (OpenEntry(found) != kPlayOk) return kPlayOk;  // the next tick tries again
        if (StepVideo(days, ms, dir, redraw) == 1) return kPlayOk;
        if (OpenEntry(found) != kPlayOk) return kPlayNoRecording;
        return StepVideo(days, ms, dir, redraw) == 1 ? kPlayOk : kPlayNoRecording;
    }
    // The new sound file is not opened here: the next tick finds the clock inside its span, and
    // startSound opens it.
    StopAudio();
    Close();
    mci.Close();
    return kPlayOk;
}

// DoubleLines expects 240 stored lines for a 640-pixel picture, and frameData is reserved for
// kFrameBytes, so a record of another shape is refused before it is read.
bool SChannel::fits(const VideoFrameRecord& r) const {
    return (r.width == 320 || r.width == 640) && r.height == 240 && r.frameBytes <= kFrameBytes;
}

bool SChannel::loadData(const VideoFrameRecord& r) {
    if (!fits(r)) {
        frameData.clear();
        return false;
    }
    // A read that delivers fewer or more bytes than the record states counts as a failure.
    return file.ReadVideoData(r, frameData) && frameData.size() == r.frameBytes;
}

// Chooses the record for the clock, given as whole seconds T and as the stamp S with milliseconds.
// A tick within the second already reached moves by one record; a redraw or another second seeks.
// The result is 1 for a shown frame and otherwise InCurrentSpan's answer, so 1 alone does not
// prove that a frame was drawn.
int SChannel::StepVideo(int32_t days, int32_t ms, int direction, bool redraw) {
    const std::time_t T = PositionToTime(player->RangeBegin(), days, ms);
    const HourStamp S = PositionToHourStamp(player->RangeBegin(), days, ms);
    if (direction == 1) {
        if (!redraw && T == currentTime) {
            // The current record holds until the clock passes its stamp: with the stamp at 200 ms,
            // a tick at 150 keeps it and one at 250 moves on.
            if (CompareHourStamps(S, currentStamp) <= 0) return InCurrentSpan(days, ms);
            const VideoFrameRecord next = file.StepVideo(nullptr, currentRecord, 1);
            if (!valid(next)) return InCurrentSpan(days, ms);
            currentRecord = next;
            currentStamp = next.stamp;
            // A record of a later second becomes current without being drawn. currentTime still
            // names this second, so the clock's next second brings a new seek.
            if (recordTime(next) == T) return showCurrent() ? 1 : InCurrentSpan(days, ms);
            return InCurrentSpan(days, ms);
        }
        VideoFrameRecord found;
        if (!file.SeekVideoByTime(found, nullptr, T, true, nullptr) || !valid(found) || recordTime(found) < T)
            return InCurrentSpan(days, ms);
        // The seek works in whole seconds and may land on another record of the second already
        // reached. Keeping the current one stops the picture from jumping within that second.
        if (!sameRecord(found, currentRecord) && valid(currentRecord) && recordTime(found) == currentTime)
            found = currentRecord;
        currentRecord = found;
        currentTime = recordTime(found);
        // The stamp is cleared, so that the next tick in this second steps on
        // to the following record (a stamp that kept its milliseconds would
        // hold the frames of the hour's first second back).
        currentStamp = 0;
        // With T at 100, a record at 101 is drawn at once, while one at 105 becomes current
        // without being drawn.
        if (currentTime - T <= 1) return showCurrent() ? 1 : InCurrentSpan(days, ms);
        return InCurrentSpan(days, ms);
    }
    if (direction == -1) {
        if (!redraw && T == currentTime) {
            // Backwards the test turns round: the earlier record is taken once the clock falls
            // below the current stamp. Unlike the forward step, currentTime follows the record,
            // which may lie in an earlier second.
            if (CompareHourStamps(S, currentStamp) >= 0) return InCurrentSpan(days, ms);
            const VideoFrameRecord prev = file.StepVideoBack(nullptr, currentRecord, 1);
            if (!valid(prev)) return InCurrentSpan(days, ms);
            currentRecord = prev;
            currentTime = recordTime(prev);
            currentStamp = prev.stamp;
            if (T - currentTime <= 2) return showCurrent() ? 1 : InCurrentSpan(days, ms);
            return InCurrentSpan(days, ms);
        }
        const CatalogEntry* e = catalog.Current();
        const std::time_t spanEnd = e ? e->span.GetEnd() : 0;
        VideoFrameRecord rec;
        bool have = false;
        // Puts the last record earlier than t into rec, by seeking the first one at or after t and
        // stepping back. Hence the + 1 in the calls: before(101) gives the last record of second
        // 100, or an earlier one when that second has none.
        auto before = [&](std::time_t t) {
            VideoFrameRecord after;
            if (!file.SeekVideoByTime(after, nullptr, t, true, nullptr) || !valid(after)) return false;
            if (recordTime(after) < t) {  // no record at or after t: the hour's last one
                rec = after;
                return true;
            }
            rec = file.StepVideoBack(nullptr, after, 1);
            return valid(rec);
        };
        if (T == spanEnd) {
            have = file.ReadLastVideo(rec, nullptr) && valid(rec);
        } else if (T > currentTime) {
            if (currentTime >= spanEnd) return InCurrentSpan(days, ms);
            // The clock is still ahead of the frame, so the search stays at the frame's own
            // second: with currentTime 100 and T 110 it looks before 101, not before 111.
            have = before(currentTime + 1);
        } else {
            have = before(T + 1);
        }
        if (!have) return InCurrentSpan(days, ms);
        if (!sameRecord(rec, currentRecord) && valid(currentRecord) && recordTime(rec) == recordTime(currentRecord))
            rec = currentRecord;
        currentRecord = rec;
        currentTime = recordTime(rec);
        currentStamp = rec.stamp;
        // As for a step: a frame more than two seconds behind the clock waits.
        if (T - currentTime <= 2) return showCurrent() ? 1 : InCurrentSpan(days, ms);
        return InCurrentSpan(days, ms);
    }
    // For a direction other than 1 or -1 the clock chooses no record, and the current one is shown
    // again.
    return showCurrent() ? 1 : InCurrentSpan(days, ms);
}

bool SChannel::showCurrent() {
    if (!buffers) return false;
    if (!loadData(currentRecord)) return false;
    return ShowFrame(currentRecord);
}

bool SChannel::ShowFrame(const VideoFrameRecord& record) {
    if (!fits(record) || frameData.size() != record.frameBytes || picture.size() < kPictureBytes) return false;
    width = record.width;
    height = record.height;
    BitmapInfoHeader h{};
    // Starts as a failure, so a record whose fourcc matches no branch is given up at the test
    // below.
    int r = 1;
    if (record.fourcc == kLegacyJpegTag || record.fourcc == kMp42) {
        r = decoder.Decode(frameData.data(), picture.data(), size_t(width) * 240 * 3, record, file, h);
    } else if (record.fourcc == kMjpg) {
        // This format decodes to YUY2, two bytes a pixel, and is then converted. The header is
        // corrected afterwards because the row sizes below are worked out from its bit count.
        std::vector<uint8_t> temp(size_t(width) * size_t(height) * 2);
        r = decoder.Decode(frameData.data(), temp.data(), temp.size(), record, file, h);
        if (r == 0) {
            Yuy2ToBgr24(&SharedYuvTables(), temp.data(), picture.data(), width, 240);
            h.bitCount = 24;
            h.compression = 0;
        }
    }
    // From here on height is the displayed one; the decoding above needed the stored 240 lines.
    height = width == 640 ? 480 : 240;
    if (r != 0) return false;
    if (width == 640) DoubleLines(picture.data(), h.bitCount);
    header = BitmapInfoHeader{};
    header.width = width;
    header.height = height;
    header.bitCount = h.bitCount;
    // For 320 x 240 at 24 bits, a row takes (7680 + 7) / 8 = 960 bytes and the picture 230400.
    header.sizeImage = uint32_t((h.bitCount * width + 7) / 8 * height);
    header.xPelsPerMeter = header.yPelsPerMeter = 120;
    pictureValid = true;

    // The picture as the panel draws it (top-down), with its caption.
    if (image.width() != width || image.height() != height) image = QImage(width, height, QImage::Format_RGB32);
    const size_t row = size_t(width) * size_t(h.bitCount / 8);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = picture.data() + size_t(height - 1 - y) * row;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (h.bitCount == 24) {
            platform::pixels::Bgr24ToXrgbRow(src, out, size_t(width));
        } else {
            platform::pixels::Rgb555ToXrgbRow(reinterpret_cast<const uint16_t*>(src), out, size_t(width));
        }
    }
    DrawCaption(image, number, recordTime(record), caption);
    ++decodes;
    return true;
}

int SChannel::StopAudio() {
    if (kind == 0) {
        sound.Stop();
        mci.Stop();
    }
    return 0;
}

// Closes the video file only; for sound, StepTo closes mci itself.
int SChannel::Close() {
    pictureValid = false;
    if (kind == 1) {
        file.Close();
        file.FreeBuffers();
    }
    return 0;
}

// After a look at a neighbour the reader's index position goes back to the
// current record, which the next step starts from.
void SChannel::restorePosition() {
    VideoFrameRecord again;
    file.SeekVideoByTime(again, nullptr, recordTime(currentRecord), false, &currentRecord.stamp);
}

uint32_t SChannel::MsToNextFrame() {
    if (!valid(currentRecord) || !file.IsOpen()) return 0;
    const VideoFrameRecord next = file.StepVideo(nullptr, currentRecord, 1);
    restorePosition();
    if (!valid(next)) return 0;
    const uint32_t d = stampMs(next.stamp) - stampMs(currentRecord.stamp);
    // Zero already means that there is no next frame, so two records with equal stamps give 10 ms
    // instead.
    return d == 0 ? 10 : d;
}

uint32_t SChannel::MsToPrevFrame() {
    if (!valid(currentRecord) || !file.IsOpen()) return 0;
    const VideoFrameRecord prev = file.StepVideoBack(nullptr, currentRecord, 1);
    restorePosition();
    if (!valid(prev)) return 0;
    return stampMs(currentRecord.stamp) - stampMs(prev.stamp);
}

// ---- snapshots --------------------------------------------------------------------------

bool CSnapshotSaver::Save(CPlayer& player, int count, const std::string& folderIn) {
    if (folderIn.empty()) return false;
    std::string folder = folderIn;
    // The file name is appended directly, so the folder has to end in a slash.
    if (folder.back() != '/') folder += '/';
    bool ok = true;
    for (int i = 0; i < player.ChannelCount() && i < CPlayer::kChannels; ++i) {
        SChannel& c = player.Channel(i);
        // Channels with no picture from their latest step are passed over without making the
        // result false; only a failed write does that.
        if (c.kind != 1 || !c.selected || !c.pictureValid || c.image.isNull() || count <= 0) continue;
        std::time_t t = 0;
        PlayerGetTime(t);
        std::tm tm{};
        localtime_r(&t, &tm);
        char name[96];
        // The time comes from PlayerGetTime but the milliseconds from the shown record: channel 2
        // with a record at 250 ms gives a name from "02_" to "_250.jpg".
        std::snprintf(name, sizeof name, "%02d_%04d.%02d.%02d_%02d.%02d.%02d_%03u.jpg", i, tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      StampMillisecond(c.currentRecord.stamp));
        // The captioned picture as bottom-up blue, green, red rows.
        const int w = c.image.width(), h = c.image.height();
        // Rows are packed without padding, three bytes a pixel, so a row of 320 pixels takes 960
        // bytes.
        std::vector<uint8_t> bgr(size_t(w) * size_t(h) * 3);
        for (int y = 0; y < h; ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(c.image.constScanLine(h - 1 - y));
            uint8_t* out = bgr.data() + size_t(y) * size_t(w) * 3;
            for (int x = 0; x < w; ++x) {
                out[3 * x] = uint8_t(qBlue(in[x]));
                out[3 * x + 1] = uint8_t(qGreen(in[x]));
                out[3 * x + 2] = uint8_t(qRed(in[x]));
            }
        }
        for (int k = 0; k < count; ++k)
            if (!SaveSnapshotJpeg(folder + name, w, h, bgr.data(), 75)) ok = false;
    }
    return ok;
}

}  // namespace fl
