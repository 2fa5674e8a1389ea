/*
 * Runs the compactor on real hour files in a temporary folder, from the size rule and the queue
 * text up to whole files rewritten as MP42. The fixture writes MJPG hour files, swelled with audio
 * where the size rule should pick them, and fixes the clock so that it is known which hour counts
 * as current. Most tests drive the compactor step by step on the test thread and then compare its
 * lists, the files on disk and the lines of the history log. The last test checks the transcoded
 * frames byte for byte against a separate run of the codecs.
 */
#include "recorder/core/compactor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"
#include "recorder/core/history_log.h"
#include "recorder/core/tests/test_env.h"
#include "shared/image/yuv_tables.h"
#include "shared/storage/storage.h"
#include "shared/storage/storage_file.h"

namespace fs = std::filesystem;
using namespace compactor;
using platform::MakeFourCC;

namespace {

// A missing file gives an empty string, just like an empty one, so a history log not yet written
// counts as having no lines.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts occurrences that do not overlap, so two on one line count twice. part must not be empty,
// or the position would never move on.
int CountLines(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t pos = 0; (pos = text.find(part, pos)) != std::string::npos; pos += part.size()) ++n;
    return n;
}

// A YUY2 picture that moves with the index.
std::vector<uint8_t> Picture(int index, int w, int h) {
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            // Four bytes hold two pixels: luma at 0 and 2, the shared colour values at 1 and 3.
            // That is why x goes up by 2.
            uint8_t* q = p.data() + (size_t(y) * size_t(w) + size_t(x)) * 2;
            // The block is 40 pixels wide and moves 9 to the right per picture: at index 5 it
            // covers x 45 to 84. The modulo keeps it inside the picture, so w must be above 40.
            // The background stays within 20 to 199 and never equals the block's 230.
            const bool block = x >= (index * 9) % (w - 40) && x < (index * 9) % (w - 40) + 40 && y > 20 && y < 90;
            q[0] = q[2] = block ? 230 : uint8_t(20 + (x + y) % 180);
            q[1] = 120;
            q[3] = 140;
        }
    return p;
}

// Owns one MJPG encoder from construction to destruction. The codec library must be initialised
// first, which the fixture's SetUp does.
struct MjpgEncoder {
    CodecHandle* h = PIQ_AcquireCodec4CC(MakeFourCC("MJPG"), PIQ_MODE_ENCODE);
    std::vector<uint8_t> out;
    explicit MjpgEncoder(int w, int hgt) {
        CodecParams p{};
        // The size field is filled in before the struct is handed to the library, and the current
        // parameters are read first so that only the fields below change.
        p.size = sizeof p;
        PIQ_GetParam(h, &p);
        p.rawFormat = MakeFourCC("YUY2");
        p.width = w;
        p.height = hgt;
        p.quality = 80;
        p.flags |= PIQ_PARAM_QUALITY;
        PIQ_SetParam(h, &p);
        // The room is taken from compressedSize after PIQ_SetParam has been given the picture
        // size, with 1024 bytes to spare.
        out.resize(p.compressedSize + 1024);
        PIQ_EncodeStart(h);
    }
    ~MjpgEncoder() {
        PIQ_EncodeEnd(h);
        PIQ_ReleaseCodec(h);
    }
    std::vector<uint8_t> Encode(const std::vector<uint8_t>& raw) {
        // size goes in as the room in the buffer and comes back as the bytes written, so the
        // returned vector holds only the frame.
        int size = int(out.size()), flags = PIQ_FRAME_KEY;
        EXPECT_EQ(PIQ_EncodeFrame(h, raw.data(), out.data(), &size, &flags), 0);
        return {out.begin(), out.begin() + size};
    }
};

