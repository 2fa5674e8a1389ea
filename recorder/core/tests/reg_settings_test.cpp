/*
 * Checks the edges of RegGetSetting and RegSetSetting: defaults, letter case, value sizes and
 * buffers that are too small. All tests go through one store that lasts for the whole test
 * process, so each uses a key and name of its own and none reads what another left behind.
 */
#include "recorder/core/reg_settings.h"

#include "platform/registry/registry.h"
#include "recorder/core/tests/test_env.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

class RegSettingsTest : public TempDirTest {};

TEST_F(RegSettingsTest, MissingValuesGiveDefaults) {
    uint32_t def = 1028, v = 7;
    // 7 is neither the default nor zero, so a buffer left untouched would show.
    RegGetSetting("system", "xyz", &def, 4, &v, 4);
    EXPECT_EQ(v, 1028u);

    char text[64];
    // There is no zero anywhere in the buffer, so an empty string afterwards was written by the
    // call.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(RegGetSetting("LastGood", "name", nullptr, 0, text, sizeof text), 1);
    EXPECT_EQ(std::string(text), "");

    const char* ip = "225.225.225.225";
    RegGetSetting("Network\\Multicast", "GroupIP", ip, std::strlen(ip), text, sizeof text);
    EXPECT_EQ(std::string(text), ip);
}

TEST_F(RegSettingsTest, StoredValuesWinOverDefaults) {
    uint32_t n = 9090;
    EXPECT_EQ(RegSetSetting("Network\\RemoteView", "port", &n, REG_DWORD, 2), 1);  // always 4 bytes
    uint32_t def = 1, v = 0;
    RegGetSetting("network\\remoteview", "PORT", &def, 4, &v, 4);  // letter case does not count
    EXPECT_EQ(v, 9090u);
    platform::RegValue raw;
    // 9090 fits in two bytes, so the number alone cannot tell whether two or four were stored; the
    // raw value can.
    ASSERT_TRUE(platform::Registry::instance().getValue("SOFTWARE\\Quillon Systems\\QMR\\Network\\RemoteView",
                                                        "port", raw));
    EXPECT_EQ(raw.type, platform::RegType::Dword);
    EXPECT_EQ(raw.data.size(), 4u);
}

TEST_F(RegSettingsTest, StringsComeBackTerminated) {
    struct Case {
        std::string stored;
        unsigned bufSize;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\Record", 260, "C:\\Record"},                  // written without its zero
        {std::string(31, 'a'), 32, std::string(31, 'a')},   // just fits
        {std::string(32, 'b'), 32, std::string(31, 'b')},   // fills the buffer: cut, terminated
        {std::string(100, 'c'), 32, std::string(31, 'c')},  // longer than the buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.size());
        RegSetSetting("setup", "path", c.stored.data(), REG_SZ, c.stored.size());
        std::string buf(c.bufSize, 'z');
        // Text too long for the buffer is cut to bufSize - 1 characters; it does not fall back to
        // the default as an oversized number does.
        RegGetSetting("setup", "path", "default", 7, buf.data(), c.bufSize);
        EXPECT_EQ(buf.back(), '\0');
        EXPECT_EQ(std::string(buf.c_str()), c.expected);
    }
}

TEST_F(RegSettingsTest, DefaultThatFillsTextBufferIsCut) {
    for (size_t len : {32u, 40u}) {
        std::string def(len, 'd');
        char buf[32];
        RegGetSetting("Network", "log", def.data(), def.size(), buf, sizeof buf);
        EXPECT_EQ(buf[31], '\0');
        EXPECT_EQ(std::string(buf), std::string(31, 'd'));
    }
}

TEST_F(RegSettingsTest, NumberTooLargeForBufferFallsBack) {
    const char blob[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RegSetSetting("system", "blob", blob, REG_BINARY, sizeof blob);
    uint32_t def = 42, v = 0;
    // Eight bytes do not fit into four, and a number is not cut: the default 42 comes back instead
    // of the first half of the blob.
    RegGetSetting("system", "blob", &def, 4, &v, 4);
    EXPECT_EQ(v, 42u);
}

}  // namespace
