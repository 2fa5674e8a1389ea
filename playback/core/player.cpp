#include "playback/core/player.h"

#include "platform/clock/clock.h"
#include "playback/core/viewer_settings.h"
#include "shared/image/pixel_convert.h"
#include "shared/image/yuv_tables.h"

#include <QPainter>

#include <algorithm>
#include <climits>
#include <cstring>

using platform::MakeFourCC;

uint64_t CPlayer::Now() { return platform::clock().tickMs(); }

CPlayer::CPlayer() {
    for (auto& s : slots_) s = std::make_unique<SChannel>();
}

CPlayer::~CPlayer() = default;

int CPlayer::Create(int slotCount) {
    slotCount_ = std::clamp(slotCount, 1, kSlots);
    const PlayTime now(int64_t(platform::clock().nowTimeT()), 0);
    range_.Set(now - PlayTime(86400, 0), now);
    slots_[0]->Init(this, 0, 0);
    for (int i = 1; i < slotCount_; ++i) slots_[size_t(i)]->Init(this, i, 1);
    suspended_ = true;
    opened_ = true;
    // A new player plays everything: no search result from before applies.
    searchMode_ = 0;
    navigator_.Set(SearchResultSet{});
    SearchResultFlag() = false;
    ResetLastSearchedCamera();
    return 0;
}

int CPlayer::OpenRange(const PlayTime& start, const PlayTime& end) {
    CTimeRange range(start, end);
    int folders = 0;
    for (int i = 0; i < slotCount_; ++i)
        if (slots_[size_t(i)]->Rescan(range) == 0) ++folders;
    if (folders == 0) return 10;
    range_ = range;
    for (int i = 0; i < slotCount_; ++i) slots_[size_t(i)]->ClampSpans(range_);
    return 0;
}

int CPlayer::Stop() {
    if (state_ == kPlaying) Pause();
    for (int i = 0; i < slotCount_; ++i) slots_[size_t(i)]->CloseFile();
    state_ = kClosed;
    return 0;
}

int CPlayer::SetRange(const PlayTime& start, const PlayTime& end) {
    if (state_ != kClosed) Stop();
    if (const int r = OpenRange(start, end); r != 0) return r;
    state_ = kPaused;
    clock_ = range_.Start();
    timeline_.SetRange(range_);
    timeline_.SetTime(clock_);
    bool anyOpened = false;
    for (int i = 0; i < slotCount_; ++i) {
        SChannel& s = *slots_[size_t(i)];
        if (s.kind == 0 && !(speed_ == 1.0f && direction_ > 0)) {
            anyOpened = true;
            continue;
        }
        const int r = s.OpenEntry(-1);
        if (r == 0) {
            anyOpened = true;
            s.SeekTo(clock_);
        } else if (r != kStepNothing) {
            return r;
        }
    }
    return anyOpened ? 0 : 16;
}

PlayTime CPlayer::ClampToRange(const PlayTime& t) const {
    if (t > range_.End()) return range_.End();
    if (t < range_.Start()) return range_.Start();
    return t;
}

void CPlayer::stepAll(bool& anyShown) {
    steppingAll_ = true;
    stepDateForm_ = -1;
    for (int i = 0; i < slotCount_; ++i)
        if (slots_[size_t(i)]->Step(0) == 0) anyShown = true;
    steppingAll_ = false;
}

int CPlayer::CaptionDateForm() {
    if (!steppingAll_) return viewer::ReadDateForm();
    if (stepDateForm_ < 0) stepDateForm_ = viewer::ReadDateForm();
    return stepDateForm_;
}

void CPlayer::Tick() {
    if (state_ != kPlaying) return;
    const uint64_t now = Now();
    const uint64_t elapsed = now - lastAdvance_;
    if (elapsed < 30 || suspended_) return;
    if (gapState_ != 2 && lastCommand_ != kCmdPrevFrame && lastCommand_ != kCmdNextFrame) {
        advance_ = std::max<int64_t>(1, int64_t(double(elapsed) * double(speed_)));
    }
    lastAdvance_ = now;
    const PlayTime step = PlayTime::FromMs(advance_);
    clock_ = ClampToRange(direction_ > 0 ? clock_ + step : clock_ - step);
    timeline_.SetTime(clock_);
    if (gapState_ == 2) {
        if (direction_ > 0 ? clock_ < gapTarget_ : clock_ > gapTarget_) return;
        clock_ = ClampToRange(gapTarget_);
        timeline_.SetTime(clock_);
    }
    gapState_ = 1;
    const bool inside = InsideResult();
    if (inside) {
        bool any = false;
        stepAll(any);
        if (any) gapState_ = 0;
    }
    if (gapState_ == 0) {
        switch (lastCommand_) {
            case kCmdPrevFrame: case kCmdNextFrame: case kCmdToStart: case kCmdToEnd: case kCmdSeekRefresh:
                Pause();
                break;
            default: break;
        }
        return;
    }
    if (lastCommand_ == kCmdSeekRefresh) {
        Pause();
        return;
    }
    computeGapStep(inside);
    gapState_ = 2;
}

