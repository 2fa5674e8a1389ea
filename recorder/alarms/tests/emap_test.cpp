/*
 * Checks the site map from picture file to screen in three layers. The picture tests build BMP
 * files byte by byte and tell apart two results of the loader: whether a file was accepted and
 * whether it gave an image. The window tests let the engine scan scripted cameras and pins, then
 * call Refresh and read icons and event text. The page tests drag icons, save them into the map
 * record and show that the window, working from the same config, draws them at twice the stored
 * position. WriteMaps reloads that config, so map records are fetched after it.
 */
#include "recorder/alarms/emap_page.h"
#include "recorder/alarms/emap_window.h"
#include "alarm_test_env.h"

#include "recorder/core/message_box.h"
#include "recorder/core/string_resources.h"
#include "recorder/ui/layout_file.h"
#include "shared/skin/skin_library.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
const fs::path kStage = KX_TEST_STAGE_KESTRA;
const fs::path kScreens = KX_TEST_SCREENS_DIR;

// A BMP of the given size and depth filled with one colour (24 bits) or
// palette index 1 (8 bits).
std::string MakeBmp(int w, int h, int bits, QColor colour = QColor(200, 30, 30)) {
    // BMP rows are padded to a multiple of 4 bytes. Eight pixels of 8 bits need no padding: (64 +
    // 31) / 32 = 2, times 4 is 8. Five pixels of 24 bits take 15 bytes and are stored in 16.
    const int row = ((bits * w + 31) / 32) * 4;
    const int palette = bits == 8 ? 256 * 4 : 0;
    // The two headers take 14 + 40 = 54 bytes; with 256 palette entries of 4 bytes the pixels of
    // an 8-bit file start at 1078.
    const int offset = 54 + palette;
    std::string b(size_t(offset + row * h), '\0');
    // Writes the low n bytes of v with the lowest first, the byte order of BMP fields.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, uint32_t(b.size()), 4);
    put(10, uint32_t(offset), 4);
    put(14, 40, 4);
    put(18, uint32_t(w), 4);
    // A positive height means the rows are stored from the bottom up, which makes no difference in
    // a picture of one colour.
    put(22, uint32_t(h), 4);
    put(26, 1, 2);
    put(28, uint32_t(bits), 2);
    put(34, uint32_t(row * h), 4);
    if (bits == 8) {
        // Entry 1 sits 4 bytes into the palette and is stored as blue, green, red, zero. Entry 0
        // stays black, so a pixel byte that was not filled would show up as a wrong colour.
        put(54 + 4, uint32_t(colour.blue() | colour.green() << 8 | colour.red() << 16), 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b[size_t(offset + y * row + x)] = 1;
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t at = size_t(offset + y * row + x * 3);
                b[at] = char(colour.blue());
                b[at + 1] = char(colour.green());
                b[at + 2] = char(colour.red());
            }
    }
    return b;
}

