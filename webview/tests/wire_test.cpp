// The exchange's bytes: requests as sent, replies and picture response heads
// decoded from tables of good, short and hostile input.

#include <gtest/gtest.h>

#include "webview/wire.h"

namespace linkview {
namespace {

// Only the start of each request is compared where the rest repeats the first case. The frame verb
// carries its camera as a negative number, 12 becoming "#-12", and the two camera verbs end in
// their own CR LF before the HTTP part.
TEST(LinkviewWire, RequestBytes) {
    EXPECT_EQ(BuildRequest(CameraStateVerb(), "", "127.0.0.1", 8080),
              "$$C\r\n / HTTP/1.1\r\nUser-Agent: Push\r\nHost: 127.0.0.1:8080\r\nCache-Control: no-cache\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(BuildRequest(CameraNameVerb(), CameraNameObject(3), "rec", 80).substr(0, 16), "$$B #3\r\n HTTP/1.");
    EXPECT_EQ(BuildRequest(FrameStateVerb(12), "", "rec", 80).substr(0, 9), "$$0#-12\r\n");
    EXPECT_EQ(BuildRequest("GET", PictureObject(3, 40), "rec", 80).substr(0, 30), "GET /cam3.jpg?40 HTTP/1.1\r\nUse");
    // A second argument of 0 or below adds no query, while 40 above gives "?40".
    EXPECT_EQ(PictureObject(3, 0), "cam3.jpg");
    EXPECT_EQ(PictureObject(3, -1), "cam3.jpg");
    // Port 80 is left out of the Host line, where 8080 in the first case is written after the
    // name.
    EXPECT_NE(BuildRequest("GET", "cam1.jpg", "rec", 80).find("\r\nHost: rec\r\n"), std::string::npos);
}

// Cameras 0 to 3 present and permitted, which read as masks is 15. Rows for refused replies expect
// just these values back: count 4, masks 15 and 15.
CameraTables FourCameras() {
    CameraTables t;
    t.count = 4;
    for (int i = 0; i < 4; ++i) t.present[i] = t.permitted[i] = true;
    return t;
}

TEST(LinkviewWire, CameraSetReplies) {
    struct Case {
        const char* line;
        // What the parser reports: the reply's own letter when its form is accepted, 'X' when the
        // line is refused.
        char letter;
        int count;
        uint32_t present, permitted;  // as masks
    };
    // A number that is merely out of range is bent to fit, one that cannot be read refuses the
    // line. So a count of 40 becomes 16 and -3 becomes 0, both still 'C', but a mask of
    // 4294967296, one past 32 bits, gives 'X'. With count 2 a mask of 7 (binary 111) keeps bits 0
    // and 1, giving 3.
    const Case cases[] = {
        {"$$C <4><15><5>\r\n", 'C', 4, 15, 5},
        {"$$C <0><0><0>\r\n", 'C', 0, 0, 0},
        {"$$C <40><4294967295><131071>\r\n", 'C', 16, 0xFFFF, 0xFFFF},  // count clamped to 16
        {"$$C <-3><1><1>\r\n", 'C', 0, 0, 0},
        {"$$C <2><7><7>\r\n", 'C', 2, 3, 3},                             // bits above the count cleared
        {"$$C <4><4294967296><1>\r\n", 'X', 4, 15, 15},                  // mask overflow
        {"$$C <4><15>\r\n", 'X', 4, 15, 15},                             // short
        {"$$C <x><1><1>\r\n", 'X', 4, 15, 15},
        {"$$C <99999999999999999999><1><1>\r\n", 'X', 4, 15, 15},
        {"$$", 'X', 4, 15, 15},
        {"", 'X', 4, 15, 15},
        {"HTTP/1.0 400 Bad Request\r\n", 'X', 4, 15, 15},
        {"$$2\r\n", '2', 4, 15, 15},
        {"$$3\r\n", '3', 4, 15, 15},
    };
    // Each row starts from fresh tables, so an expected 4, 15, 15 proves that the line left them
    // alone and not that an earlier row set them.
    for (const Case& c : cases) {
        CameraTables t = FourCameras();
        FrameState f;
        EXPECT_EQ(ParseCommandResponse(c.line, t, f).letter, c.letter) << c.line;
        EXPECT_EQ(t.count, c.count) << c.line;
        uint32_t present = 0, permitted = 0;
        // The comma makes both folds the body of the one loop. It runs over all 16 entries, not
        // just up to the count, so a bit left set above the count shows up.
        for (int i = 0; i < kMaxCameras; ++i) present |= uint32_t(t.present[i]) << i, permitted |= uint32_t(t.permitted[i]) << i;
        EXPECT_EQ(present, c.present) << c.line;
        EXPECT_EQ(permitted, c.permitted) << c.line;
    }
}

TEST(LinkviewWire, CameraNameReplies) {
    struct Case {
        const char* line;
        char letter;
        int index;         // -1: no name changes
        const char* name;  // CR LF kept: the time goes on the caption's next line
    };
    // The index ends at the first "-" after "#", and later hyphens belong to the name:
    // "#15-Back-door" is camera 15, "Back-door". Index 16 still reports 'B', so the letter tells
    // that the form was good, not that a name was stored.
    const Case cases[] = {
        {"$$B#2-Gate\r\n", 'B', 2, "Gate\r\n"},
        {"$$B#15-Back-door\r\n", 'B', 15, "Back-door\r\n"},
        {"$$B#16-Far\r\n", 'B', -1, ""},  // outside 0..15: ignored
        {"$$B#-1-Neg\r\n", 'X', -1, ""},  // no digits between "#" and the first "-"
        {"$$B#2Gate\r\n", 'X', -1, ""},
        {"$$B2-Gate\r\n", 'X', -1, ""},
        {"$$B#x-Gate\r\n", 'X', -1, ""},
        {"$$2\r\n", '2', -1, ""},
    };
    for (const Case& c : cases) {
        CameraTables t = FourCameras();
        FrameState f;
        EXPECT_EQ(ParseCommandResponse(c.line, t, f).letter, c.letter) << c.line;
        // Looks at all 16 names, so one stored under the wrong index fails too. With index -1 each
        // entry must still be empty.
        for (int i = 0; i < kMaxCameras; ++i) EXPECT_EQ(t.name[i], i == c.index ? c.name : "") << c.line;
    }
}

TEST(LinkviewWire, FrameStateReplies) {
    struct Case {
        // Null in each row here: the text is put together at run time from the codec numbers, so
        // it is kept in the pair's string instead.
        const char* line;
        char letter;
        ReplyAction action;
        int width, height;
        uint32_t fourcc;
        int group;
    };
    const uint32_t mjpg = kFourCcMjpg, mp42 = kFourCcMp42;
    const std::string mj = std::to_string(mjpg), mp = std::to_string(mp42);
    // Width and height must each lie in 16..2048, with 1,1 as the one exception, meaning that
    // there is no picture. Hence 2048,16 passes while 15,240 and 1,240 are refused. A readable
    // codec number that is neither of the two known ones is stored and the reply accepted, but
    // nothing is to be downloaded. Refused rows expect 320, 240, MJPG and group 0, the values a
    // new FrameState starts with.
    const std::vector<std::pair<std::string, Case>> cases = {
        {"$$1 <1><9:05:03:120><320,240><" + mj + ",0>\r\n", {0, '1', ReplyAction::Download, 320, 240, mjpg, 0}},
        {"$$1 <1><9:05:03:120><352,288><" + mp + ",3>\r\n", {0, '1', ReplyAction::Download, 352, 288, mp42, 3}},
        {"$$1 <1><9:05:03:120><1,1><0,0>\r\n", {0, '1', ReplyAction::DrawNoPicture, 1, 1, mjpg, 0}},
        {"$$1 <1><9:05:03:120>\r\n", {0, '1', ReplyAction::Download, 320, 240, mjpg, 0}},  // sizes kept
        {"$$1 <4><9:05:03:120><320,240><" + mj + ",0>\r\n", {0, 'X', ReplyAction::None, 320, 240, mjpg, 0}},
        {"$$1 <-1><9:05:03:120><320,240><" + mj + ",0>\r\n", {0, 'X', ReplyAction::None, 320, 240, mjpg, 0}},
        {"$$1 <1><9:05:03:120><4000,240><" + mj + ",0>\r\n", {0, 'X', ReplyAction::None, 320, 240, mjpg, 0}},
        {"$$1 <1><9:05:03:120><15,240><" + mj + ",0>\r\n", {0, 'X', ReplyAction::None, 320, 240, mjpg, 0}},
        {"$$1 <1><9:05:03:120><1,240><" + mj + ",0>\r\n", {0, 'X', ReplyAction::None, 320, 240, mjpg, 0}},
        {"$$1 <1><9:05:03:120><2048,16><" + mj + ",0>\r\n", {0, '1', ReplyAction::Download, 2048, 16, mjpg, 0}},
        {"$$1 <1><9:05:03:120><320,240><99999999999,0>\r\n", {0, 'X', ReplyAction::None, 320, 240, mjpg, 0}},
        {"$$1 <1><9:05:03:120><320,240><" + mj + ",-2>\r\n", {0, 'X', ReplyAction::None, 320, 240, mjpg, 0}},
        {"$$1 <1><9:05:03:120><320,240><844715353,0>\r\n", {0, '1', ReplyAction::None, 320, 240, 844715353, 0}},
        {"$$1 <99999999999><9:05:03:120>\r\n", {0, 'X', ReplyAction::None, 320, 240, mjpg, 0}},
        {"$$1 <1><9:05:03:120><320,x><" + mj + ",0>\r\n", {0, 'X', ReplyAction::None, 320, 240, mjpg, 0}},
        {"$$1 1\r\n", {0, 'X', ReplyAction::None, 320, 240, mjpg, 0}},
        {"$$3\r\n", {0, '3', ReplyAction::None, 320, 240, mjpg, 0}},
    };
    for (const auto& [line, c] : cases) {
        CameraTables t = FourCameras();
        FrameState f;
        const ParsedReply r = ParseCommandResponse(line, t, f);
        EXPECT_EQ(r.letter, c.letter) << line;
        EXPECT_EQ(r.action, c.action) << line;
        EXPECT_EQ(f.width, c.width) << line;
        EXPECT_EQ(f.height, c.height) << line;
        EXPECT_EQ(f.fourcc, c.fourcc) << line;
        EXPECT_EQ(f.groupIndex, c.group) << line;
        // Each accepted row names camera 1, so its time must stand in entry 1, brackets included.
        // For the other rows that entry must stay empty, as the time may not be stored before the
        // whole line has passed.
        if (c.letter == '1') {
            EXPECT_EQ(f.camera, 1);
            EXPECT_EQ(t.timeText[1], "<9:05:03:120>");
        } else {
            EXPECT_EQ(t.timeText[1], "") << line;
        }
    }
}

TEST(LinkviewWire, SameFrameTimeIsNotFetchedTwice) {
    CameraTables t = FourCameras();
    FrameState f;
    const std::string a = "$$1 <2><9:05:03:120><320,240><" + std::to_string(kFourCcMjpg) + ",0>\r\n";
    // The parser itself notes the time when it answers Download. The second call must therefore
    // use the same tables, where the equal text now gives None.
    EXPECT_EQ(ParseCommandResponse(a, t, f).action, ReplyAction::Download);
    EXPECT_EQ(ParseCommandResponse(a, t, f).action, ReplyAction::None);
    EXPECT_EQ(t.fetchedTime[2], "<9:05:03:120>");
    // A time text without its '>' is empty; a long one keeps 15 characters.
    EXPECT_EQ(ParseCommandResponse("$$1 <2><9:05:03:121\r\n", t, f).action, ReplyAction::Download);
    // The empty text still differs from the fetched "<9:05:03:120>", which is why the call above
    // answers Download.
    EXPECT_EQ(t.timeText[2], "");
    ParseCommandResponse("$$1 <2><123456789:05:03:121>\r\n", t, f);
    EXPECT_EQ(t.timeText[2], "<123456789:05:0");
}

// Every cut and every single-byte damage of good replies: never a crash,
// never a table entry outside its bounds, and a refused line changes nothing.
TEST(LinkviewWire, DamagedRepliesAtEveryByte) {
    // The values sit at the upper edge of what is accepted: 16 cameras, masks with all 16 bits set
    // and group 15. A damaged digit can so easily push them over it.
    const std::vector<std::string> good = {
        "$$C <16><65535><65535>\r\n",
        "$$B#7-Parking\r\n",
        "$$1 <3><23:59:59:999><640,480><" + std::to_string(kFourCcMp42) + ",15>\r\n",
    };
    const char damage[] = {'\0', '<', '>', ',', '#', '-', '9', 'x', '\xff', ' '};
    for (const std::string& g : good) {
        for (size_t cut = 0; cut <= g.size(); ++cut) {
            // Round -1 tests the bare cut. The others put a damage byte in place of the one at the
            // cut and keep the rest of the line; at the very end there is no byte to replace, and
            // the whole reply is parsed as it was.
            for (int d = -1; d < int(sizeof damage); ++d) {
                std::string s = g.substr(0, cut);
                if (d >= 0 && cut < g.size()) s += damage[d] + g.substr(cut + 1);
                CameraTables t = FourCameras();
                // With the count at 16 a camera digit damaged into 9 is still below the count, so
                // such replies are not turned away for that alone.
                t.count = 16;
                FrameState f;
                // Both are copied before the parse, to compare with after a refusal.
                const CameraTables before = t;
                const FrameState fb = f;
                const ParsedReply r = ParseCommandResponse(s, t, f);
                ASSERT_TRUE(t.count >= 0 && t.count <= 16);
                ASSERT_TRUE(f.camera >= 0 && f.camera < 16);
                ASSERT_TRUE((f.width == 1 && f.height == 1) ||
                            (f.width >= 16 && f.width <= 2048 && f.height >= 16 && f.height <= 2048));
                // Refusal is all or nothing: a line found bad in its last field must not have left
                // the values of its first fields behind.
                if (r.letter == 'X') {
                    ASSERT_EQ(t.count, before.count) << s;
                    ASSERT_EQ(t.name, before.name) << s;
                    ASSERT_EQ(t.timeText, before.timeText) << s;
                    ASSERT_EQ(f.width, fb.width) << s;
                    ASSERT_EQ(f.fourcc, fb.fourcc) << s;
                }
            }
        }
    }
}

TEST(LinkviewWire, PictureResponseHeads) {
    struct Case {
        std::string bytes;
        // Both false means that the head has not ended yet and more bytes are needed, as in the
        // row without a blank line. No row sets both.
        bool complete, malformed;
        int status;
        long long length;
    };
    // Long enough that a head without an end is refused as malformed instead of being waited for.
    const std::string big(9000, 'a');
    // The header's name matches in either case and blanks around the number are dropped.
    // 9999999999999 would fit a long long but is refused as a length, and so are two lengths that
    // differ. A missing length is no error and reads as -1.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nbody", true, false, 200, 12},
        {"HTTP/1.0 200 OK\r\ncontent-length:  7 \r\n\r\n", true, false, 200, 7},
        {"HTTP/1.0 200 OK\r\n\r\n", true, false, 200, -1},
        {"HTTP/1.0 302 Found\r\nLocation: /videoloss.jpg\r\n\r\n", true, false, 302, -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n", false, false, 0, -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", false, true, 0, -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1 2\r\n\r\n", false, true, 0, -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 9999999999999\r\n\r\n", false, true, 0, -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", false, true, 0, -1},
        {"$$1 <0>\r\n\r\n", false, true, 0, -1},
        {"HTTP/1.0 abc\r\n\r\n", false, true, 0, -1},
        {"HTTP/1.0 200 OK\r\nX: " + big, false, true, 0, -1},
    };
    for (const Case& c : cases) {
        ResponseHead h;
        bool malformed = false;
        EXPECT_EQ(ParseResponseHead(c.bytes, &h, &malformed), c.complete) << c.bytes.substr(0, 60);
        EXPECT_EQ(malformed, c.malformed) << c.bytes.substr(0, 60);
        // The status and length of the other rows are mere fillers and are not compared.
        if (c.complete) {
            EXPECT_EQ(h.status, c.status);
            EXPECT_EQ(h.contentLength, c.length);
            // headBytes counts the blank line as well, so the body begins at that offset: in the
            // first row, at "body".
            EXPECT_EQ(c.bytes.substr(h.headBytes - 4, 4), "\r\n\r\n");
        }
    }
}

}  // namespace
}  // namespace linkview