bool CPlayer::TickIfActive() {
    if (!suspended_) Tick();
    return true;
}

bool CPlayer::InsideResult() { return searchMode_ == 0 || navigator_.IsInResult(clock_); }

void CPlayer::computeGapStep(bool inside) {
    gapTarget_ = direction_ > 0 ? range_.End() : range_.Start();
    gapState_ = 1;
    const bool finished = SearchResultFlag().load();
    if (searchMode_ != 0 && !inside) {
        gapTarget_ = navigator_.GapTarget(clock_, range_, direction_ > 0);
    } else {
        for (int i = 0; i < slotCount_; ++i) {
            SChannel& s = *slots_[size_t(i)];
            // After a finished search every selected camera counts.
            if (!s.selected || !(s.hasPicture || finished)) continue;
            if (s.kind == 1) {
                if (direction_ > 0 ? (s.nextTime < gapTarget_ && s.nextTime > range_.Start())
                                   : (s.nextTime > gapTarget_ && s.nextTime < range_.End()))
                    gapTarget_ = s.nextTime;
            } else if (direction_ > 0 && speed_ == 1.0f && s.audioReadTime < gapTarget_) {
                gapTarget_ = s.audioReadTime;
            }
        }
    }
    const PlayTime gap = gapTarget_ > clock_ ? gapTarget_ - clock_ : clock_ - gapTarget_;
    const int64_t days = gap.seconds / 86400;
    if (days == 0 && gap.seconds < 5) {
        // The clock runs on at the pace of the last tick.
    } else if (days <= 47) {
        advance_ = gap.seconds * 1000 + gap.ms;
    } else if (days <= 50) {
        advance_ = 43200000;
    } else if (days <= 4799) {
        advance_ = days * 864000;
    } else {
        advance_ = 86400000;
    }
    if (advance_ == 0) advance_ = 1;
}

int CPlayer::Pause() {
    if (state_ != kPlaying) return 0;
    suspended_ = true;
    for (int i = 0; i < slotCount_; ++i) slots_[size_t(i)]->PauseAudio();
    state_ = kPaused;
    return 0;
}

void CPlayer::commonEnd(int code) {
    lastCommand_ = code;
    gapState_ = 0;
    lastAdvance_ = Now();
    state_ = kPlaying;
    if (code != kCmdSeekRefresh) suspended_ = false;
}

int CPlayer::Command(int code) {
    if (!opened_ || state_ == kClosed) return 1;
    switch (code) {
        case kCmdPlay: {
            lastCommand_ = kCmdPlay;
            if (state_ == kPlaying) return 0;
            lastAdvance_ = Now();
            gapState_ = 1;
            if (InsideResult()) {
                bool any = false;
                stepAll(any);
                if (any) gapState_ = 0;
            }
            state_ = kPlaying;
            suspended_ = false;
            return 0;
        }
        case kCmdPrevFrame:
        case kCmdNextFrame: {
            Pause();
            uint64_t best = UINT64_MAX;
            for (int i = 1; i < slotCount_; ++i) {
                SChannel& s = *slots_[size_t(i)];
                if (!s.selected) continue;
                const uint32_t d = code == kCmdPrevFrame ? s.MsToPrevFrame() : s.MsToNextFrame();
                if (d != 0 && d < best) best = d;
            }
            // No selected camera has a neighbouring frame: nothing to step to.
            if (best == UINT64_MAX) return 0;
            advance_ = int64_t(best);
            SetDirection(code == kCmdPrevFrame ? -1 : 1);
            commonEnd(code);
            return 0;
        }
        case kCmdPlayFromStart:
        case kCmdToStart:
        case kCmdPlayFromEnd:
        case kCmdToEnd: {
            const bool toStart = code == kCmdPlayFromStart || code == kCmdToStart;
            Pause();
            clock_ = toStart ? range_.Start() : range_.End();
            timeline_.SetTime(clock_);
            direction_ = toStart ? 1 : -1;
            for (int i = 0; i < slotCount_; ++i) slots_[size_t(i)]->SeekTo(clock_);
            if (code == kCmdPlayFromStart || code == kCmdPlayFromEnd) {
                state_ = kPaused;
                return Command(kCmdPlay);
            }
            commonEnd(code);
            return 0;
        }
        case kCmdRefresh:
        case kCmdRefreshAfterSnapshot:
        case kCmdRefresh9: {
            const int saved = lastCommand_;
            lastCommand_ = kCmdPlay;
            for (int i = 1; i < slotCount_; ++i) slots_[size_t(i)]->Step(0);
            lastCommand_ = saved;
            return 0;
        }
        case kCmdSeekRefresh: {
            Pause();
            if (clock_ != range_.Start())
                for (int i = 1; i < slotCount_; ++i) slots_[size_t(i)]->Step(2);
            timeline_.SetTime(clock_);
            commonEnd(code);
            return 0;
        }
        default:
            return 0;
    }
}