TEST(EmapPicture, BmpBoundariesAndExtensions) {
    platform::test::TempDir dir{"kx-epic"};
    // This gives 54 + 1024 + 4 * 8 = 1110 bytes, so the loop below tries each length from 0 to
    // 1110.
    const std::string bmp = MakeBmp(8, 4, 8);
    const size_t pixelsFrom = 54 + 1024;
    // Cut at every length: headers short -> not ours; pixels short -> loaded, no picture.
    for (size_t n = 0; n <= bmp.size(); ++n) {
        WriteText(dir / "a.bmp", bmp.substr(0, n));
        const EmapPicture pic = LoadEmapPicture((dir / "a.bmp").string());
        EXPECT_EQ(pic.loaded, n >= 54) << n;
        // One missing byte is enough to lose the image, though the file still counts as loaded
        // from 54 bytes on.
        EXPECT_EQ(!pic.image.isNull(), n == bmp.size()) << n;
        if (n == bmp.size()) {
            EXPECT_EQ(pic.image.pixelColor(0, 0), QColor(200, 30, 30));
        }
        // From 54 to 1077 bytes the cut falls inside the palette, which is treated like missing
        // pixels.
        if (n >= 54 && n < pixelsFrom) {
            EXPECT_TRUE(pic.image.isNull());
        }
    }
    // Hostile headers.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int n;
    };
    // Each entry overwrites n bytes at one header offset. The last one claims 4096 palette colours
    // where 8 bits can index just 256.
    const Case hostile[] = {{"signature", 0, 'X', 1},           {"info size", 14, 12, 4},
                            {"width 0", 18, 0, 4},              {"huge width", 18, 1u << 30, 4},
                            {"huge height", 22, 100000, 4},     {"bit depth 7", 28, 7, 2},
                            {"compressed", 30, 1, 4},           {"palette of 4096", 46, 4096, 4}};
    for (const auto& c : hostile) {
        // Every case starts from the whole good file again, so the one changed field is what gets
        // it refused.
        std::string b = bmp;
        for (int i = 0; i < c.n; ++i) b[c.at + size_t(i)] = char((c.value >> (8 * i)) & 0xFF);
        WriteText(dir / "h.bmp", b);
        const EmapPicture pic = LoadEmapPicture((dir / "h.bmp").string());
        EXPECT_TRUE(pic.image.isNull()) << c.what;
        EXPECT_FALSE(pic.loaded) << c.what;
    }
    // A header that promises more rows than the file has.
    std::string tall = bmp;
    // The lowest height byte goes from 4 to 200, so the header asks for 200 * 8 = 1600 pixel bytes
    // where the file has 32.
    tall[22] = char(200);
    WriteText(dir / "t.bmp", tall);
    EXPECT_TRUE(LoadEmapPicture((dir / "t.bmp").string()).image.isNull());
    // Extensions: bmp and jpg in any case; others refused.
    WriteText(dir / "b.BMP", MakeBmp(4, 4, 24));
    EXPECT_FALSE(LoadEmapPicture((dir / "b.BMP").string()).image.isNull());
    QImage jpg(64, 48, QImage::Format_RGB32);
    jpg.fill(QColor(10, 120, 200));
    ASSERT_TRUE(jpg.save(QString::fromStdString((dir / "floor.JPG").string()), "JPG"));
    const EmapPicture j = LoadEmapPicture((dir / "floor.JPG").string());
    EXPECT_TRUE(j.loaded);
    EXPECT_EQ(j.image.size(), QSize(64, 48));
    // The extension is reported as the file spells it, without changing its case.
    EXPECT_EQ(j.extension, "JPG");
    WriteText(dir / "broken.jpg", "\xFF\xD8\xFF garbage");
    // Unlike a cut BMP, a JPEG that cannot be decoded does not count as loaded.
    EXPECT_FALSE(LoadEmapPicture((dir / "broken.jpg").string()).loaded);
    ASSERT_TRUE(jpg.save(QString::fromStdString((dir / "map.gif.png").string()), "PNG"));
    // The content is a proper PNG image, so damaged data is not what gets the file refused. It is
    // saved under a .png name first and then renamed.
    fs::rename(dir / "map.gif.png", dir / "map.gif");
    EXPECT_FALSE(LoadEmapPicture((dir / "map.gif").string()).loaded);
    EXPECT_FALSE(LoadEmapPicture((dir / "noext").string()).loaded);
    EXPECT_FALSE(LoadEmapPicture((dir / "missing.bmp").string()).loaded);
}

TEST(EmapPicture, FileSizeAndJpegSidesAreCapped) {
    platform::test::TempDir dir{"kx-ecap"};
    // A whole BMP padded past the size cap (sparse) is never read.
    const fs::path big = dir / "big.bmp";
    WriteText(big, MakeBmp(8, 4, 24));
    // The same file loads before it is enlarged, which leaves its size as the one reason for the
    // refusal after it.
    EXPECT_TRUE(LoadEmapPicture(big.string()).loaded);
    fs::resize_file(big, kMaxEmapPictureBytes + 1);
    EXPECT_FALSE(LoadEmapPicture(big.string()).loaded);
    // JPEG sides at and past the cap.
    const struct {
        int w, h;
        bool loaded;
    } sides[] = {{kMaxEmapPictureSide, 2, true}, {kMaxEmapPictureSide + 1, 2, false}, {2, kMaxEmapPictureSide + 1, false}};
    for (const auto& c : sides) {
        QImage img(c.w, c.h, QImage::Format_RGB32);
        img.fill(Qt::gray);
        const fs::path file = dir / "side.jpg";
        ASSERT_TRUE(img.save(QString::fromStdString(file.string()), "JPG"));
        EXPECT_EQ(LoadEmapPicture(file.string()).loaded, c.loaded) << c.w << " x " << c.h;
    }
}

