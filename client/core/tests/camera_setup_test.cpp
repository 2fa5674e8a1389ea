// The camera assignment record: what users.dat keeps of it and what a copy
// carries over.
#include "client/core/users.h"
#include "client/core/users_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fl {
namespace {

// One user with one camera setup, no recorders and no password. The record offset worked out in
// the round-trip test depends on this and on the two-letter name.
CUser UserWith(const CCameraSetup& setup) {
    CUser u;
    u.name = "op";
    u.cameras = {setup};
    return u;
}

TEST(CameraSetupRecord, StoredFieldsRoundTripAndRunTimeFieldsStartCleared) {
    struct Case {
        const char* what;
        CCameraSetup in;
        // 1 when the length fits one byte, 3 when a 0xFF byte comes first and two more bytes
        // follow.
        size_t lengthBytes;  // of the label's archive length
    };
    CCameraSetup none;  // no recorder, no camera
    none.name = "Gate";
    CCameraSetup longLabel;
    longLabel.name = std::string(300, 'L');
    longLabel.recorderIndex = 2;
    longLabel.camera = 15;
    longLabel.display = 1;
    longLabel.record = 1;
    CCameraSetup scheduled;  // recorded by a schedule and steerable now
    scheduled.recorderIndex = 0;
    scheduled.camera = 3;
    scheduled.schedule = 1;
    scheduled.ptz = 1u << 3;
    CCameraSetup edge;
    edge.name = std::string(254, 'e');  // the last one-byte length
    // One below the 0xFFFF that stands for no recorder, so it must come back as an ordinary index.
    edge.recorderIndex = 0xFFFE;
    edge.camera = 0;
    edge.display = 0xFFFFFFFF;
    const std::vector<Case> cases = {
        {"server and camera 0xFFFF", none, 1},
        {"300-character label", longLabel, 3},
        {"schedule and PTZ not stored", scheduled, 1},
        {"254-character label, high values", edge, 1},
    };
    PlainPasswordForms plain;
    for (const Case& c : cases) {
        const auto bytes = EncodeUsers({UserWith(c.in)}, plain);
        ASSERT_TRUE(bytes) << c.what;
        // name, u8 password length, u16 recorders, u16 setups, then the record.
        const size_t at = 1 + 2 + 1 + 2 + 2;
        // The 12 is the fixed part of the record after the label. "Gate" gives 8 + 1 + 4 + 12 = 25
        // bytes, the 300-character label 8 + 3 + 300 + 12 = 323. A field added to the stored
        // record changes this sum.
        EXPECT_EQ(bytes->size(), at + c.lengthBytes + c.in.name.size() + 12) << c.what;
        if (c.lengthBytes == 3) {
            EXPECT_EQ(uint8_t((*bytes)[at]), 0xFF) << c.what;
        }
        const DecodedUsers back = DecodeUsers(*bytes, plain);
        ASSERT_TRUE(back.ok) << c.what;
        ASSERT_EQ(back.users.size(), 1u);
        ASSERT_EQ(back.users[0].cameras.size(), 1u);
        const CCameraSetup& out = back.users[0].cameras[0];
        EXPECT_EQ(out.name, c.in.name) << c.what;
        EXPECT_EQ(out.recorderIndex, c.in.recorderIndex) << c.what;
        EXPECT_EQ(out.camera, c.in.camera) << c.what;
        EXPECT_EQ(out.display, c.in.display) << c.what;
        EXPECT_EQ(out.record, c.in.record) << c.what;
        // Compared with 0 and not with the input: the scheduled case goes in with both schedule
        // and ptz set, and neither may survive the file.
        EXPECT_EQ(out.schedule, 0u) << c.what;
        EXPECT_EQ(out.ptz, 0u) << c.what;
        EXPECT_EQ(out.history.Count(), 0u) << c.what;
    }
}

TEST(CameraSetupRecord, CopyCarriesTheFieldsButNotTheFrameHistory) {
    CCameraSetup from;
    from.name = "Yard";
    from.recorderIndex = 1;
    from.camera = 4;
    from.display = 1;
    from.record = 1;
    from.schedule = 1;
    from.ptz = 1u << 4;
    const std::vector<uint8_t> frame(kLiveHistoryFrameBytes, 0x5A);
    ASSERT_TRUE(from.history.Append(frame));
    ASSERT_TRUE(from.history.Append(frame));

    CCameraSetup to;
    // Differs from the source's frames in length, content and count, so a history copied or merged
    // by the assignment would show.
    const std::vector<uint8_t> own(10, 0x11);
    ASSERT_TRUE(to.history.Append(own));
    to = from;
    EXPECT_EQ(to.name, "Yard");
    EXPECT_EQ(to.recorderIndex, 1);
    EXPECT_EQ(to.camera, 4);
    EXPECT_EQ(to.display, 1u);
    EXPECT_EQ(to.record, 1u);
    EXPECT_EQ(to.schedule, 1u);
    EXPECT_EQ(to.ptz, 1u << 4);
    // The destination's history is as it was.
    ASSERT_EQ(to.history.Count(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(to.history.Frame(0).begin(), to.history.Frame(0).end()), own);
    // Copy construction has no earlier history to keep, so the new setup starts with none,
    // although the source holds two frames.
    const CCameraSetup made(from);
    EXPECT_EQ(made.history.Count(), 0u);

    // Copying onto itself changes nothing.
    CCameraSetup& self = from;
    // An assignment that cleared the destination before reading the source would lose the name
    // here.
    from = self;
    EXPECT_EQ(from.history.Count(), 2u);
    EXPECT_EQ(from.name, "Yard");
}

TEST(CameraSetupRecord, HistoryHoldsTenFramesOfAtMost60000Bytes) {
    CCameraSetup s;
    // One byte over the limit is refused, and the refusal must not use up a place.
    EXPECT_FALSE(s.history.Append(std::vector<uint8_t>(kLiveHistoryFrameBytes + 1, 1)));
    EXPECT_EQ(s.history.Count(), 0u);
    for (size_t i = 0; i < kLiveHistoryFrames; ++i)
        EXPECT_TRUE(s.history.Append(std::vector<uint8_t>(kLiveHistoryFrameBytes, uint8_t(i)))) << i;
    // A single byte is well within the size limit, so only the full history can be the reason for
    // this refusal.
    EXPECT_FALSE(s.history.Append(std::vector<uint8_t>(1, 0)));
    EXPECT_EQ(s.history.Count(), kLiveHistoryFrames);
    // Each frame was filled with its own index, so the last byte of frame 9 shows that the tenth
    // append was kept whole and in order.
    EXPECT_EQ(s.history.Frame(9)[59999], 9);
}

}  // namespace
}  // namespace fl
