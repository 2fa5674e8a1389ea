/*
 * Draws one camera's view from hand-made frames and checks the resulting pixels, then drives its
 * mouse handling with sent events. A test puts frames from the capture pool into the channel's
 * list, calls Draw and reads PresentedImage, so no capture hardware is needed. The view points to
 * the channel and the channel to the capture, which sets the order of building and, in reverse, of
 * taking down. Flags such as g_layoutCode, g_viewerOpen and g_noSignalBeep are shared by the whole
 * process and outlast a test unless they are set back.
 */
#include "recorder/views/video_view.h"

#include "recorder/views/tests/app_test_env.h"
#include "codec/pictran.h"
#include "recorder/core/message_box.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/frame_buffer.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"

#include <QApplication>
#include <QMouseEvent>

#include <cstring>

namespace {

QApplication& App() { return TestApplication<QApplication>(); }

// Compares red, green and blue separately with some slack, since YUV conversion and scaling shift
// the values a little.
bool Near(QRgb a, QRgb b, int tol = 10) {
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
           std::abs(qBlue(a) - qBlue(b)) <= tol;
}

// GDI colour (red in the low byte) as a pixel.
QRgb Gdi(uint32_t c) { return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Finds text without knowing its exact shape, by counting pixels of its colour. QRect's bottom and
// right are the last row and column inside it, hence the <= in the loops. The area must lie within
// the image.
int CountNear(const QImage& img, const QRect& area, QRgb colour, int tol = 24) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (Near(img.pixel(x, y), colour, tol)) ++n;
    return n;
}

class VideoViewPixels : public AppDirTest {
protected:
    void SetUp() override {
        AppDirTest::SetUp();
        // Qt needs the application object before the first widget is made.
        App();
        // A box would wait for a click that never comes.
        setMessageBoxHandlerForTesting([](const std::string&, const std::string&, unsigned) { return IDOK; });
        ASSERT_EQ(PIQ_CodecInit(), 0);
        g_layoutCode = 1;
        g_running = true;
        cap_ = std::make_unique<CCaptureChannel>(2);
        cap_->state = CCaptureChannel::kShown;
        cap_->format.width = 320;
        cap_->format.height = 240;
        cap_->format.bitCount = 16;
        cap_->format.compression = kFourCC_YUY2;
        // YUY2 takes two bytes per pixel, so a frame is 153600 bytes; the pool is committed with
        // the same size and Feed writes exactly that many.
        cap_->format.sizeImage = 320 * 240 * 2;
        ASSERT_EQ(cap_->pool.Commit(320 * 240 * 2), 0);
        RegSetString("cam2", "name", "Gate");     // the channel's settings key
        RegSetInt("cam2", "CapColor", 0x00FFFF);  // yellow
        channel_ = std::make_unique<VideoChannel>();
        channel_->AttachCapture(cap_.get());
        // Comes after AttachCapture, because the channel learns its number, and so its "cam2" key,
        // from the capture. The settings above must be stored by then.
        channel_->LoadSettings();
        view_ = std::make_unique<VideoView>();
        view_->resize(320, 240);
        view_->AttachChannel(channel_.get());
        view_->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The view goes first because it points to the channel. The channel's frames come from the
        // pool inside cap_, so they are released before cap_ goes.
        view_.reset();
        channel_->ReleaseFrames();
        channel_.reset();
        cap_.reset();
        g_running = false;
        PIQ_CodecClose();
        setMessageBoxHandlerForTesting(nullptr);
        AppDirTest::TearDown();
    }
    // A flat grey frame at the front of the channel's list.
    void Feed(uint8_t luma) {
        CFrameBuffer* f = nullptr;
        ASSERT_EQ(cap_->pool.AllocFrame(&f), 0);
        f->header = cap_->format;
        // In YUY2 the even bytes are brightness and the odd ones colour. 128 is neutral colour, so
        // the picture is a plain grey.
        for (uint32_t i = 0; i < 320 * 240 * 2; i += 2) {
            f->data[i] = luma;
            f->data[i + 1] = 128;
        }
        ASSERT_TRUE(channel_->AddFrame(f));
    }
    QImage Shot() {
        view_->Draw();
        // With KX_DUMP_VIEW set to a file name the picture is also saved there for a look; each
        // shot overwrites the one before.
        if (const char* dump = getenv("KX_DUMP_VIEW")) view_->PresentedImage().save(dump);
        return view_->PresentedImage();
    }
    std::unique_ptr<CCaptureChannel> cap_;
    std::unique_ptr<VideoChannel> channel_;
    std::unique_ptr<VideoView> view_;
};

TEST_F(VideoViewPixels, HiddenAndDisabledCamerasShowTheirLogosNeverVideo) {
    // A bright frame is waiting, so video drawn in place of a logo would show.
    Feed(200);
    auto logos = channel_->Logos();
    ASSERT_TRUE(logos);
    // The number is the logo's place in pictures: 1 for hidden, 0 for disabled.
    for (int which : {1, 0}) {
        cap_->state = which == 1 ? CCaptureChannel::kHidden : CCaptureChannel::kDisabled;
        QImage img = Shot();
        QImage logo = logos->pictures[which].scaled(320, 240).convertToFormat(QImage::Format_RGB32);
        int same = 0;
        for (QPoint p : {QPoint(160, 120), QPoint(40, 40), QPoint(280, 200), QPoint(100, 180)})
            same += Near(img.pixel(p), logo.pixel(p), 12) ? 1 : 0;
        EXPECT_EQ(same, 4) << "logo " << which;
    }
    EXPECT_EQ(view_->FramesDrawn(), 0);
}

TEST_F(VideoViewPixels, NoSignalShowsDarkBlueNameCaptionsAndTheMessage) {
    cap_->noSignal = 1;
    channel_->SetCaption(0, "GATE");
    // SetCaption only changes the channel; this has the view take over the new text.
    view_->OnUpdateCaption();
    std::vector<unsigned> beeps;
    // The hook writes to a local vector, so it is removed again before the test ends.
    SetAlertSoundHook([&](unsigned bits) { beeps.push_back(bits); });
    g_noSignalBeep = true;
    QImage img = Shot();
    g_noSignalBeep = false;
    SetAlertSoundHook(nullptr);
    // 0xC00000 has its blue in the high byte: red 0, green 0, blue 192. The point lies in the
    // lower right corner, clear of the texts.
    EXPECT_TRUE(Near(img.pixel(310, 230), Gdi(0xC00000), 8));
    EXPECT_TRUE(Near(img.pixel(6, 6), Gdi(0x4E4E4E), 8));                    // grey mark
    EXPECT_GT(CountNear(img, QRect(25, 4, 120, 20), Gdi(0x00FFFF)), 20);     // "[3] ..." name
    EXPECT_GT(CountNear(img, QRect(100, 200, 120, 36), Gdi(0x00FFFF)), 10);  // caption line 0
    EXPECT_GT(CountNear(img, QRect(15, 30, 290, 180), Gdi(0x0000FF)), 30);   // the red message
    EXPECT_EQ(beeps, (std::vector<unsigned>{4}));
}

TEST_F(VideoViewPixels, VideoWithNameCaptionsAndMarks) {
    channel_->SetCaption(0, "LINE0");
    channel_->SetCaption(4, "FIFTH");  // kept by the channel, not shown
    view_->OnUpdateCaption();
    Feed(120);
    channel_->SetMotion(true);
    QImage img = Shot();
    EXPECT_EQ(view_->FramesDrawn(), 1);
    const QRgb grey = img.pixel(160, 120);
    // Brightness 120 comes out near 120 in each colour; the slack covers the conversion.
    EXPECT_NEAR(qRed(grey), 120, 20);
    EXPECT_NEAR(qGreen(grey), qBlue(grey), 12);
    // The two marks share one square, cut along its diagonal: (17, 17) lies in the motion half and
    // (6, 6) in the recording half.
    EXPECT_TRUE(Near(img.pixel(17, 17), Gdi(0x629F00), 8));  // motion: lower-right half
    EXPECT_FALSE(Near(img.pixel(6, 6), Gdi(0x2900DF), 8));   // not recording
    EXPECT_GT(CountNear(img, QRect(25, 4, 100, 20), Gdi(0x00FFFF)), 10);
    EXPECT_GT(CountNear(img, QRect(100, 200, 120, 36), Gdi(0x00FFFF)), 10);
    // Only four caption surfaces: nothing drawn above them for the fifth line.
    EXPECT_EQ(CountNear(img, QRect(60, 60, 200, 100), Gdi(0x00FFFF)), 0);

    // An unchanged newest frame is not drawn or counted again.
    Shot();
    EXPECT_EQ(view_->FramesDrawn(), 1);
    // Recording: the upper-left half.
    channel_->SetRecordingAllowed(true);
    channel_->SetRecording(true);
    // A new frame makes the view draw again, which takes the count to 2.
    Feed(60);
    img = Shot();
    EXPECT_EQ(view_->FramesDrawn(), 2);
    EXPECT_TRUE(Near(img.pixel(6, 6), Gdi(0x2900DF), 8));
    channel_->SetRecording(false);
}

TEST_F(VideoViewPixels, DraggedMaskRectangleIsScaledToCapturePixels) {
    // Twice the capture size each way, so the view's coordinates must be halved.
    view_->resize(640, 480);
    view_->editMode = 1;
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), QPointF(view_->mapToGlobal(p)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(view_.get(), &e);
    };
    // Drags from the lower right to the upper left, so the corners have to be put in order. The
    // point in between must leave no trace in the mask.
    send(QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton);
    send(QEvent::MouseMove, {100, 50}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {20, 10}, Qt::NoButton);
    // (20, 10)-(300, 200) of 640 x 480 is (10, 5)-(150, 100) of 320 x 240:
    // columns 0-9 and rows 0-6 from the top (cell edges rounded).
    CMotionMask expected;
    expected.SetRect(1, 10, 5, 150, 100, 320, 240);
    auto cells = [](CMotionMask& m) {
        return m.WithCells([](const uint8_t* c) { return std::vector<uint8_t>(c, c + CMotionMask::kCells); });
    };
    EXPECT_EQ(cells(channel_->MotionMask()), cells(expected));
    // Rows are stored from the bottom up: the top of the picture is row kRows - 1, and cell 0 is
    // the bottom left corner, outside the rectangle.
    EXPECT_EQ(cells(expected)[(CMotionMask::kRows - 1) * CMotionMask::kColumns + 1], 1);
    EXPECT_EQ(cells(expected)[0], 0);
}