int CPlayer::PlayForward() {
    if (state_ == kClosed) return 1;
    if (state_ == kPaused) {
        SetDirection(1);
        return Command(kCmdPlay);
    }
    if (direction_ < 0) return SetDirection(1);
    Pause();
    return Command(kCmdPlay);
}

int CPlayer::PlayBackward() {
    if (state_ == kClosed) return 1;
    if (state_ == kPaused) {
        SetDirection(-1);
        return Command(kCmdPlay);
    }
    if (direction_ > 0) return SetDirection(-1);
    Pause();
    return Command(kCmdPlay);
}

int CPlayer::SetSpeed(float x) {
    if (x <= 0) x = 1;
    if (x == speed_) return 0;
    if (x > 8.0f || x < 0.125f) return 11;
    speed_ = x;
    SChannel& audio = *slots_[0];
    if (speed_ != 1.0f) {
        audio.PauseAudio();
        audio.CloseFile();
    } else {
        audio.RestartAudio();
    }
    return 0;
}

int CPlayer::SetDirection(int d) {
    if (d == direction_) return 0;
    direction_ = d;
    // A gap being crossed lay the other way.
    if (gapState_ == 2) gapState_ = 0;
    for (int i = 1; i < slotCount_; ++i) slots_[size_t(i)]->TurnAround();
    SChannel& audio = *slots_[0];
    if (d > 0) {
        if (speed_ == 1.0f) audio.RestartAudio();
    } else {
        audio.PauseAudio();
        audio.CloseFile();
    }
    return 0;
}

int CPlayer::Seek(const PlayTime& t) {
    if (!opened_ || state_ == kClosed) return 1;
    timeline_.SetTime(t);
    clock_ = t;
    for (int i = 0; i < slotCount_; ++i) slots_[size_t(i)]->SeekTo(clock_);
    return Command(kCmdSeekRefresh);
}

int CPlayer::SetPosition(uint32_t p) {
    if (!opened_ || state_ == kClosed) return 1;
    timeline_.SetPosition(p);
    return Seek(timeline_.Time());
}

void CPlayer::SetAudioEnabled(bool on) {
    SChannel& audio = *slots_[0];
    audio.selected = on;
    if (!on) {
        audio.PauseAudio();
        audio.CloseFile();
    } else {
        audio.RestartAudio();
    }
}

void CPlayer::SelectCamera(int index, bool on) {
    if (index < 0 || index + 1 >= slotCount_) return;
    slots_[size_t(index + 1)]->selected = on;
}

int CPlayer::SetTileSize(int width, int height) {
    for (int i = 1; i < slotCount_; ++i) slots_[size_t(i)]->SetTileSize(width, height);
    return slotCount_;
}

bool CPlayer::RangeOverlaps(const PlayTime& a, const PlayTime& b) const {
    return !(range_.Start() > b) && !(range_.End() < a);
}

