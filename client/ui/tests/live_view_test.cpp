// The live view: real datagrams over 127.0.0.1 through the client's
// receiver into the 16 displays, tiles compared with libavcodec's decode of
// the same frames; the layouts' slot-placing rules; full screen and back.

#include "client/core/client_panel.h"
#include "client/core/live_layout.h"
#include "client/core/video_datagram_socket.h"
#include "client/ui/live_view.h"
#include "client/ui/tests/ui_test_support.h"
#include "shared/protocol/remote_records.h"
#include "tools/avref/reference_decode.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;
using platform::MakeFourCC;

// Drives a live view built on a small layout written for the tests, and reads the results back
// from its screen image, the global slot-to-tile table and a recording panel. Frames are encoded
// on the spot, wrapped in a full or short header, and either sent through a socket or handed
// straight to the view. Expected pictures come from decoding a slot's coded frames again from its
// key frame, then taking them through the same pixel conversion and scaling as the tile. The tile
// table, the tile counts and the panel pointer are globals shared between tests, so the fixture
// sets them before each test.
constexpr uint32_t kMP42 = MakeFourCC("MP42");
constexpr uint32_t kMJPG = MakeFourCC("MJPG");

// Tiles of 320 x 240 (the one-tile layout 640 x 240) so that pictures are
// compared pixel for pixel.
void WriteTestLayout(const fs::path& folder) {
    // The stream closes when the function returns, so the file is complete on disk before SetUp
    // goes on to load the skin.
    std::ofstream out(folder / "fllayo.bin");
    out << "[Control1]\nopviewarea=0,0,1280,960\n";
    // Writes one section of n tiles, row by row, as left, top, right, bottom. With n = 4 and i =
    // 3, side is 2, so x = 320 and y = 240, giving "d=320,240,640,480", or "3=320,240,640,480" in
    // the full-screen sections, whose keys are numbers. Sixteen tiles exactly fill the 1280 x 960
    // view area.
    auto grid = [&](const char* section, int n, bool full) {
        out << "[" << section << "]\n";
        const int side = n == 1 ? 1 : n == 4 ? 2 : n == 9 ? 3 : 4;
        for (int i = 0; i < n; ++i) {
            const int w = n == 1 ? 640 : 320, x = (i % side) * 320, y = (i / side) * 240;
            out << (full ? std::to_string(i) : std::string(1, char('a' + i))) << "=" << x << "," << y << ","
                << x + w << "," << y + 240 << "\n";
        }
    };
    grid("ViewOne1", 1, false);
    grid("ViewQua1", 4, false);
    grid("ViewNin1", 9, false);
    grid("ViewHex1", 16, false);
    grid("ViewOne2", 1, true);
    grid("ViewQua2", 4, true);
    grid("ViewNin2", 9, true);
    grid("ViewHex2", 16, true);
}

// Stands in for the main window: it records what the view asks of it, so a test can check the
// request instead of a real window's reaction. The arrays start zeroed; a test that needs a
// disconnected recorder writes the status itself.
class LivePanel : public ILiveViewPanel {
public:
    int SlotStatus(int slot) const override { return status[size_t(slot)]; }
    void SetCameraButton(int slot, bool on) override { buttons[size_t(slot)] = on; }
    void RedrawCameraButtons() override { ++redraws; }
    // Passes the slot straight back to ShowSlotAlone, so a double click runs its whole path: view,
    // panel, then the new one-tile layout.
    void OnCameraTile(int slot) override {
        cameraTile = slot;
        ShowSlotAlone(slot);
    }
    void PauseClockDrawing() override { paused = true; }
    void ResumeClockDrawing() override { paused = false; }
    void ShowPanelWindow(bool show) override { panelShown = show; }
    std::array<int, kSlotCount> status{};
    std::array<bool, kSlotCount> buttons{};
    int redraws = 0, cameraTile = -1;
    bool paused = false, panelShown = true;
};

class LiveViewTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        // Qt needs its application object before any widget is created, so this comes first.
        UiApp();
        ProgramFolderTest::SetUp();
        ASSERT_EQ(PIQ_CodecInit(), 0);
        // Must precede the creation of the view, whose tile rectangles the tests expect from this
        // file.
        WriteTestLayout(dir_);
        ASSERT_TRUE(LoadStagedSkin(skin_, dir_));
        // Camera number equals slot number on recorder 0, and each slot is marked as displayed.
        // The tests rely on this to use one number for the slot, the camera in the header and, in
        // the 16-tile layout, the tile.
        setups_.assign(kSlotCount, CCameraSetup{});
        for (int s = 0; s < kSlotCount; ++s) {
            setups_[size_t(s)].recorderIndex = 0;
            setups_[size_t(s)].camera = uint16_t(s);
            setups_[size_t(s)].display = 1;
        }
        // The previous test may have left another layout in these globals, so they go back to one
        // tile per slot.
        for (int s = 0; s < kSlotCount; ++s) g_nSlotTile[s] = s;
        g_nTileCount = g_nTilesShown = 16;
        SetLiveViewPanel(&panel_);
        frame_ = std::make_unique<QWidget>();
        frame_->resize(1280, 960);
        view_ = std::make_unique<CLiveView>(frame_.get(), &skin_, &setups_);
        view_->setGeometry(0, 0, 1280, 960);
        view_->OnViewSixteen();
    }
    void TearDown() override {
        // The view goes before its frame: a Qt parent deletes the children it still has, and view_
        // would then delete the same widget a second time.
        view_.reset();
        frame_.reset();
        // panel_ dies with the fixture, so the global pointer to it must not outlive the test.
        SetLiveViewPanel(nullptr);
        ProgramFolderTest::TearDown();
    }
    // The view's pixels of a tile, below the caption's rows.
    QImage TileBelowCaption(int tile) const {
        const QRect r = view_->Tile(tile);
        // Moves the top edge down by 20 rows, so a 320 x 240 tile yields a 320 x 220 image. The
        // format matches that of Expected, which lets the two images be compared directly.
        return view_->Screen().copy(r.adjusted(0, kCaptionRows, 0, 0)).convertToFormat(QImage::Format_RGB32);
    }
    // Scales the whole picture to the tile first and cuts the caption rows afterwards; cutting
    // first would stretch the remaining rows over the full height. For a 320 x 240 tile the scale
    // is 1:1, so no interpolation blurs the comparison.
    static QImage Expected(const QImage& picture565, const QRect& tile) {
        QImage scaled(tile.size(), QImage::Format_RGB32);
        QPainter p(&scaled);
        p.drawImage(scaled.rect(), picture565.convertToFormat(QImage::Format_RGB32));
        // The painter must be finished before the image it draws on is copied.
        p.end();
        return scaled.copy(QRect(0, kCaptionRows, tile.width(), tile.height() - kCaptionRows));
    }
    static constexpr int kCaptionRows = 20;

    // Members are destroyed in reverse order, so the view goes before the frame, the setups and
    // the skin it was given pointers to. Keep view_ last.
    SkinLibrary skin_;
    std::vector<CCameraSetup> setups_;
    LivePanel panel_;
    std::unique_ptr<QWidget> frame_;
    std::unique_ptr<CLiveView> view_;
};

// JPEG pictures: the codec library decodes with libjpeg-turbo, whose
// rounding differs from libavcodec's by a few levels; MP42 is exact.
void ExpectSamePicture(const QImage& got, const QImage& want, bool exact) {
    // Equal sizes keep the pixel loops below within both images. A failure here leaves this
    // helper, not the calling test.
    ASSERT_EQ(got.size(), want.size());
    if (exact) {
        EXPECT_EQ(got, want);
        return;
    }
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
            for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                worst = std::max(worst, std::abs(d));
                sum += std::abs(d);
            }
        }
    // The two limits catch different faults: one badly wrong pixel breaks the first, a slight
    // shift over the whole picture the second. For 320 x 220 pixels there are 211,200 channel
    // values, so the differences may add up to 422,400.
    EXPECT_LE(worst, 24);
    EXPECT_LE(sum / (got.width() * got.height() * 3.0), 2.0);
}

