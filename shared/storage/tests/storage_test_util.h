#pragma once
// Fixtures for the recording-file tests: a private folder, times in a fixed
// zone (the tests run with TZ=UTC), and writers of frames with chosen stamps.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "shared/storage/storage.h"

namespace storage_test {

std::time_t LocalTime(int y, int mo, int d, int h, int mi = 0, int s = 0);
std::vector<uint8_t> FrameBytes(int index, size_t size);
std::vector<uint8_t> Slurp(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Walks an hour file chunk by chunk from the header as an independent reader
// of the format would: every chunk names its own position and ends where
// the next begins or the file ends. "" when whole, else what is wrong.
std::string BrokenChunk(const std::string& path);

// Stamp of the i-th frame when frames are 100 ms apart from minute 0.
HourStamp StampOf(int i);

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Appends `count` frames of camera `channel` into the hour of `hour`,
    // frame i stamped StampOf(i); the first and every 10th frame are key frames.
    void AppendFrames(CStorage& s, std::time_t hour, int first, int count, size_t size = 64);
    std::string HourPath(int channel, std::time_t hour) const;

    platform::test::TempDir tmp{"kx_storage"};
    std::filesystem::path dir = tmp.path();
    std::string root;  // recording root inside the private folder
};

}  // namespace storage_test