// Each test gets its own recording root, history log and queue file, and a clock that moves only
// when the test advances it.
class CompactorTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(PIQ_CodecInit(), PIQ_OK);
        root_ = (dir_ / "rec").string();
        fs::create_directories(root_);
        SetHistoryLogPath((dir_ / "history.log").string());
        platform::setClock(&clock_);
        // The time is 18:10 on 6 May 2024, so hour 18 is the one being recorded and the earlier
        // hours are finished.
        clock_.setWall(std::chrono::system_clock::from_time_t(platform::Clock::fromLocal(2024, 5, 6, 18, 10)));
    }
    void TearDown() override {
        // Resets the global clock before clock_ is destroyed with the fixture.
        platform::setClock(nullptr);
        TempDirTest::TearDown();
    }
    CCompactor::Options Options() {
        CCompactor::Options o;
        o.queuePath = (dir_ / "compact.lst").string();
        // Save paths carry a trailing slash, the same form the tests pass to SaveRootOf and
        // TargetFor.
        o.savePaths = [this] { return std::vector<std::string>{root_ + "/"}; };
        // A fixed load keeps the real load of the test machine out of the results, and the single
        // 1 ms tick below keeps idle waits short.
        o.cpuLoad = [] { return 1; };
        o.idleTicks = 1;
        o.idleTick = std::chrono::milliseconds(1);
        return o;
    }
    std::string History() { return ReadAll(dir_ / "history.log"); }

    // An hour file of camera 1 with `frames` MJPG frames (a caption on the
    // first and a new one on the sixth), inflated by audio blocks.
    std::string WriteHour(int hour, int frames, size_t inflateBytes, uint32_t fourcc = MakeFourCC("MJPG")) {
        const std::time_t t = platform::Clock::fromLocal(2024, 5, 6, hour);
        CStorage s(1, t, root_, true);
        EXPECT_TRUE(s.IsOpen());
        MjpgEncoder enc(320, 240);
        LogFont font{};
        for (int i = 0; i < frames; ++i) {
            // One frame per second: frame 65 would be stamped minute 1, second 5, matching t + i.
            const HourStamp stamp = MakeHourStamp(unsigned(i / 60), unsigned(i % 60), 0);
            if (i == 0 || i == 5)
                s.AppendText(i == 0 ? "Gate" : "Gate open", font, 0x00FF00, 0, 7, t + i, &stamp, false);
            // The bytes are MJPG whatever fourcc says, as that value only labels the record. A
            // test can thus make a file whose label does not fit its frames.
            const auto bytes = enc.Encode(Picture(i, 320, 240));
            s.AppendVideoFrame(bytes.data(), 320, 240, 16, fourcc, uint32_t(bytes.size()), true, t + i, &stamp,
                               false);
        }
        // Filling goes in as whole 4 MiB blocks, rounded up: 24 MiB gives 6 blocks, 100 MiB gives
        // 25 and 0 gives none.
        const std::vector<uint8_t> block(4u << 20, 0x80);
        for (size_t done = 0; done < inflateBytes; done += block.size()) {
            // Minute 59 of the hour, the same moment as t + 3540 seconds, so the audio lies after
            // the video frames.
            const HourStamp a = MakeHourStamp(59, 0, 0);
            s.AppendAudioBlock(block.data(), 200, uint32_t(block.size()), t + 3540, &a, &a, false);
        }
        const std::string path = s.GetFilePath();
        s.Close();
        return path;
    }

    platform::FakeClock clock_;
    std::string root_;
};

}  // namespace

// The size rule with integer arithmetic.
TEST(CompactorRules, SizeRule) {
    // The rows sit close to both sides of the limit. With one frame it falls between 5689 and 5690
    // KB; with 60000 KB it falls between 10 and 11 frames. A file without frames is compacted from
    // 2 KB on, so a frame count of 0 must not be divided by.
    struct Case {
        uint64_t frames, kb;
        bool compact;
    } cases[] = {{10, 60000, true}, {11, 60000, false}, {0, 0, false}, {0, 1, false}, {0, 2, true},
                 {1, 5689, false}, {1, 5690, true}, {3600, 1000000, false}};
    for (const Case& c : cases) EXPECT_EQ(ShouldCompact(c.frames, c.kb), c.compact) << c.frames << " " << c.kb;
}

