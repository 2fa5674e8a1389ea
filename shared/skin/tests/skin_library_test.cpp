/*
 * Exercises the skin library against the two real bundles, a junk file and small images built in
 * memory. It covers lookup by name, refused loads, separate libraries living side by side, and the
 * rule that turns black transparent. The bundles must lie in the stage folder, or the load
 * assertions stop the tests.
 */
#include "shared/skin/skin_library.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

namespace {

const std::string kStage = KX_TEST_STAGE_KESTRA;

TEST(SkinLibraryTest, LooksBitmapsUpWithoutRegardToCase) {
    SkinLibrary skin;
    ASSERT_TRUE(skin.load(kStage + "/kxres1024.rcc"));
    EXPECT_TRUE(skin.isLoaded());
    const QImage a = skin.bitmap("Monitor_Up");
    ASSERT_FALSE(a.isNull());
    // QImage equality compares size and pixels, so this shows that another spelling reaches the
    // same picture, not merely some picture.
    EXPECT_EQ(skin.bitmap("MONITOR_UP"), a);
    EXPECT_EQ(skin.bitmap("monitor_up"), a);
    EXPECT_TRUE(skin.contains("exit_up"));
    EXPECT_TRUE(skin.bitmap("NO_SUCH_BITMAP").isNull());
    EXPECT_FALSE(skin.contains("NO_SUCH_BITMAP"));
    EXPECT_EQ(skin.string(2031).isEmpty(), false);
    EXPECT_TRUE(skin.string(9999).isEmpty());
}

TEST(SkinLibraryTest, RefusesWhatIsNotABundleAndServesNothingUnloaded) {
    QTemporaryDir dir;
    const std::string junk = dir.filePath("junk.rcc").toStdString();
    // The temporary stream is destroyed at the end of the statement, which closes the file and
    // writes its text out before load reads it.
    std::ofstream(junk) << "not a resource bundle";
    SkinLibrary skin;
    EXPECT_FALSE(skin.load(dir.filePath("absent.rcc").toStdString()));
    // The absent file is turned away by the file check; this one exists, so it gets as far as
    // resource registration and is refused there.
    EXPECT_FALSE(skin.load(junk));
    EXPECT_FALSE(skin.isLoaded());
    EXPECT_TRUE(skin.bitmap("EXIT_UP").isNull());
    EXPECT_TRUE(skin.string(2031).isEmpty());

    ASSERT_TRUE(skin.load(kStage + "/kxres1024.rcc"));
    skin.unload();
    EXPECT_FALSE(skin.isLoaded());
    EXPECT_TRUE(skin.bitmap("EXIT_UP").isNull());
}

TEST(SkinLibraryTest, TwoLibrariesLoadedAtOnceKeepTheirOwnPictures) {
    SkinLibrary kx, orbsp;
    ASSERT_TRUE(kx.load(kStage + "/kxres1024.rcc"));
    ASSERT_TRUE(orbsp.load(kStage + "/Orbspres1024.rcc"));
    // The product lines differ in accent colour: the pressed look shows it.
    const QImage a = kx.bitmap("Monitor_Dw"), b = orbsp.bitmap("Monitor_Dw");
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);
    // Dropping one leaves the other whole; loading again works.
    {
        SkinLibrary third;
        // Registers the file kx already holds a second time under another root; leaving the block
        // unregisters only that root.
        ASSERT_TRUE(third.load(kStage + "/kxres1024.rcc"));
    }
    EXPECT_EQ(kx.bitmap("Monitor_Dw"), a);
    kx.unload();
    EXPECT_EQ(orbsp.bitmap("Monitor_Dw"), b);
    // The reload gets a new root and starts with empty caches, so the comparison below decodes the
    // picture afresh.
    ASSERT_TRUE(kx.load(kStage + "/kxres1024.rcc"));
    EXPECT_EQ(kx.bitmap("Monitor_Dw"), a);
}

TEST(SkinLibraryTest, OnlyPureBlackBecomesTransparent) {
    QImage img(4, 1, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(0, 0, 0));
    // This pixel and the next are nearly black, and guard against a tolerance creeping into the
    // exact comparison.
    img.setPixel(1, 0, qRgb(8, 8, 8));
    img.setPixel(2, 0, qRgb(0, 0, 1));
    img.setPixel(3, 0, qRgb(255, 255, 255));
    const QImage t = SkinLibrary::blackToTransparent(img);
    EXPECT_EQ(qAlpha(t.pixel(0, 0)), 0);
    for (int x = 1; x < 4; ++x) {
        EXPECT_EQ(qAlpha(t.pixel(x, 0)), 255) << x;
        EXPECT_EQ(t.pixel(x, 0) & 0xFFFFFF, img.pixel(x, 0) & 0xFFFFFF) << x;
    }
    EXPECT_TRUE(SkinLibrary::blackToTransparent(QImage()).isNull());

    SkinLibrary skin;
    ASSERT_TRUE(skin.load(kStage + "/kxres1024.rcc"));
    const QImage button = skin.transparentBitmap("exit_up");
    ASSERT_FALSE(button.isNull());
    EXPECT_EQ(qAlpha(button.pixel(0, 0)), 0);  // rounded corner
    EXPECT_EQ(qAlpha(button.pixel(button.width() / 2, button.height() / 2)), 255);
}

}  // namespace