TEST(EmapPicture, FitRule) {
    const QRect box(0, 0, 320, 240);
    EXPECT_EQ(FitPicture(QSize(640, 480), box, true), QRect(0, 0, 320, 240));
    // With true a small picture keeps its size and is centred: (320 - 200) / 2 = 60 and (240 -
    // 100) / 2 = 70. A larger one is still scaled down, as in the line above.
    EXPECT_EQ(FitPicture(QSize(200, 100), box, true), QRect(60, 70, 200, 100));
    // With false it grows until one side fills the box. 320 / 200 = 1.6 gives 320 x 160, with (240
    // - 160) / 2 = 40 above it; for 100 x 400 the height decides, at 240 / 400 = 0.6.
    EXPECT_EQ(FitPicture(QSize(200, 100), box, false), QRect(0, 40, 320, 160));
    EXPECT_EQ(FitPicture(QSize(100, 400), box, false), QRect(130, 0, 60, 240));
}

class Emap : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        setenv("KX_REGISTRY_FILE", (dir / "registry.dat").c_str(), 1);
        ASSERT_TRUE(skin.load((kStage / "kxres1024.rcc").string()));
        SetLayoutFilePath((kStage / "xvslay4.bin").string());
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& t, unsigned) {
            boxes.push_back(t);
            // Every message box is answered Yes and its text kept, so tests can count the errors
            // shown.
            return IDYES;
        });
        WriteText(dir / "kxalarm.bin", "[input]\n0enb=1\n0nam=Door\n1enb=1\n[output]\n0enb=1\n0nam=Siren\n1enb=1\n2enb=1\n");
        WriteText(dir / "floor.bmp", MakeBmp(320, 240, 24, QColor(230, 230, 210)));
        engine.SetFiles(dir / "kxalarm.bin", dir / "kxmap.bin");
        engine.SetDevice(&device);
        engine.SetIo(&io);
        fs::create_directories(kScreens);
    }
    void TearDown() override { setMessageBoxHandlerForTesting(nullptr); }
    // Points are x,y pairs in icon order: cameras 1 to 3 get (10, 20), (150, 60) and (-1, 5), and
    // relay 2 gets (200, 20). The second map has no points. An empty picture argument gives maps
    // without a picture.
    void WriteMaps(const std::string& picture) {
        WriteText(dir / "kxmap.bin", "[General]\nn=2\n[Emap0]\nname=Ground\nInfo=floor\npath=" + picture +
                                         "\nPtCam=10,20,150,60,-1,5,\nPtSnr=40,100,\nPtRly=-1,-1,200,20,\n"
                                         "[Emap1]\nname=Upper\npath=" + picture + "\n");
        engine.LoadAlarmConfig();
    }
    // Replaces live video with plain widgets and notes which camera, counted from 0, was asked
    // for.
    EmapVideoPane Pane() {
        EmapVideoPane v;
        v.create = [](QWidget* parent) { return new QWidget(parent); };
        v.attach = [this](QWidget*, int camera) { attached.push_back(camera); };
        return v;
    }

    platform::test::TempDir dir{"kx-emap"};
    SkinLibrary skin;
    CardsOnlyDevice device{{4}, {3}};
    FakeAlarmIo io;
    AlarmEngine engine;
    std::vector<std::string> boxes;
    std::vector<int> attached;
};