// Sections found by name, missing ones empty, others ignored, CR LF or LF,
// empty lines skipped, overlong lines dropped (not cut).
TEST(CompactorQueue, ParsesSections) {
    const std::string longLine(5000, 'a');
    // A completed entry is one line with source and target joined by a comma. A heading must match
    // exactly: with a space after it, it opens no section and its lines are lost. Of two sections
    // with the same name, only the first counts.
    struct Case {
        std::string text;
        QueueLists want;
        size_t dropped;
    } cases[] = {
        {"", {}, 0},
        {"junk\r\n[other]\r\n/x\r\n", {}, 0},
        {"[awaited]\r\n/a\r\n/b\r\n[postponed]\r\n/c\r\n[completed]\r\n/d,/e\r\n", {{"/a", "/b"}, {"/c"}, {"/d,/e"}}, 0},
        {"[completed]\n/d,/e\n[awaited]\n/a", {{"/a"}, {}, {"/d,/e"}}, 0},
        {"[awaited]\n/a\n[x]\n/b\n\n[postponed]\n\n/c\n", {{"/a"}, {"/c"}, {}}, 0},
        {"[awaited]\r\n" + longLine + "\r\n/a\r\n", {{"/a"}, {}, {}}, 1},
        {"[awaited] \n/a\n", {}, 0},
        {"[awaited]\n/a\n[awaited]\n/b\n", {{"/a"}, {}, {}}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> dropped;
        EXPECT_EQ(ParseQueue(c.text, &dropped), c.want) << c.text.substr(0, 60);
        EXPECT_EQ(dropped.size(), c.dropped);
    }
    const QueueLists lists{{"/a b/c"}, {"/p"}, {"/s,/t"}};
    EXPECT_EQ(FormatQueue(lists), "[awaited]\r\n/a b/c\r\n[postponed]\r\n/p\r\n[completed]\r\n/s,/t\r\n");
    // Writing and parsing must undo each other, since the queue file is how the lists survive a
    // restart.
    EXPECT_EQ(ParseQueue(FormatQueue(lists)), lists);
}

TEST_F(CompactorTest, OnlyHourFilesOfASavePathAreEntries) {
    const std::vector<std::string> roots{root_ + "/"};
    const std::string good = root_ + "/Camera3/20240506/2024050614_03.qmr";
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directories(root_ + "/Camera4");
    // The day folder of camera 4 is a link to a folder outside the save path. The path made from
    // it is right in form, so it can be refused only by resolving the link.
    fs::create_directory_symlink(dir_ / "elsewhere", root_ + "/Camera4/20240506");
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {good, true},
        {root_ + "/Camera3/20240506/2024050614_03.QMR", true},
        {root_ + "/Camera3/20240507/2024050614_03.qmr", false},  // day folder
        {root_ + "/Camera2/20240506/2024050614_03.qmr", false},  // camera
        {root_ + "/Camera3/20240506/2024050614_03.log", false},
        {root_ + "/Camera3/20240506/../20240506/2024050614_03.qmr", false},
        {root_ + "/x/Camera3/20240506/2024050614_03.qmr", false},
        {"rec/Camera3/20240506/2024050614_03.qmr", false},
        {"/etc/passwd", false},
        {root_ + "/Camera4/20240506/2024050614_04.qmr", false},  // a link out of the save path
        {"", false},
    };
    // The accepted paths name files that were never created, so this check is about place and
    // name, not existence.
    for (const Case& c : cases) EXPECT_EQ(SaveRootOf(c.path, roots).has_value(), c.ok) << c.path;
    // Only "Compact/" is inserted after the save path; camera, day and file name stay as they are.
    EXPECT_EQ(TargetFor(good, root_ + "/"), root_ + "/Compact/Camera3/20240506/2024050614_03.qmr");
}

// Damage at every byte: a queue cut anywhere or with any byte changed loads
// only entries that were in it whole (a cut path never names another file).
TEST_F(CompactorTest, DamagedQueueLoadsOnlyWholeEntries) {
    const std::string a = WriteHour(10, 1, 0), b = WriteHour(11, 1, 0);
    // All three lists have an entry, so the damage below reaches every section and also a line
    // holding two paths.
    const std::string text = FormatQueue({{a}, {b}, {a + "," + TargetFor(a, root_ + "/")}});
    const fs::path q = dir_ / "compact.lst";
    // Loads the damaged text with a new compactor, whose lists are filled once it is constructed.
    // Losing entries is allowed; only an entry that was not there before fails the test.
    auto check = [&](const std::string& damaged) {
        std::ofstream(q, std::ios::binary | std::ios::trunc) << damaged;
        CCompactor c(Options());
        const QueueLists l = c.Lists();
        for (const auto& p : l.awaited) EXPECT_TRUE(p == a || p == b) << p;
        for (const auto& p : l.postponed) EXPECT_TRUE(p == a || p == b) << p;
        for (const auto& p : l.completed) EXPECT_EQ(p, a + "," + TargetFor(a, root_ + "/"));
    };
    // The last round, with cut equal to the size, loads the undamaged text.
    for (size_t cut = 0; cut <= text.size(); ++cut) check(text.substr(0, cut));
    for (size_t i = 0; i < text.size(); i += 7) {
        std::string d = text;
        // XOR with 0x21 changes any byte, and it hits the format where it hurts: a carriage return
        // 0x0D turns into a comma 0x2C, and a line feed 0x0A into a plus sign, which joins two
        // lines.
        d[i] = char(d[i] ^ 0x21);
        check(d);
    }
}

