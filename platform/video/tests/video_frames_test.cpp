/*
 * Writes a 60-picture sample AVI, derives damaged files from it, and checks how many pictures the
 * loader returns from each.
 */
#include "platform/video/video_frames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/temp_dir.h"
#include "tools/samplevideo/sample_video.h"

namespace {

class TempDir {
public:
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

private:
    platform::test::TempDir dir_{"kx_videoframes"};
};

}  // namespace

TEST(VideoFrames, BadOrCutVideoFilesLoadWhatTheyCan) {
    TempDir dir;
    const std::string good = dir.File("numbered.avi");
    ASSERT_EQ(samplevideo::WriteNumberedAvi(good, 60), "");
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Contains no container structure at all, so the load must give no pictures and a message.
    std::ofstream(dir.File("garbage.avi"), std::ios::binary) << std::string(5000, '\x5a');
    // Half the bytes keep the start of the file, so some pictures must load but not all 60.
    std::ofstream(dir.File("cut.avi"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);

    std::string error;
    platform::VideoFrames none = platform::LoadVideoFrames(dir.File("garbage.avi"), 240, &error);
    EXPECT_EQ(none.count, 0);
    EXPECT_FALSE(error.empty());
    platform::VideoFrames cut = platform::LoadVideoFrames(dir.File("cut.avi"), 240);
    EXPECT_GT(cut.count, 0);
    EXPECT_LT(cut.count, 60);
    // The byte count must agree with count, so no partly filled picture is left at the end.
    EXPECT_EQ(cut.bytes.size(), size_t(cut.count) * platform::VideoFrames::kFrameBytes);
    EXPECT_EQ(platform::LoadVideoFrames(good, 25).count, 25) << "at most the frames asked for";
}