TEST_F(Emap, WindowPlacesIconsBlinksAndKeepsTheTextShort) {
    WriteMaps((dir / "floor.bmp").string());
    // The frame is declared before the window so that it is destroyed after it; a Qt parent that
    // went first would delete its child, which here lives on the stack.
    QWidget frame;
    frame.resize(1024, 768);
    CEmapWnd wnd(&engine, &skin, Pane(), &frame);
    ASSERT_TRUE(wnd.Create(QRect(0, 0, 1024, 768)));
    bool back = false;
    wnd.SetOnBack([&] { back = true; });
    ASSERT_EQ(wnd.ShowMap(), 1);
    const QPoint view = wnd.MapView().topLeft();
    // The window draws at twice the stored point, so (10, 20) lands 20, 40 from the corner of the
    // map view.
    EXPECT_EQ(wnd.Cameras()[0].rect.topLeft(), view + QPoint(20, 40));
    EXPECT_EQ(wnd.Cameras()[1].rect.topLeft(), view + QPoint(300, 120));
    EXPECT_FALSE(wnd.Cameras()[2].placed) << "x = -1 leaves it off the map";
    EXPECT_TRUE(wnd.Sensors()[0].placed);
    EXPECT_TRUE(wnd.Relays()[1].placed);
    // Motion on camera 1 for five seconds: it blinks and adds five lines.
    io.cameras[0].motion = true;
    std::vector<std::string> looks;
    for (int s = 0; s < 5; ++s) {
        engine.ScanAlarms();
        // One scan and one Refresh make a second of the map: the scan updates the camera state and
        // Refresh turns it into an icon and event text. The blink shows as a change of image from
        // one round to the next.
        wnd.Refresh();
        looks.push_back(wnd.Cameras()[0].image);
    }
    EXPECT_EQ(looks, (std::vector<std::string>{"MAP_CAM1_M", "MAP_CAM1_N", "MAP_CAM1_M", "MAP_CAM1_N", "MAP_CAM1_M"}));
    const std::string motion = "Camera 1 has been detected motion !\n";
    size_t count = 0;
    // Each search starts one character after the last hit, so every copy of the line is counted
    // once.
    for (size_t at = wnd.EventText().find(motion); at != std::string::npos; at = wnd.EventText().find(motion, at + 1)) ++count;
    EXPECT_EQ(count, 5u);
    // Video loss flips camera 2 between enabled and the loss image.
    io.cameras[1].noSignal = true;
    engine.ScanAlarms();
    wnd.Refresh();
    EXPECT_FALSE(wnd.Cameras()[1].enabled);
    engine.ScanAlarms();
    wnd.Refresh();
    EXPECT_TRUE(wnd.Cameras()[1].enabled);
    // Motion and signal loss are both still on, so events keep coming. The length is checked after
    // every round, so the text may not outgrow its limit in between either.
    for (int s = 0; s < 40; ++s) {
        engine.ScanAlarms();
        wnd.Refresh();
        EXPECT_LE(wnd.EventText().size(), CEmapWnd::kEventTextLimit + 64);
    }
    // The sensor's state and the relay's on flag.
    io.inputs[0] = 1;
    engine.ScanAlarms();
    wnd.Refresh();
    EXPECT_EQ(wnd.Sensors()[0].image, "MAP_SENSOR1_T");
    // The engine hands out its config as read-only; setting the flag directly tests the relay icon
    // without needing an alarm that switches it. Index 1 appears as relay 2, as images and texts
    // count from 1.
    const_cast<RelayOutput&>(*engine.Config().Relays()[1]).on = 1;
    wnd.Refresh();
    EXPECT_EQ(wnd.Relays()[1].image, "MAP_RELAY2_T");
    EXPECT_NE(wnd.EventText().find("Relay 2 has been triggered !"), std::string::npos);
    // A click on a placed camera shows it live.
    wnd.ClickAt(wnd.Cameras()[1].rect.center());
    EXPECT_TRUE(wnd.CameraViewOn());
    EXPECT_EQ(attached.back(), 1);
    wnd.show();
    EXPECT_TRUE(wnd.Render().save(QString::fromStdString((kScreens / "emap_window.png").string())));
    wnd.OnBack();
    EXPECT_TRUE(back);
    EXPECT_FALSE(wnd.isVisible());
}