// Foreign entries of a tampered queue are dropped with a line and never
// renamed or deleted.
TEST_F(CompactorTest, TamperedQueueTouchesNothingElse) {
    const fs::path victim = dir_ / "victim.txt", other = dir_ / "other.qmr";
    std::ofstream(victim) << "keep";
    std::ofstream(other) << "keep too";
    const std::string own = WriteHour(9, 1, 0);
    // Three entries are bad: a foreign awaited file, an own source with a foreign target, and a
    // foreign source with a valid target. Only the awaited own file may remain. The temporary
    // stream closes at the end of the statement, so the queue is on disk before the compactor
    // loads it.
    std::ofstream(dir_ / "compact.lst")
        << "[awaited]\r\n" << victim.string() << "\r\n" << own << "\r\n[completed]\r\n" << own << ","
        << other.string() << "\r\n" << victim.string() << "," << TargetFor(own, root_ + "/") << "\r\n";
    CCompactor c(Options());
    EXPECT_EQ(c.Lists(), (QueueLists{{own}, {}, {}}));
    c.RetryPendingUpdates();
    EXPECT_EQ(ReadAll(victim), "keep");
    EXPECT_EQ(ReadAll(other), "keep too");
    EXPECT_EQ(CountLines(History(), "[Compactor] Dropped queue entry"), 3);
    // The file exists, so it is refused for its place and not as missing.
    c.Add(victim.string());
    EXPECT_EQ(c.Lists().awaited.size(), 1u);
}

// Add: missing files and duplicates are ignored.
TEST_F(CompactorTest, AddIgnoresMissingAndDuplicates) {
    const std::string a = WriteHour(9, 1, 0);
    CCompactor c(Options());
    c.Add("");
    // The path has the right form for a save path, but no such file was written.
    c.Add(root_ + "/Camera1/20240506/2024050608_01.qmr");
    c.Add(a);
    c.Add(a);
    EXPECT_EQ(c.Lists().awaited, std::vector<std::string>{a});
}

// The hour being recorded is postponed and comes back at the next hour.
TEST_F(CompactorTest, CurrentHourPostponedAndRequeuedHourly) {
    const std::string now = WriteHour(18, 1, 0), before = WriteHour(17, 1, 0);
    CCompactor c(Options());
    // The current hour is queued first, so the first step below must meet it before the finished
    // one.
    c.Add(now);
    c.Add(before);
    std::string lastHour = HourPrefix(platform::clock().localNow());
    // True means an entry was taken from the awaited list, whatever became of it: the first is
    // postponed, the second skipped. False means the list was empty.
    ASSERT_TRUE(c.ProcessFirstAwaited());
    EXPECT_EQ(c.Lists().postponed, std::vector<std::string>{now});
    ASSERT_TRUE(c.ProcessFirstAwaited());  // the hour before: skipped by the size rule
    EXPECT_FALSE(c.ProcessFirstAwaited());
    EXPECT_EQ(CountLines(History(), "[Compactor] Skip compacting 2024050617_01.qmr"), 1);
    c.AfterIdle(&lastHour);
    EXPECT_EQ(c.Lists().postponed.size(), 1u);  // same hour: stays
    // The clock goes from 18:10 to 19:10. Hour 18 is now over, and AfterIdle sees an hour other
    // than the one in lastHour and moves the file back to awaited.
    clock_.advance(std::chrono::hours(1));
    c.AfterIdle(&lastHour);
    EXPECT_EQ(c.Lists(), (QueueLists{{now}, {}, {}}));
    // The move is also written to the queue file, so a restart would find the same lists.
    EXPECT_EQ(ParseQueue(ReadAll(dir_ / "compact.lst")), c.Lists());
}