TEST_F(VideoViewPixels, DoubleClickAsksForThisCameraAlone) {
    // Stands in for the operator view as the parent and records which view reports to it.
    struct Owner : QWidget, IViewOwner {
        std::vector<VideoView*> chosen;
        void OnViewChosen(VideoView* from) override { chosen.push_back(from); }
    } owner;
    view_->setParent(&owner);
    g_layoutCode = 4;
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view_.get(), &dbl);
    QApplication::processEvents();
    // Mode 5, one camera alone, in the low byte and camera 2 above it: 2 * 256 + 5 = 517.
    EXPECT_EQ(g_layoutCode.load(), 2 * 256 + 5);
    EXPECT_EQ(owner.chosen, (std::vector<VideoView*>{view_.get()}));
    // Already one camera alone: nothing more.
    QApplication::sendEvent(view_.get(), &dbl);
    QApplication::processEvents();
    EXPECT_EQ(owner.chosen.size(), 1u);
    // The owner would delete its child view at the end of the test, and view_ would then delete it
    // a second time.
    view_->setParent(nullptr);
}

TEST_F(VideoViewPixels, WhileThePlaybackViewerRunsTheLastPictureStays) {
    Feed(200);
    QImage before = Shot();
    g_viewerOpen = true;
    // A much darker frame arrives while the viewer is open and must not reach the picture.
    Feed(30);
    QImage during = Shot();
    g_viewerOpen = false;
    EXPECT_EQ(before.pixel(160, 120), during.pixel(160, 120));
    // No new frame is fed here: the dark one that was waiting is drawn once the flag is down.
    QImage after = Shot();
    EXPECT_LT(qRed(after.pixel(160, 120)), 80);
}

}  // namespace