bool CPlayer::RangeHasDate(int year, int month, int day) const {
    auto key = [](int64_t t) {
        std::time_t tt = std::time_t(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    };
    const int k = year * 10000 + month * 100 + day;
    return key(range_.Start().seconds) <= k && k <= key(range_.End().seconds);
}

// ---- the player interface ------------------------------------------------------------------

CPlayer& ThePlayer() {
    static CPlayer player;
    return player;
}

std::recursive_mutex& PlayerLock() {
    static std::recursive_mutex lock;
    return lock;
}

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

SChannel* cameraSlot(int i) {
    CPlayer& p = ThePlayer();
    if (i < 0 || i + 1 >= p.SlotCount()) return nullptr;
    return &p.Slot(i + 1);
}

}  // namespace

int PlayerInit(int slotCount) {
    Guard g(PlayerLock());
    return ThePlayer().Create(slotCount);
}

void PlayerRelease() {
    Guard g(PlayerLock());
    CPlayer& p = ThePlayer();
    p.Pause();
    for (int i = 0; i < p.SlotCount(); ++i) {
        p.Slot(i).CloseFile();
        p.Slot(i).ReleaseDecoder();
    }
}

void PlayerSetSearchMode(int mode) {
    Guard g(PlayerLock());
    ThePlayer().SetSearchMode(mode);
}

int PlayerOpenRange(int64_t startSeconds, int64_t endSeconds) {
    Guard g(PlayerLock());
    return ThePlayer().SetRange(PlayTime(startSeconds, 0), PlayTime(endSeconds, 0));
}

int PlayerCommand(int code) {
    Guard g(PlayerLock());
    CPlayer& p = ThePlayer();
    switch (code) {
        case 0: return p.PlayForward();
        case 1: return p.PlayBackward();
        case 2: return p.Command(kCmdPrevFrame);
        case 3: return p.Command(kCmdNextFrame);
        case 4: return p.Command(kCmdToStart);
        case 5: return p.Command(kCmdToEnd);
        case 6: return p.Pause();
        case 7: return p.Command(kCmdPlay);
        default: return 0;
    }
}

int PlayerRefresh() {
    Guard g(PlayerLock());
    return ThePlayer().Command(kCmdRefresh);
}

int PlayerFaster() {
    Guard g(PlayerLock());
    return ThePlayer().DoubleSpeed();
}

int PlayerSlower() {
    Guard g(PlayerLock());
    return ThePlayer().HalveSpeed();
}

float PlayerSpeed() {
    Guard g(PlayerLock());
    return ThePlayer().Speed();
}

bool PlayerTick() {
    Guard g(PlayerLock());
    return ThePlayer().TickIfActive();
}

int PlayerSeek(const PlayTime& t) {
    Guard g(PlayerLock());
    return ThePlayer().Seek(t);
}

int PlayerSetPosition(uint32_t position) {
    Guard g(PlayerLock());
    return ThePlayer().SetPosition(position);
}

PlayTime PlayerRangeStart() {
    Guard g(PlayerLock());
    return ThePlayer().Range().Start();
}

PlayTime PlayerRangeEnd() {
    Guard g(PlayerLock());
    return ThePlayer().Range().End();
}

int64_t PlayerClockSeconds() {
    Guard g(PlayerLock());
    return ThePlayer().Clock().seconds;
}

uint32_t PlayerPosition() {
    Guard g(PlayerLock());
    return ThePlayer().Timeline().Position();
}

bool PlayerIsPlaying() {
    Guard g(PlayerLock());
    return ThePlayer().State() == kPlaying;
}

int PlayerGapState() {
    Guard g(PlayerLock());
    return ThePlayer().GapState();
}

bool PlayerRenderingSuspended() { return ThePlayer().RenderingSuspended(); }

int PlayerPictureWidth(int camera) {
    Guard g(PlayerLock());
    const SChannel* s = cameraSlot(camera);
    return s ? s->width : 0;
}

int PlayerPictureHeight(int camera) {
    Guard g(PlayerLock());
    const SChannel* s = cameraSlot(camera);
    return s ? s->height : 0;
}

int PlayerLoadFrameAt(int camera, const PlayTime& t) {
    Guard g(PlayerLock());
    CPlayer& p = ThePlayer();
    SChannel* s = cameraSlot(camera);
    if (!s) return kStepNothing;
    (void)p;
    return s->StepAt(t, 0);
}

void PlayerSetAudio(bool on) {
    Guard g(PlayerLock());
    ThePlayer().SetAudioEnabled(on);
}