// A compacted file replaces its source: it opens with CStorage, decodes frame
// by frame with libavcodec, has a key frame every 15 frames and keeps the
// captions at their frames.
TEST_F(CompactorTest, CompactsAnInflatedFile) {
    // 17 frames are enough for a second key frame at 15 and one frame after it. The 100 MiB of
    // audio make the file large enough per frame for the size rule.
    const std::string src = WriteHour(12, 17, 100u << 20);
    const uint64_t oldKb = fs::file_size(src) / 1024;
    CCompactor c(Options());
    c.Add(src);
    ASSERT_TRUE(c.ProcessFirstAwaited());
    const std::string log = History();
    EXPECT_EQ(CountLines(log, "[Compactor] Start compacting 2024050612_01.qmr, (" + std::to_string(oldKb) + "KB)"), 1)
        << log;
    EXPECT_EQ(CountLines(log, "[Compactor] End compacting 2024050612_01.qmr"), 1) << log;
    EXPECT_LT(fs::file_size(src), 1u << 20);
    EXPECT_FALSE(fs::exists(TargetFor(src, root_ + "/")));
    EXPECT_TRUE(fs::exists(storage::SideIndexPathFor(src)));
    EXPECT_FALSE(fs::exists(root_ + "/Compact"));  // emptied tree removed at the save

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
    ASSERT_NE(codec, nullptr);
    // The picture size is set by hand before opening, because an MP42 stream does not carry it.
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = 320;
    ctx->height = 240;
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    CStorage s(src);
    ASSERT_TRUE(s.IsOpen());
    VideoFrameRecord r{};
    CStorage::Payload data;
    ASSERT_TRUE(s.ReadFirstVideo(r, &data));
    int n = 0, decoded = 0;
    std::vector<std::string> captions;
    do {
        EXPECT_EQ(r.fourcc, MakeFourCC("MP42"));
        // In the record a keyFrame of 0 marks a key frame, so the field must be 0 at frames 0 and
        // 15 and nonzero elsewhere.
        EXPECT_EQ(r.keyFrame == 0, n % 15 == 0) << n;
        TextRecord t{};
        std::string caption;
        // The lookup gives the caption in force at a frame, not only one that starts there: frames
        // 0 to 4 give "Gate", and frames 5 to 16 give "Gate open".
        if (s.ReadTextOfVideo(r, t, &caption)) captions.push_back(std::to_string(n) + ":" + caption);
        // av_new_packet adds the padding that libavcodec needs behind the data, which is why the
        // frame is copied instead of pointed to.
        av_new_packet(pkt, int(data.size()));
        std::copy(data.begin(), data.end(), pkt->data);
        ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) ++decoded;
        ++n;
        // Past the last frame the step returns a record that fails the length or chunk test, and
        // that ends the loop.
        r = s.StepVideo(&data, r, 1);
    } while (r.recordLength == sizeof(VideoFrameRecord) && ChunkValid(r.chunk, MakeFourCC("VIDO")));
    // An empty packet drains the decoder. Without it, a frame still held back would be missing
    // from the count of 17.
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame) == 0) ++decoded;
    EXPECT_EQ(n, 17);
    EXPECT_EQ(decoded, 17);
    EXPECT_EQ(captions.front(), "0:Gate");
    EXPECT_EQ(captions.at(5), "5:Gate open");
    EXPECT_EQ(captions.back(), "16:Gate open");
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

// Stopping in the middle of a file postpones it with Code=-1 and leaves no
// partial copy; the next start loads it from the queue file.
TEST_F(CompactorTest, StopMidFilePostponesAndResumes) {
    const std::string src = WriteHour(13, 4, 24u << 20);
    const uint64_t before = fs::file_size(src);
    int frames = 0;
    {
        auto o = Options();
        // Says yes to the first five calls and no from the sixth on, which stops the work partway
        // through. It counts calls, not frames.
        o.running = [&] { return ++frames < 6; };
        CCompactor c(o);
        c.Add(src);
        ASSERT_TRUE(c.ProcessFirstAwaited());
        EXPECT_EQ(c.Lists(), (QueueLists{{}, {src}, {}}));
    }
    EXPECT_EQ(CountLines(History(), "[Compactor] Postponed compacting 2024050613_01.qmr, Code=-1"), 1);
    EXPECT_EQ(fs::file_size(src), before);
    EXPECT_FALSE(fs::exists(TargetFor(src, root_ + "/")));
    // The first compactor ended with its block, so these lists can only come from the queue file.
    CCompactor next(Options());
    EXPECT_EQ(next.Lists(), (QueueLists{{}, {src}, {}}));
    // Taken before the clock moves on, so AfterIdle sees a new hour and puts the postponed file
    // back into awaited.
    std::string lastHour = HourPrefix(platform::clock().localNow());
    clock_.advance(std::chrono::hours(1));
    next.AfterIdle(&lastHour);
    ASSERT_TRUE(next.ProcessFirstAwaited());
    EXPECT_EQ(CountLines(History(), "[Compactor] End compacting 2024050613_01.qmr"), 1);
    EXPECT_LT(fs::file_size(src), before);
}

