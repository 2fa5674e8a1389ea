// A writer process killed with SIGKILL at random moments while it appends:
// after each kill the hour file opens, every frame the writer had
// acknowledged reads back, and the next writer appends again.
#include <csignal>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "shared/storage/storage_internal.h"
#include "shared/storage/tests/storage_test_util.h"

using namespace storage;
using namespace storage_test;

namespace {

class PowerLossTest : public StorageTest {};

size_t SizeOf(int i) { return 100 + size_t(i) * 7919 % 4000; }

// Appends frames from `first` on, forever, telling the pipe each one's
// number once the append returned.
[[noreturn]] void WriterProcess(const std::string& root, std::time_t hour, int first, int ackFd) {
    CStorage w(1, hour, root, true);
    for (int i = first;; ++i) {
        const auto bytes = FrameBytes(i, SizeOf(i));
        const HourStamp st = StampOf(i);
        if (!w.AppendVideoFrame(bytes.data(), 320, 240, 12, platform::MakeFourCC("MP42"), uint32_t(bytes.size()),
                                i % 10 == 0 || i == first, hour, &st, false))
            _exit(3);
        if (write(ackFd, &i, sizeof i) != ssize_t(sizeof i)) _exit(4);
    }
}

// The frame numbers a reader finds, each payload checked.
std::vector<int> Readable(const std::string& path) {
    CStorage r(path);
    std::vector<int> seen;
    VideoFrameRecord v;
    CStorage::Payload payload;
    if (!r.ReadFirstVideo(v, &payload)) return seen;
    for (; v.chunk.sequence != kBadSequence; v = r.StepVideo(&payload, v, 1)) {
        const int i = int(StampMinute(v.stamp)) * 600 + int(StampSecond(v.stamp)) * 10 +
                      int(StampMillisecond(v.stamp)) / 100;
        EXPECT_EQ(payload, FrameBytes(i, SizeOf(i))) << "frame " << i;
        seen.push_back(i);
    }
    return seen;
}

}  // namespace

TEST_F(PowerLossTest, TwentyKillsInARowLoseNoAcknowledgedFrame) {
    const std::time_t hour = LocalTime(2024, 5, 6, 11);
    const std::string path = HourPath(1, hour);
    std::mt19937 rng(20240506);
    std::set<int> acknowledged;
    int next = 0;
    for (int kill = 0; kill < 20; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            WriterProcess(root, hour, next, fds[1]);
        }
        close(fds[1]);
        // Kill after a random number of acknowledged frames and a random
        // moment more, so the kill lands anywhere inside an append.
        const int before = std::uniform_int_distribution<int>(1, 300)(rng);
        int got = 0, i = 0;
        while (got < before && read(fds[0], &i, sizeof i) == ssize_t(sizeof i)) {
            acknowledged.insert(i);
            ++got;
        }
        usleep(useconds_t(std::uniform_int_distribution<int>(0, 3000)(rng)));
        ::kill(pid, SIGKILL);
        while (read(fds[0], &i, sizeof i) == ssize_t(sizeof i)) acknowledged.insert(i);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        ASSERT_EQ(got, before);

        const std::vector<int> seen = Readable(path);
        ASSERT_FALSE(seen.empty());
        const std::set<int> readable(seen.begin(), seen.end());
        for (const int a : acknowledged) ASSERT_TRUE(readable.count(a)) << "acknowledged frame " << a << " lost";
        next = seen.back() + 1;
    }
    // The last writer repairs what the kill left and appends once more; the
    // file is then whole chunk by chunk.
    {
        CStorage w(1, hour, root, true);
        AppendFrames(w, hour, next, 1, SizeOf(next));
    }
    EXPECT_EQ(BrokenChunk(path), "");
    CStorage r(path);
    EXPECT_FALSE(r.IsRecovered());
    EXPECT_EQ(Readable(path).back(), next);
}
