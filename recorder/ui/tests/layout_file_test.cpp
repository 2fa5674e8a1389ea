/*
 * Checks how a layout key becomes four integers and how a key that cannot be read is reported. The
 * fixture writes a small layout file, makes it the current one and collects the message box texts.
 * A successful read must therefore leave that list empty, and a failed one must add exactly one
 * entry.
 */
#include "recorder/ui/layout_file.h"

#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <fstream>

namespace {

class ReadIniRectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath("xvslay4.bin").toStdString();
        std::ofstream out(file_, std::ios::binary);
        out << "[Control1]\r\n"
               "opviewarea=0,0,768,576\r\n"
               "close=10,20,60,45\r\n"
               "blanks= 1 , -2,3 ,4\r\n"
               "short=5,6\r\n"
               "long=1,2,3,4,5\r\n"
               // 64 characters: the reader sees only 63, so the last number loses a digit.
               "cut=1,2,3," +
                   std::string(56, '0') +
                   "45\r\n"
                   "empty=\r\n"
                   "\r\n[EMAP]\r\nback=773,680,923,730\r\n";
        // Closing writes out what is still buffered, so the reader finds the complete file.
        out.close();
        SetLayoutFilePath(file_);
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            messages_.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        // The handler refers to this fixture and must not outlive it.
        setMessageBoxHandlerForTesting({});
        SetLayoutFilePath("");
    }

    QTemporaryDir dir_;
    std::string file_;
    std::vector<std::string> messages_;
};

TEST_F(ReadIniRectTest, SplitsPresentKeysIntoFourNumbersInOrder) {
    const struct {
        const char* section;
        const char* key;
        std::array<int, 4> want;
    } cases[] = {
        {"Control1", "opviewarea", {0, 0, 768, 576}}, {"Control1", "close", {10, 20, 60, 45}},
        {"control1", "CLOSE", {10, 20, 60, 45}},  // names ignore letter case
        {"Control1", "blanks", {1, -2, 3, 4}},        {"Control1", "short", {5, 6, 0, 0}},
        {"Control1", "long", {1, 2, 3, 4}},           {"Control1", "cut", {1, 2, 3, 4}},
        {"EMAP", "back", {773, 680, 923, 730}},
    };
    for (const auto& c : cases) {
        // The -7 shows which elements were written: "short=5,6" must end as 5, 6, 0, 0, so missing
        // numbers become zero and are not left alone. For "cut", 6 + 56 + 2 characters make 64,
        // and the 63 that are read end in 4 instead of 45.
        int r[4] = {-7, -7, -7, -7};
        EXPECT_EQ(ReadIniRect(c.section, c.key, r), 1) << c.key;
        EXPECT_EQ((std::array<int, 4>{r[0], r[1], r[2], r[3]}), c.want) << c.section << "/" << c.key;
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ReadIniRectTest, MissingOrEmptyKeyReportsSectionKeyAndFileAndKeepsValues) {
    const struct {
        const char* section;
        const char* key;
    } cases[] = {{"Control1", "nokey"}, {"Control1", "empty"}, {"NoSection", "close"}};
    for (const auto& c : cases) {
        messages_.clear();
        // Four different values that must survive, so a caller's defaults stay valid when the key
        // cannot be read.
        int r[4] = {11, 22, 33, 44};
        EXPECT_EQ(ReadIniRect(c.section, c.key, r), 0) << c.key;
        EXPECT_EQ((std::array<int, 4>{r[0], r[1], r[2], r[3]}), (std::array<int, 4>{11, 22, 33, 44}));
        ASSERT_EQ(messages_.size(), 1u);
        const std::string& m = messages_[0];
        // A search backwards from position 0 can only match at the start, so this checks that the
        // message begins with the language text.
        EXPECT_EQ(m.rfind(GetLangString(49, 5002), 0), 0u) << m;
        EXPECT_NE(m.find(std::string("[") + c.section + "] " + c.key), std::string::npos) << m;
        EXPECT_NE(m.find(file_), std::string::npos) << m;
    }
}

TEST_F(ReadIniRectTest, MissingFileReportsLikeAMissingKey) {
    // Nothing creates this file, so the failure comes from opening it and not from looking up the
    // key.
    SetLayoutFilePath(dir_.filePath("absent.bin").toStdString());
    int r[4] = {1, 2, 3, 4};
    EXPECT_EQ(ReadIniRect("Control1", "close", r), 0);
    EXPECT_EQ(r[3], 4);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("absent.bin"), std::string::npos);
}

}  // namespace