// A frame no decoder takes is a codec failure: postponed with Code=1.
TEST_F(CompactorTest, UndecodableFramePostpones) {
    const std::string src = WriteHour(14, 4, 24u << 20, MakeFourCC("XVID"));
    CCompactor c(Options());
    // CompactEntry is called directly, without Add. The file still ends up in the postponed list,
    // and the result matches the Code in the log.
    EXPECT_EQ(c.CompactEntry(src), 1);
    EXPECT_EQ(c.Lists().postponed, std::vector<std::string>{src});
    EXPECT_EQ(CountLines(History(), "[Compactor] Postponed compacting 2024050614_01.qmr, Code=1"), 1);
}

// A disk that fills up below the work folder: the copy's writes, held in
// memory, fail when they go out. The file is postponed with Code=1, no copy
// is left and the source stays.
TEST_F(CompactorTest, FullDiskPostponesWithoutACopy) {
    struct FullWorkFolder : IStorageWriteHook {
        std::string work;
        void BeforeWrite(const std::string&) override {}
        // Tells how many of the n bytes at offset still fit. For files in the work folder, 200
        // bytes at 4000 get 96 and anything from 4096 on gets 0.
        size_t Room(const std::string& path, uint64_t offset, size_t n) override {
            constexpr uint64_t kRoom = 4096;  // the new file's head, not its frames
            // rfind with position 0 matches only at the start of the path, so files outside the
            // work folder, the source among them, are written in full.
            if (path.rfind(work, 0) != 0) return n;
            return offset >= kRoom ? 0 : size_t(std::min<uint64_t>(n, kRoom - offset));
        }
    };
    const std::string src = WriteHour(17, 4, 24u << 20);
    const std::string before = ReadAll(src);
    FullWorkFolder disk;
    disk.work = root_ + "/Compact";
    CStorageFile::SetWriteHookForTesting(&disk);
    CCompactor c(Options());
    const int result = c.CompactEntry(src);
    // The hook is a local object and is removed before any check, so later writes do not reach it.
    CStorageFile::SetWriteHookForTesting(nullptr);
    EXPECT_EQ(result, 1) << History();
    EXPECT_EQ(c.Lists().postponed, std::vector<std::string>{src});
    EXPECT_EQ(CountLines(History(), "[Compactor] Failed to write "), 1);
    EXPECT_EQ(CountLines(History(), "[Compactor] Postponed compacting 2024050617_01.qmr, Code=1"), 1);
    EXPECT_FALSE(fs::exists(TargetFor(src, root_ + "/")));
    // Compared inside EXPECT_TRUE, so a failure does not print two files of 24 MiB.
    EXPECT_TRUE(ReadAll(src) == before);
}

// A larger result is discarded and the source stays.
TEST_F(CompactorTest, LargerResultDiscarded) {
    const std::string src = WriteHour(15, 2, 0);
    const std::string target = TargetFor(src, root_ + "/");
    fs::create_directories(fs::path(target).parent_path());
    // Stands in for a finished copy that is 4096 bytes larger than its source. FinishCompaction is
    // called on its own, so nothing is transcoded here.
    std::ofstream(target) << std::string(fs::file_size(src) + 4096, 'x');
    const std::string before = ReadAll(src);
    CCompactor c(Options());
    c.FinishCompaction(src, target, fs::file_size(src) / 1024);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(ReadAll(src), before);
    EXPECT_EQ(CountLines(History(), "[Compactor] Failed compacting 2024050615_01.qmr"), 1);
    EXPECT_EQ(CountLines(History(), "% inflated)"), 1);
}

// A replace that fails waits in the completed list and is retried.
TEST_F(CompactorTest, RenameFailureKeptAndRetried) {
    const std::string src = WriteHour(16, 2, 0);
    const std::string target = TargetFor(src, root_ + "/");
    fs::create_directories(fs::path(target).parent_path());
    // Five bytes that are no hour file: the replacement goes by size and does not look into the
    // copy.
    std::ofstream(target) << "small";
    // A folder in the source's place (with something in it) refuses the rename.
    const std::string saved = ReadAll(src);
    fs::remove(src);
    fs::create_directories(src + "/in-use");
    CCompactor c(Options());
    // The old size is passed as 100 KB, so the five-byte copy counts as smaller and the
    // replacement is tried.
    c.FinishCompaction(src, target, 100);
    EXPECT_EQ(c.Lists().completed, std::vector<std::string>{src + "," + target});
    EXPECT_EQ(CountLines(History(), "[Compactor] Postponed updating 2024050616_01.qmr"), 1);
    c.RetryPendingUpdates();
    EXPECT_EQ(c.Lists().completed.size(), 1u);
    EXPECT_EQ(CountLines(History(), "[Compactor] Postponed to update 2024050616_01.qmr again"), 1);
    // Clears the folder out of the way and puts the old file back, so the next try can succeed.
    fs::remove_all(src);
    std::ofstream(src, std::ios::binary) << saved;
    // This matches no real hour, so AfterIdle takes the hour as changed.
    std::string hour = "x";
    c.AfterIdle(&hour);  // pending replacements first
    EXPECT_TRUE(c.Lists().completed.empty());
    EXPECT_EQ(ReadAll(src), "small");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(CountLines(History(), "[Compactor] Updated compact file 2024050616_01.qmr"), 1);
    // A pair whose files are gone is given up.
    std::ofstream(dir_ / "compact.lst") << "[completed]\r\n" << src << "," << target << "\r\n";
    // Here src still exists from the update above and only the copy is gone, so a missing copy
    // alone is enough to give the pair up.
    CCompactor again(Options());
    again.RetryPendingUpdates();
    EXPECT_TRUE(again.Lists().completed.empty());
    EXPECT_EQ(CountLines(History(), "[Compactor] Failed to compact 2024050616_01.qmr"), 1);
}

