#pragma once
// Pictures of a video file as 320 x 240 YUY2, one after the other: the
// sample video that the recorder's simulated device and the simulated
// card's cameras both play.

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {

struct VideoFrames {
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;  // 153,600

    std::vector<uint8_t> bytes;
    int count = 0;
    const uint8_t* Frame(int i) const { return bytes.data() + size_t(i) * kFrameBytes; }
};

// Decodes the first video stream of `path`, at most `maxFrames` pictures.
// A missing file or stream gives no frames (and a message in `error`); a
// damaged file gives the pictures decoded before the damage.
VideoFrames LoadVideoFrames(const std::string& path, int maxFrames, std::string* error = nullptr,
                            std::stop_token stop = {});

}  // namespace platform