// Despite its name, second counts milliseconds: 1040 becomes second 1 and millisecond 40 of 14:07.
// It must stay below 60,000 to give a valid time. In the date, 5 is the month, 3 the weekday and
// the following 1 the day, as the caption "5/ 1/2024" shows. The size field has 16 bits, enough
// for the largest test payload of 60,001 bytes.
std::vector<uint8_t> FullDatagram(uint16_t camera, uint16_t w, uint16_t h, uint32_t fourcc, bool key,
                                  const std::vector<uint8_t>& data, int second) {
    std::vector<uint8_t> d(rproto::kVideoHeaderBytes);
    rproto::EncodeVideoHeader(d.data(), {camera, w, h, uint16_t(data.size()), fourcc, key ? 1u : 0u,
                                         {2024, 5, 3, 1, 14, 7, uint16_t(second / 1000), uint16_t(second % 1000)}});
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

// The short header carries neither a format code nor a key-frame flag, so the caller cannot choose
// them; the size is fixed at 320 x 240.
std::vector<uint8_t> ShortDatagram(uint16_t camera, const std::vector<uint8_t>& data, int second) {
    std::vector<uint8_t> d(rproto::kShortVideoHeaderBytes);
    rproto::EncodeShortVideoHeader(d.data(), {camera, 320, 240,
                                              {2024, 5, 3, 1, 14, 7, uint16_t(second / 1000), uint16_t(second % 1000)},
                                              uint16_t(data.size())});
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

// What the receiver should make of a datagram.
enum class Expect { Picture, Refused, Unchanged, KeyPicture };

// One datagram and its expected effect. Picture means the tile shows the frame just sent,
// KeyPicture that it shows the slot's key frame instead. Refused raises the view's counter and
// leaves tile and history alone; Unchanged leaves the tile alone without counting a refusal.
struct Row {
    const char* name;
    int slot;
    bool full;
    uint32_t fourcc;
    int width;
    bool key;
    Expect expect;
};

TEST_F(LiveViewTest, DatagramsOverLoopbackShowLibavcodecsPictureInTheSlotsTile) {
    // The socket below keeps using these displays and the switching flag through pointers, so both
    // are declared before it and destroyed after it.
    std::vector<DisplaySlot> displays(kSlotCount);
    for (int s = 0; s < kSlotCount; ++s) {
        displays[size_t(s)].senderAddress = "127.0.0.1";
        displays[size_t(s)].camera = uint16_t(s);
    }
    std::atomic<bool> switching{false};
    QuietPanel control;
    control.recordSwitch = false;
    SetControlPanel(&control);
    CVideoDatagramSocket socket({&displays, &setups_, nullptr, &switching, view_.get()});
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the sender asks
    // for the number afterwards.
    ASSERT_TRUE(socket.Create(0));
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(socket.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // The MP42 encoder carries state from frame to frame, so slot 0's rows must stay in this
    // order, starting with the key frame.
    TestEncoder mp42(kMP42, 320), mjpg(kMJPG, 320);
    ASSERT_TRUE(mp42.Ok() && mjpg.Ok());
    // Slot 0 gets an MP42 key frame and ten more frames (the eleventh after
    // the key frame is not decoded); the others one frame of each kind.
    const Row rows[] = {
        {"MP42 key frame", 0, true, kMP42, 320, true, Expect::Picture},
        {"MP42 frame 2", 0, true, kMP42, 320, false, Expect::Picture},
        {"MP42 frame 3", 0, true, kMP42, 320, false, Expect::Picture},
        {"MP42 frame 4", 0, true, kMP42, 320, false, Expect::Picture},
        {"MP42 frame 5", 0, true, kMP42, 320, false, Expect::Picture},
        {"MP42 frame 6", 0, true, kMP42, 320, false, Expect::Picture},
        {"MP42 frame 7", 0, true, kMP42, 320, false, Expect::Picture},
        {"MP42 frame 8", 0, true, kMP42, 320, false, Expect::Picture},
        {"MP42 frame 9", 0, true, kMP42, 320, false, Expect::Picture},
        {"MP42 frame 10", 0, true, kMP42, 320, false, Expect::Picture},
        {"MP42 frame 11: replay only", 0, true, kMP42, 320, false, Expect::KeyPicture},
        {"MJPG to YUY2", 3, true, kMJPG, 320, true, Expect::Picture},
        {"JPEG to RGB (201)", 5, true, 201, 320, true, Expect::Picture},
        {"short form", 8, false, 201, 320, true, Expect::Picture},
        {"short form slot 10", 9, false, 201, 320, true, Expect::Picture},
        {"width 352 refused", 6, true, kMJPG, 352, true, Expect::Refused},
        {"height 480 refused", 7, true, kMJPG, 640, true, Expect::Refused},
        {"MP42 above 60,000 bytes refused", 10, true, kMP42, 320, true, Expect::Refused},
        {"unknown format leaves the tile", 11, true, MakeFourCC("XVID"), 320, true, Expect::Unchanged},
    };
    std::map<int, std::vector<avref::CodedFrame>> sent;  // per slot, since its key frame
    // The clock advances 40 ms before each row, so the 19 rows carry milliseconds 40 to 760. No
    // two share a value, which is what lets the wait below recognise its own frame; past 24 rows
    // the values would wrap at 1000.
    int second = 1000;
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> data;
        uint16_t height = 240;
        if (row.expect == Expect::Refused && row.width == 640) height = 480;
        if (row.fourcc == kMP42 && row.expect == Expect::Refused) {
            // One byte above the limit of 60,000. The content is filler, as the frame has to be
            // refused for its size alone.
            data.assign(60001, 0x5A);
        } else if (row.fourcc == kMP42) {
            data = mp42.Encode(MovingPicture(row.slot, index, 320, 240), row.key);
        } else {
            // Rows of the other formats, the unknown one included, carry a real JPEG of 320 x 240.
            // Where the header claims another width, the header alone is what has to cause the
            // refusal.
            data = mjpg.Encode(MovingPicture(row.slot, index, 320, 240), true);
            if (row.width != 320) data.resize(std::min<size_t>(data.size(), 2000));
        }
        ++index;
        second += 40;
        const auto datagram = row.full ? FullDatagram(uint16_t(row.slot), uint16_t(row.width), height, row.fourcc,
                                                      row.key, data, second)
                                       : ShortDatagram(uint16_t(row.slot), data, second);
        // Taken before sending, because refused and unknown frames are judged by what they leave
        // as it was.
        const QImage before = TileBelowCaption(row.slot);
        const uint64_t refusedBefore = view_->Refused();
        const size_t historyBefore = setups_[size_t(row.slot)].history.Count();
        if (datagram.size() > kDatagramReadBytes) {
            // More than the receiver reads: handed over as a caller could.
            view_->ShowFullFrame(row.slot, datagram, uint32_t(data.size()));
        } else {
            ASSERT_EQ(::sendto(out, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                      ssize_t(datagram.size()));
            // Runs the event loop until the slot's last frame time is the one just sent. This also
            // requires the receiver to note the time of frames the view then refuses.
            ASSERT_TRUE(PumpUntil([&] { return displays[size_t(row.slot)].lastFrame.milliseconds == uint16_t(second % 1000); }));
        }
        const QRect tile = view_->Tile(row.slot);
        switch (row.expect) {
            case Expect::Refused:
                EXPECT_EQ(view_->Refused(), refusedBefore + 1);
                EXPECT_EQ(TileBelowCaption(row.slot), before);
                EXPECT_EQ(setups_[size_t(row.slot)].history.Count(), historyBefore);
                break;
            case Expect::Unchanged:
                EXPECT_EQ(view_->Refused(), refusedBefore);
                EXPECT_EQ(TileBelowCaption(row.slot), before);
                break;
            case Expect::Picture:
            case Expect::KeyPicture: {
                // A delta frame can be decoded only after its predecessors, so the slot's sequence
                // is kept from the last key frame and decoded anew for each row. After frame 11
                // the tile must match the front of that sequence, after the other picture rows its
                // back.
                auto& seq = sent[row.slot];
                if (row.key) seq.clear();
                seq.push_back({row.fourcc == 201 || !row.full ? 201u : row.fourcc, row.key, 320, 240, data});
                const auto refs = avref::DecodeReference(seq);
                const auto& ref = row.expect == Expect::KeyPicture ? refs.front() : refs.back();
                ASSERT_FALSE(ref.empty());
                // The reference delivers a different pixel layout per format: 15-bit RGB for MP42,
                // YUY2 for MJPG, 24-bit RGB for 201. Reducing each to 565 gives the reference the
                // same loss of colour depth as the tile; without it even the exact comparison
                // would fail.
                QImage pic = row.fourcc == kMP42 ? Rgb555PictureToRgb565(ref.data(), 320, 240)
                             : row.fourcc == kMJPG ? Yuy2PictureToRgb565(ref.data(), 320, 240)
                                                   : Rgb24PictureToRgb565(ref.data(), 320, 240);
                ExpectSamePicture(TileBelowCaption(row.slot), Expected(pic, tile), row.fourcc == kMP42);
                break;
            }
        }
    }
    // Eleven frames were sent to slot 0 but ten are kept: the last one was neither stored nor
    // allowed to push out an older one.
    EXPECT_EQ(setups_[0].history.Count(), 10u);
    // The captions: slot index 8 shows " 09", index 9 " 10", white over grey.
    EXPECT_EQ(LiveCaption(8, {2024, 5, 3, 1, 14, 7, 2, 0}), " 09   5/ 1/2024 14:07:02");
    EXPECT_EQ(LiveCaption(9, {2024, 5, 3, 1, 14, 7, 2, 0}), " 10   5/ 1/2024 14:07:02");
    for (int slot : {8, 9}) {
        // Lifts the bottom edge by 220 rows, leaving the 20 caption rows. The count of white
        // pixels proves that text was drawn without depending on the exact shapes of the font.
        const QImage caption = view_->Screen().copy(view_->Tile(slot).adjusted(0, 0, 0, -(240 - kCaptionRows)));
        int white = 0;
        for (int y = 0; y < caption.height(); ++y)
            for (int x = 0; x < caption.width(); ++x) white += caption.pixel(x, y) == 0xFFFFFFFFu;
        EXPECT_GT(white, 30) << "slot " << slot;
    }
    SaveScreen(*view_, "live_view_16.png");
    ::close(out);
    SetControlPanel(nullptr);
}

// The caption follows each frame's second: frames of one picture within a
// second leave the same caption, the next second changes it, and going
// back to the earlier second shows the earlier caption again.
TEST_F(LiveViewTest, CaptionShowsEachFramesSecond) {
    TestEncoder mjpg(kMJPG, 320);
    const auto data = mjpg.Encode(MovingPicture(2, 0, 320, 240), true);
    const QRect tile = view_->Tile(2);
    // Bypasses the socket and gives the frame to the view directly, so the screen can be read as
    // soon as the call returns. The same coded picture is used each time, leaving the time as the
    // sole difference.
    auto captionAt = [&](int ms) {
        view_->ShowFullFrame(2, FullDatagram(2, 320, 240, kMJPG, true, data, ms), uint32_t(data.size()));
        return view_->Screen().copy(QRect(tile.topLeft(), QSize(tile.width(), kCaptionRows)));
    };
    const QImage first = captionAt(2100);
    EXPECT_EQ(captionAt(2900), first);
    const QImage next = captionAt(3000);
    EXPECT_NE(next, first);
    // Going back from second 3 to second 2 must redraw the caption too, so a check for later times
    // alone would not pass.
    EXPECT_EQ(captionAt(2100), first);
    EXPECT_EQ(captionAt(3400), next);
}

TEST_F(LiveViewTest, LayoutsPlaceDisplayedConnectedSlotsAndSkipTheOthers) {
    // Slots 1 and 4 are not displayed, slot 2's recorder is not connected.
    setups_[1].display = 0;
    setups_[4].display = 0;
    panel_.status[2] = kSlotDisconnected;
    struct Case {
        int command;
        int tiles;
        std::vector<int> expected;  // g_nSlotTile
        // Layouts below sixteen hand out tiles in slot order and pass over slots 1, 2 and 4. With
        // four tiles, slots 0, 3, 5 and 6 get tiles 0 to 3, and slot 7 finds none left. Sixteen
        // tiles need no choice, so each slot keeps its own tile even when it is not displayed or
        // not connected.
        int shown;
    } cases[] = {
        {kCmdViewOne, 1, {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 1},
        {kCmdViewFour, 4, {0, -1, -1, 1, -1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 4},
        {kCmdViewNine, 9, {0, -1, -1, 1, -1, 2, 3, 4, 5, 6, 7, 8, -1, -1, -1, -1}, 9},
        {kCmdViewSixteen, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tiles);
        ASSERT_TRUE(view_->OnCommand(c.command));
        EXPECT_EQ(g_nTileCount, c.tiles);
        EXPECT_EQ(g_nTilesShown, c.shown);
        for (int s = 0; s < kSlotCount; ++s) {
            EXPECT_EQ(g_nSlotTile[s], c.expected[size_t(s)]) << "slot " << s;
            // A camera button is on exactly when its slot has a tile, so switching layouts must
            // also turn buttons off.
            EXPECT_EQ(panel_.buttons[size_t(s)], c.expected[size_t(s)] != -1) << "slot " << s;
        }
    }
    // The 16-tile layout shows the logo on slot 1's tile, NOSIGNAL on slot 0's.
    EXPECT_NE(view_->Screen().copy(view_->Tile(0)), view_->Screen().copy(view_->Tile(1)));
    SaveScreen(*view_, "live_view_logo_and_nosignal.png");

    // A frame for a slot without a tile changes nothing, not even its history.
    ASSERT_TRUE(view_->OnCommand(kCmdViewFour));
    TestEncoder mp42(kMP42, 320);
    const auto key = mp42.Encode(MovingPicture(1, 0, 320, 240), true);
    const auto d = FullDatagram(1, 320, 240, kMP42, true, key, 5000);
    const QImage before = view_->Screen();
    view_->ShowFullFrame(1, d, uint32_t(key.size()));
    EXPECT_EQ(setups_[1].history.Count(), 0u);
    EXPECT_EQ(view_->Screen(), before);
    SaveScreen(*view_, "live_view_4.png");
}

TEST_F(LiveViewTest, FullScreenPausesOnlyTheClocksDrawingAndRightButtonReturns) {
    view_->OnViewFour();
    view_->OnCommand(kCmdViewFullScreen);
    EXPECT_TRUE(view_->FullScreen());
    EXPECT_TRUE(panel_.paused);
    EXPECT_FALSE(panel_.panelShown);
    // Full screen takes a fixed 1024 x 768 here, whatever the size of the frame around it.
    EXPECT_EQ(view_->geometry(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(view_->Tile(3), QRect(320, 240, 320, 240));  // "ViewQua2" key "3"
    SaveScreen(*view_, "live_view_full_screen.png");

    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::NoButton,
                   Qt::NoModifier);
    // sendEvent delivers the release before it returns, so the state can be checked at once
    // without running the event loop.
    QApplication::sendEvent(view_.get(), &up);
    EXPECT_FALSE(view_->FullScreen());
    EXPECT_FALSE(panel_.paused);
    EXPECT_TRUE(panel_.panelShown);
    EXPECT_EQ(view_->geometry(), QRect(0, 0, 1280, 960));
    // Also when the view is already normal: the layout is read again.
    panel_.paused = true;
    QApplication::sendEvent(view_.get(), &up);
    EXPECT_FALSE(panel_.paused);

    // A double click on tile 3 of the four-tile layout shows slot 3 alone.
    view_->OnLButtonDblClk(QPoint(330, 250));
    EXPECT_EQ(panel_.cameraTile, 3);
    EXPECT_EQ(g_nTileCount, 1);
    EXPECT_EQ(g_nSlotTile[3], 0);
    EXPECT_EQ(g_nSlotTile[0], -1);
    EXPECT_EQ(g_nTilesShown, 1);
}

}  // namespace
}  // namespace fl