// Empty work trees go at the queue save; one that holds a file stays.
TEST_F(CompactorTest, EmptyWorkTreesRemoved) {
    CCompactor c(Options());
    // The folders are made after the compactor, so their removal is the work of SaveQueue and not
    // of the constructor.
    fs::create_directories(root_ + "/Compact/Camera1/20240506");
    fs::create_directories(root_ + "/Compact/Camera2");
    c.SaveQueue();
    EXPECT_FALSE(fs::exists(root_ + "/Compact"));
    fs::create_directories(root_ + "/Compact/Camera1/20240506");
    fs::create_directories(root_ + "/Compact/Camera2");
    std::ofstream(root_ + "/Compact/Camera1/20240506/left.qmr") << "x";
    c.SaveQueue();
    // Camera2 is empty but stays: a single file anywhere below Compact keeps the whole tree.
    EXPECT_TRUE(fs::exists(root_ + "/Compact/Camera2"));
    EXPECT_TRUE(fs::exists(root_ + "/Compact/Camera1/20240506/left.qmr"));
}

// The worker thread: takes the queue, logs its lines and stops at once.
TEST_F(CompactorTest, WorkerRunsAndStops) {
    const std::string a = WriteHour(10, 1, 0);
    auto o = Options();
    o.idleTick = std::chrono::milliseconds(1000);
    // 180 ticks of one second make an idle wait far longer than the test, so Stop has to interrupt
    // it.
    o.idleTicks = 180;
    CCompactor c(o);
    c.Add(a);
    ASSERT_TRUE(c.Start());
    // Polls for up to 3000 * 10 ms = 30 s, until the worker has taken the entry.
    for (int i = 0; i < 3000 && !c.Lists().awaited.empty(); ++i) usleep(10000);
    EXPECT_TRUE(c.Lists().awaited.empty());
    c.Stop();  // inside the 180 s idle: ends it
    EXPECT_FALSE(c.Running());
    // The log is read after Stop, when the worker can no longer be about to write its line.
    EXPECT_EQ(CountLines(History(), "[Compactor] Skip compacting 2024050610_01.qmr"), 1);
}

