// The owner of the running channels: recorder threads named, joined on
// stop, and a channel kept, not freed, while its thread is stuck in a write.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "channel_test_env.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/channel_set.h"
#include "recorder/core/frame_buffer.h"
#include "shared/storage/storage_file.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous: a loaded machine still gets there long before.
constexpr auto kPatience = 60s;

std::set<std::string> ThreadNames() {
    std::set<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    return names;
}

template <class F>
bool WaitFor(F done) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A disk that does not answer: every write to a recording file waits until
// the test lets it go.
class StuckDisk : public IStorageWriteHook {
public:
    StuckDisk() { CStorageFile::SetWriteHookForTesting(this); }
    ~StuckDisk() override {
        Release();
        CStorageFile::SetWriteHookForTesting(nullptr);
    }
    void BeforeWrite(const std::string&) override {
        std::unique_lock<std::mutex> g(lock_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(g, [this] { return released_; });
        --waiting_;
    }
    bool WaitForWriter() {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, kPatience, [this] { return waiting_ > 0; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(lock_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool released_ = false;
};

}  // namespace

class ChannelSetTest : public ChannelTestBase {
protected:
    void SetUp() override {
        ChannelTestBase::SetUp();
        for (uint32_t n : {3u, 7u}) {
            caps_.push_back(std::make_unique<CCaptureChannel>(n));
            ASSERT_EQ(caps_.back()->SetFormat(320, 240, kPixelYUY2), 0);
        }
    }
    void TearDown() override {
        set_.reset();
        caps_.clear();
        ChannelTestBase::TearDown();
    }
    // A channel that records every frame it is given.
    VideoChannel* AddRecording(CCaptureChannel& cap) {
        VideoChannel* ch = set_->Add(&cap);
        EXPECT_NE(ch, nullptr);
        EXPECT_TRUE(ch->Recording().RecordingEncoder().Acquire(platform::MakeFourCC("MP42"), 320, 240,
                                                               kFourCC_YUY2, 70));
        EXPECT_TRUE(ch->Recording().NetworkEncoder().Acquire(platform::MakeFourCC("MJPG"), 320, 240,
                                                             kFourCC_YUY2, 70));
        ch->SetRecordMode(VideoChannel::kRecordAlways);
        CFrameBuffer* f = nullptr;
        EXPECT_EQ(cap.pool.AllocFrame(&f), CFramePool::kOk);
        f->header = cap.format;
        f->time = platform::clock().localNow();
        std::fill(f->data, f->data + f->header.sizeImage, uint8_t(0x80));
        EXPECT_TRUE(ch->AddFrame(f));
        return ch;
    }

    std::vector<std::unique_ptr<CCaptureChannel>> caps_;
    std::unique_ptr<ChannelSet> set_ = std::make_unique<ChannelSet>();
};

TEST_F(ChannelSetTest, ChannelsArePublishedByNumberAndRecorderThreadsNamedAndJoined) {
    VideoChannel* a = set_->Add(caps_[0].get());
    VideoChannel* b = set_->Add(caps_[1].get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(set_->Add(caps_[0].get()), nullptr);  // the number is taken
    EXPECT_EQ(g_channels[3], a);
    EXPECT_EQ(g_channels[7], b);
    set_->StartRecorders(kMaxChannels);
    a->Start();  // the pump
    ASSERT_TRUE(WaitFor([] {
        const auto names = ThreadNames();
        return names.count("kx-rec-03") && names.count("kx-rec-07") && names.count("kx-pump-03") &&
               g_recorderThreads.load() == 2;
    }));
    EXPECT_TRUE(set_->Stop());
    EXPECT_EQ(g_recorderThreads.load(), 0);
    EXPECT_EQ(g_channels[3], nullptr);
    EXPECT_EQ(g_channels[7], nullptr);
    EXPECT_EQ(set_->Size(), 0);
    EXPECT_FALSE(caps_[0]->HasFrameHandler());
    const auto names = ThreadNames();
    EXPECT_FALSE(names.count("kx-rec-03") || names.count("kx-pump-03"));
}

// The stop does not wait for a write that does not return, and frees
// nothing the writing thread can reach; once the write returns, the thread
// ends, is joined and its channel freed (the address sanitizer build sees
// any use of freed memory on the way).
TEST_F(ChannelSetTest, StopWhileAWriteIsStuckKeepsTheChannelUntilItsThreadEnds) {
    StuckDisk disk;
    VideoChannel* stuck = AddRecording(*caps_[0]);
    set_->StartRecorders(kMaxChannels);
    ASSERT_TRUE(disk.WaitForWriter());

    // Asked of the channel meanwhile, none of this waits for the disk.
    stuck->SetRecording(false);
    stuck->ReleaseFrames();
    stuck->ResetStoragePath();
    EXPECT_FALSE(set_->Stop(50ms));
    EXPECT_EQ(set_->Kept(), 1);
    EXPECT_EQ(g_channels[3], nullptr);
    EXPECT_EQ(g_recorderThreads.load(), 1);
    EXPECT_EQ(caps_[0]->HasFrameHandler(), false);
    EXPECT_FALSE(set_->Reap());  // still in the write

    disk.Release();
    EXPECT_TRUE(set_->Reap(kPatience));
    EXPECT_EQ(set_->Kept(), 0);
    EXPECT_EQ(g_recorderThreads.load(), 0);
    // The thread finished its work: the hour file exists and was closed.
    bool found = false;
    for (const auto& e : fs::recursive_directory_iterator(saveRoot_))
        found = found || e.path().extension() == ".qmr";
    EXPECT_TRUE(found);
}
