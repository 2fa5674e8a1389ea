/*
 * Tests the size limit, the parser and the order in which the sources of the size are tried. The
 * fixture clears the environment variable and the test override around each test, so one case
 * cannot decide the next. The test without a screen needs a process with no GUI application, so
 * the last test keeps its own local to its body.
 */
#include "platform/display/display_check.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

using platform::DisplaySize;

namespace {

class DisplayCheckTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("KX_SCREEN_SIZE"); }
    void TearDown() override {
        platform::setScreenSizeForTesting(std::nullopt);
        unsetenv("KX_SCREEN_SIZE");
    }
};

TEST_F(DisplayCheckTest, AtLeast1024By768) {
    struct Case {
        int w, h;
        bool ok;
    };
    const Case cases[] = {
        {1024, 768, true},  {1920, 1080, true}, {1023, 768, false},
        {1024, 767, false}, {800, 600, false},  {4096, 700, false},
    };
    for (const auto& c : cases) {
        platform::setScreenSizeForTesting(DisplaySize{c.w, c.h});
        int w = 0, h = 0;
        EXPECT_EQ(platform::checkDisplay(&w, &h), c.ok) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST_F(DisplayCheckTest, NoScreenFails) {
    // Starting from -1 shows that checkDisplay writes the zeros itself.
    int w = -1, h = -1;
    EXPECT_FALSE(platform::checkDisplay(&w, &h));  // no GUI application here
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(DisplayCheckTest, EnvironmentStandsInForTheScreen) {
    setenv("KX_SCREEN_SIZE", "1280x1024", 1);
    EXPECT_TRUE(platform::checkDisplay());
    setenv("KX_SCREEN_SIZE", "640x480", 1);
    EXPECT_FALSE(platform::checkDisplay());

    // The parser wants the whole text used up, so a trailing space or a third number fails, and
    // 999999 fails for its sixth digit.
    for (const char* bad : {"", "1024", "1024x", "x768", "1024*768", "-1024x768", "1024x768 ", "0x768",
                            "999999x768", "1024x768x16"}) {
        EXPECT_FALSE(platform::parseScreenSize(bad)) << bad;
    }
    const auto s = platform::parseScreenSize("1024X768");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width, 1024);
    EXPECT_EQ(s->height, 768);
}

TEST_F(DisplayCheckTest, ReadsTheRealScreen) {
    int argc = 1;
    char name[] = "platform_display_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);  // offscreen in tests
    int w = 0, h = 0;
    const bool ok = platform::checkDisplay(&w, &h);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_EQ(ok, w >= 1024 && h >= 768);
    // The variable wins even though a real screen is now known.
    setenv("KX_SCREEN_SIZE", "2048x1536", 1);
    EXPECT_TRUE(platform::checkDisplay(&w, &h));
    EXPECT_EQ(w, 2048);
}

}  // namespace