namespace {

// Opens and starts a codec for 320 x 240 pictures in the given raw format. Pass the same mode to
// CloseCodec, which picks the matching end call before the release.
CodecHandle* OpenCodec(uint32_t fourcc, int mode, uint32_t raw) {
    CodecHandle* h = PIQ_AcquireCodec4CC(fourcc, mode);
    CodecParams p{};
    p.size = sizeof p;
    PIQ_GetParam(h, &p);
    p.rawFormat = raw;
    p.width = 320;
    p.height = 240;
    p.quality = 75;
    p.flags |= PIQ_PARAM_QUALITY;
    EXPECT_EQ(PIQ_SetParam(h, &p), PIQ_OK);
    EXPECT_EQ(mode == PIQ_MODE_ENCODE ? PIQ_EncodeStart(h) : PIQ_DecodeStart(h), PIQ_OK);
    return h;
}

void CloseCodec(CodecHandle* h, int mode) {
    if (mode == PIQ_MODE_ENCODE)
        PIQ_EncodeEnd(h);
    else
        PIQ_DecodeEnd(h);
    PIQ_ReleaseCodec(h);
}

// Returns the stored bytes of each video frame in file order, or nothing when the file has no
// video.
std::vector<std::vector<uint8_t>> Payloads(const std::string& path) {
    std::vector<std::vector<uint8_t>> out;
    CStorage s(path);
    VideoFrameRecord r{};
    CStorage::Payload data;
    if (!s.ReadFirstVideo(r, &data)) return out;
    do {
        // If the step did not deliver the whole frame, its bytes are read separately, so that the
        // comparison covers complete frames.
        if (data.size() != r.frameBytes) {
            EXPECT_TRUE(s.ReadVideoData(r, data));
        }
        out.emplace_back(data.begin(), data.end());
        r = s.StepVideo(&data, r, 1);
    } while (r.recordLength == sizeof(VideoFrameRecord) && ChunkValid(r.chunk, MakeFourCC("VIDO")));
    return out;
}

// The frames as the MP42 encoder makes them from 5-5-5 pictures: MJPG
// decoded to YUY2 and converted, MP42 decoded to 5-5-5; a key frame every 15.
std::vector<std::vector<uint8_t>> ThroughRgb555(const std::vector<std::vector<uint8_t>>& frames, uint32_t fourcc) {
    const uint32_t rgb2 = MakeFourCC("RGB2");
    const bool mjpg = fourcc == MakeFourCC("MJPG");
    CodecHandle* dec = OpenCodec(fourcc, PIQ_MODE_DECODE, mjpg ? MakeFourCC("YUY2") : rgb2);
    CodecHandle* enc = OpenCodec(MakeFourCC("MP42"), PIQ_MODE_ENCODE, rgb2);
    // YUY2 and 5-5-5 both take two bytes per pixel, so one buffer size of 153600 bytes serves
    // either form.
    std::vector<uint8_t> raw(320 * 240 * 2), rgb(320 * 240 * 2), out(1 << 20);
    std::vector<std::vector<uint8_t>> result;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Of 20 frames, 0 and 15 are flagged as key frames. The encoder below follows the same
        // rhythm, as the bytes could not match with key frames elsewhere.
        int n = int(frames[i].size()), flags = i % 15 == 0 ? PIQ_FRAME_KEY : 0;
        EXPECT_EQ(PIQ_DecodeFrame(dec, raw.data(), frames[i].data(), &n, &flags), PIQ_OK);
        // Only MJPG needs this step; an MP42 decoder is opened with 5-5-5 output and its picture
        // goes to the encoder as it is.
        if (mjpg) ConvertYuy2ToRgb555(&SharedYuvTables(), raw.data(), reinterpret_cast<uint16_t*>(rgb.data()), 320, 240);
        int size = int(out.size()), eflags = i % 15 == 0 ? PIQ_FRAME_KEY : 0;
        EXPECT_EQ(PIQ_EncodeFrame(enc, mjpg ? rgb.data() : raw.data(), out.data(), &size, &eflags), PIQ_OK);
        result.emplace_back(out.begin(), out.begin() + size);
    }
    CloseCodec(dec, PIQ_MODE_DECODE);
    CloseCodec(enc, PIQ_MODE_ENCODE);
    return result;
}

}  // namespace

// The pictures go through 5-5-5 RGB on their way to the encoder, whatever
// form the compactor hands them over in: its frames, from MJPG and from
// MP42 hour files, are those of the encoder fed the 5-5-5 pictures.
TEST_F(CompactorTest, FramesAreThoseOfTheEncoderFedRgb555) {
    const std::string mjpg = WriteHour(14, 20, 0);
    CCompactor c(Options());
    auto transcode = [&](const std::string& path, const std::string& into) {
        CStorage source(path);
        // The copy belongs to the same camera and hour as its source, so each pass writes into a
        // folder of its own.
        CStorage target(1, source.GetFileHourTime(), (dir_ / into).string(), true);
        // Called directly, so neither the size rule nor the replacing of the source plays a part.
        EXPECT_EQ(c.TranscodeFile(source, target), 0);
        const std::string out = target.GetFilePath();
        // Closed before the path is returned, since the caller reads the file straight away.
        target.Close();
        return out;
    };
    const std::string mp42 = transcode(mjpg, "once");
    const auto source = Payloads(mjpg), once = Payloads(mp42);
    ASSERT_EQ(once.size(), 20u);
    EXPECT_TRUE(once == ThroughRgb555(source, MakeFourCC("MJPG")));
    // The second pass takes the MP42 file from the first. Each pass loses detail, so its result is
    // compared with the reference run on the same input and not with the first file.
    const auto twice = Payloads(transcode(mp42, "twice"));
    ASSERT_EQ(twice.size(), 20u);
    EXPECT_TRUE(twice == ThroughRgb555(once, MakeFourCC("MP42")));
}