void PlayerSelectCamera(int camera, bool on) {
    Guard g(PlayerLock());
    ThePlayer().SelectCamera(camera, on);
}

int PlayerSetTileSize(int width, int height) {
    Guard g(PlayerLock());
    return ThePlayer().SetTileSize(width, height);
}

std::string PlayerChannelFilePath(int camera) {
    Guard g(PlayerLock());
    const SChannel* s = cameraSlot(camera);
    return s && s->hasPicture ? s->loader.GetFilePath() : std::string();
}

void PlayerResetNavigator() {
    Guard g(PlayerLock());
    ThePlayer().Navigator().ResetCursor();
}

// ---- drawing and export ------------------------------------------------------------------------

namespace {

// A text surface with the pixels of its colour key made transparent.
QImage keyedImage(const CDrawSurface& surface) {
    const QImage& src = *surface.Image();
    QImage probe(1, 1, src.format());
    probe.fill(GdiToQColor(surface.ColorKey()));
    QImage out = src.convertToFormat(QImage::Format_ARGB32);
    out.setAlphaChannel(src.createMaskFromColor(probe.pixel(0, 0), Qt::MaskOutColor));
    return out;
}

}  // namespace

int DrawChannel(int i, QPainter* screen, int x, int y, int width, int height, bool noBlit) {
    Guard g(PlayerLock());
    SChannel* s = cameraSlot(i);
    if (!s || !s->selected || !s->hasPicture) return 14;
    if (s->tileWidth != width || s->tileHeight != height) s->SetTileSize(width, height);
    s->Present();
    if (!s->presented || !s->backSurface) return 15;
    QImage tile = *s->backSurface->Image();
    {
        QPainter p(&tile);
        if (s->captionSurface) p.drawImage(8, 4, keyedImage(*s->captionSurface));
        for (int k = 0; k < 4; ++k) {
            const CDrawSurface* n = s->nameSurfaces[k].get();
            if (!n) continue;
            const QImage c = keyedImage(*n);
            p.drawImage((width - c.width()) / 2, height - (s->firstNameRow + k + 1) * c.height() - 4, c);
        }
    }
    if (!noBlit && screen) screen->drawImage(x, y, tile);
    return 0;
}

std::vector<uint8_t> GetChannelPicture(int i, BitmapInfoHeader* info) {
    Guard g(PlayerLock());
    SChannel* s = cameraSlot(i);
    if (!s || !s->hasPicture || !s->hasHeader) return {};
    const BitmapInfoHeader& h = s->pictureHeader;
    const int w = h.width, ht = h.height;
    if (w <= 0 || ht <= 0 || w > 640 || ht > 240) return {};
    const size_t pixels = size_t(w) * size_t(ht);
    std::vector<uint8_t> rgb(pixels * 3);
    if (h.compression == MakeFourCC("YUY2")) {
        Yuy2ToBgr24(&SharedYuvTables(), s->picture.data(), rgb.data(), w, ht);
    } else if (h.bitCount == 24) {
        std::memcpy(rgb.data(), s->picture.data(), rgb.size());
    } else {
        Rgb555ToRgb24(reinterpret_cast<const uint16_t*>(s->PictureBits()), rgb.data(), pixels);
    }
    int outH = ht;
    if (w == 640) {
        // 640 x 240 fields are shown at 640 x 480: every row twice.
        std::vector<uint8_t> tall(pixels * 6);
        const size_t row = size_t(w) * 3;
        for (int r = 0; r < ht; ++r) {
            std::memcpy(tall.data() + size_t(2 * r) * row, rgb.data() + size_t(r) * row, row);
            std::memcpy(tall.data() + size_t(2 * r + 1) * row, rgb.data() + size_t(r) * row, row);
        }
        rgb.swap(tall);
        outH = ht * 2;
    }
    if (info) {
        *info = h;
        info->height = outH;
        info->bitCount = 24;
        info->compression = 0;
        info->sizeImage = uint32_t(w) * uint32_t(outH) * 3;
    }
    return rgb;
}

void DrawSnapshotCaption(QPainter& painter, int camera, std::time_t t, uint32_t gdiColour) {
    const std::string line =
        "[" + std::to_string(camera) + "] " + viewer::FormatDateTime(t, viewer::ReadDateForm());
    painter.setBackgroundMode(Qt::TransparentMode);
    DrawOutlinedText(painter, 25, 4, QString::fromStdString(line), gdiColour);
}