TEST_F(Emap, WindowRefusesAGifAndShowsATruncatedBmpEmpty) {
    QWidget frame;
    CEmapWnd wnd(&engine, &skin, Pane(), &frame);
    ASSERT_TRUE(wnd.Create(QRect(0, 0, 1024, 768)));
    // No map file has been written yet, so the config has no maps and ShowMap returns 0 with a
    // message.
    engine.LoadAlarmConfig();
    EXPECT_EQ(wnd.ShowMap(), 0) << "no map";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], LoadResourceString(8237));
    WriteText(dir / "map.gif", "GIF89a");
    WriteMaps((dir / "map.gif").string());
    EXPECT_EQ(wnd.ShowMap(), 1);
    EXPECT_EQ(boxes.size(), 2u) << "the picture fails with the error box";
    const std::string bmp = MakeBmp(320, 240, 24);
    // Half of the 230454 bytes still holds the complete headers, so the file is accepted without
    // an error box and just has no image to draw.
    WriteText(dir / "cut.bmp", bmp.substr(0, bmp.size() / 2));
    WriteMaps((dir / "cut.bmp").string());
    EXPECT_EQ(wnd.ShowMap(), 1);
    EXPECT_EQ(boxes.size(), 2u) << "loaded, without a picture";
    EXPECT_FALSE(wnd.HasPicture());
}

class EmapPage : public Emap {
protected:
    FMapSetting::Routes Routes() {
        FMapSetting::Routes r;
        r.cameraCount = [] { return 4; };
        // Camera index 3 exists but is disabled, and index 0 alone has a name, so the tests can
        // reach the cases of a disabled and an unnamed camera.
        r.cameraEnabled = [](int c) { return c != 3; };
        r.cameraName = [](int c) { return c == 0 ? "Lobby" : ""; };
        r.video = Pane();
        r.refreshTree = [this] { ++refreshes; };
        r.askSave = [] { return true; };
        // Joining an empty path leaves a separator at the end of the folder name.
        r.programFolder = (dir.path() / "").string();
        return r;
    }
    int refreshes = 0;
};

TEST_F(EmapPage, DropsFollowTheCoordinateRule) {
    WriteMaps("");
    EmapItem* map = engine.Config().Emaps()[0].get();
    // The points from WriteMaps are reset so that the drops below decide where icons are.
    map->cameras.fill({});
    map->sensors.fill({});
    map->relays.fill({});
    FMapSetting page(&engine.Config(), Routes(), &skin);
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, reinterpret_cast<intptr_t>(map));
    const QPoint frame = page.PictureFrame().topLeft();
    EXPECT_FALSE(page.IconEnabled(0, 3)) << "disabled camera stays in the palette";
    EXPECT_FALSE(page.IconEnabled(0, 5)) << "no such camera";
    EXPECT_FALSE(page.BeginDrag(0, 3));
    // Camera 1 dropped 30, 40 into the frame; the dragged camera is shown.
    ASSERT_TRUE(page.BeginDrag(0, 0));
    EXPECT_EQ(attached.back(), 0);
    EXPECT_EQ(qobject_cast<QLineEdit*>(page.findChild<QWidget*>("1468"))->text(), "Lobby");
    page.DropAt(frame + QPoint(30, 40));
    // Camera 2 half outside the frame goes home.
    ASSERT_TRUE(page.BeginDrag(0, 1));
    EXPECT_EQ(qobject_cast<QLineEdit*>(page.findChild<QWidget*>("1468"))->text(), "Camera2 is not setup!");
    // DropAt takes the icon's top left corner, so 5 pixels from the bottom right the rest of the
    // icon hangs over the edge.
    page.DropAt(page.PictureFrame().bottomRight() - QPoint(5, 5));
    // Sensor 1 and relay 3.
    ASSERT_TRUE(page.BeginDrag(1, 0));
    page.DropAt(frame + QPoint(100, 10));
    ASSERT_TRUE(page.BeginDrag(2, 2));
    page.DropAt(frame + QPoint(200, 200));
    EXPECT_TRUE(page.Dirty());
    page.show();
    EXPECT_TRUE(page.Render().save(QString::fromStdString((kScreens / "emap_page.png").string())));
    // Drops stay on the page until Update writes them into the map record, as positions relative
    // to the picture frame; it then refreshes the tree once.
    page.OnUpdate();
    EXPECT_FALSE(page.Dirty());
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(map->cameras[0], (alarmkeys::MapPoint{30, 40}));
    EXPECT_EQ(map->cameras[1], (alarmkeys::MapPoint{-1, -1}));
    EXPECT_EQ(map->sensors[0], (alarmkeys::MapPoint{100, 10}));
    EXPECT_EQ(map->relays[2], (alarmkeys::MapPoint{200, 200}));
    // The window draws it at its map view + twice the position.
    WriteText(dir / "floor2.bmp", MakeBmp(64, 64, 24));
    // Page and window share this record, so the picture is set in place; a reload would read the
    // file again, which does not have the new positions.
    map->picture = (dir / "floor2.bmp").string();
    QWidget host;
    CEmapWnd wnd(&engine, &skin, Pane(), &host);
    ASSERT_TRUE(wnd.Create(QRect(0, 0, 1024, 768)));
    ASSERT_EQ(wnd.ShowMap(), 1);
    EXPECT_EQ(wnd.Cameras()[0].rect.topLeft(), wnd.MapView().topLeft() + QPoint(60, 80));
    // Default: everything back to the palette, stored as (-1, -1) on Update.
    page.OnDefault();
    EXPECT_TRUE(page.Dirty());
    page.OnUpdate();
    EXPECT_EQ(map->cameras[0], (alarmkeys::MapPoint{-1, -1}));
    // Leaving with changes asks, and Yes saves.
    ASSERT_TRUE(page.BeginDrag(0, 0));
    page.DropAt(frame + QPoint(5, 5));
    // Selecting nothing while the page is dirty raises the save question, which the askSave
    // callback answers with yes.
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, 0);
    EXPECT_EQ(map->cameras[0], (alarmkeys::MapPoint{5, 5}));
}

TEST_F(EmapPage, ImportCopiesAndTheEditorStubEditsTheBlankPicture) {
    WriteMaps("");
    EmapItem* map = engine.Config().Emaps()[1].get();  // index 1: "Emap2"
    auto routes = Routes();
    QImage jpg(640, 480, QImage::Format_RGB32);
    jpg.fill(QColor(20, 140, 60));
    ASSERT_TRUE(jpg.save(QString::fromStdString((dir / "floor.JPG").string()), "JPG"));
    routes.chooseImportFile = [this] { return (dir / "floor.JPG").string(); };
    // The editor: a stub that paints the file it is given red (a BMP of the same size).
    const fs::path red = dir / "red.bmp";
    WriteText(red, MakeBmp(320, 240, 24, QColor(255, 0, 0)));
    const fs::path stub = dir / "editor.sh";
    // The script copies the red picture over the file named by its first argument, as an editor
    // would save its work.
    WriteText(stub, "#!/bin/sh\ncp \"" + red.string() + "\" \"$1\"\n");
    ::chmod(stub.c_str(), 0755);
    routes.editor = stub.string();
    // Edit takes the blank picture from the program folder, which is the temporary folder here.
    fs::copy_file(kStage / "empty.bmp", dir / "empty.bmp");
    FMapSetting page(&engine.Config(), routes, &skin);
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, reinterpret_cast<intptr_t>(map));
    // Edit without a picture: the blank picture is copied and edited.
    bool done = false, reloaded = false;
    page.SetOnEditorDone([&](bool r) {
        done = true;
        reloaded = r;
    });
    ASSERT_TRUE(page.OnEdit());
    // 54 + 320 * 240 * 3 = 230454 bytes. The red picture has the same size, so this holds even if
    // the editor has already finished.
    EXPECT_EQ(ReadText(dir / "Emap2.bmp").size(), 54u + 320 * 240 * 3) << "the blank picture, copied";
    QElapsedTimer t;
    // The end of the editor is reported through Qt's event loop, so the test must process events
    // while it waits. The limit of 60 seconds turns a hang into a failure at the next ASSERT.
    t.start();
    while (!done && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(done);
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(map->picture, (dir / "Emap2.bmp").string());
    // Red shows that the page read the file again after the edit instead of keeping the blank
    // picture.
    EXPECT_EQ(page.Picture().pixelColor(10, 10), QColor(255, 0, 0));
    EXPECT_TRUE(page.Dirty());
    // Import: copied as Emap2.JPG, shown scaled.
    page.OnImport();
    EXPECT_EQ(map->picture, (dir / "Emap2.JPG").string());
    EXPECT_TRUE(fs::exists(dir / "Emap2.JPG"));
    // The page keeps the picture at full size; fitting it to the frame affects just the drawing.
    EXPECT_EQ(page.Picture().size(), QSize(640, 480));
}

}  // namespace
