#pragma once
// Recordings for the players' tests (the viewer's and the remote client's), made with the project's own encoder
// (the codec library) and writer (CStorage): pictures that differ per
// camera and frame, hour files under one or more save paths, audio blocks
// as WAVE images. Every written frame is kept with its time, so a test can
// say which frame is due at a clock and decode it on its own.

#include "platform/audio/wave_file.h"
#include "shared/storage/storage.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <ostream>
#include <type_traits>
#include <string>
#include <vector>

namespace pbtest {

// A frame's or block's time: seconds since the epoch and milliseconds. It
// turns into any time value built from (seconds, milliseconds), so each
// program's tests compare it with their own.
struct FixtureTime {
    int64_t seconds = 0;
    int32_t ms = 0;
    template <class T>
        requires(std::is_class_v<T> && std::is_constructible_v<T, int64_t, int32_t>)
    operator T() const {
        return T(seconds, ms);
    }
    int64_t TotalMs() const { return seconds * 1000 + ms; }
    friend std::ostream& operator<<(std::ostream& o, const FixtureTime& t) {
        return o << t.seconds << "." << t.ms;
    }
    static FixtureTime At(std::time_t start, int64_t offsetMs) {
        const int64_t t = int64_t(start) * 1000 + offsetMs;
        return {t / 1000, int32_t(t % 1000)};
    }
};

std::time_t LocalTime(int y, int mo, int d, int h, int mi = 0, int s = 0);

struct WrittenFrame {
    FixtureTime time;
    bool key = false;
    uint32_t fourcc = 0;
    int width = 320;
    std::vector<uint8_t> bytes;
};

struct WrittenBlock {
    FixtureTime time;
    std::vector<uint8_t> wave;  // the WAVE image as stored
};

class RecordingWriter {
public:
    // `count` frames of the camera from `start` (+ startMs) every
    // `intervalMs`, a key frame every `keyEvery` frames (JPEG kinds: every
    // frame), into the hour files below root.
    void Video(const std::string& root, int camera, uint32_t fourcc, std::time_t start, int startMs, int count,
               int intervalMs, int keyEvery = 8, int width = 320, const std::string& names = "");
    // `count` audio blocks of `blockMs` from `start`, 22,050 Hz 16-bit mono.
    void Audio(const std::string& root, std::time_t start, int count, int blockMs);

    std::map<int, std::vector<WrittenFrame>> frames;  // by camera, in time order
    std::vector<WrittenBlock> blocks;
};

// The picture the codec library's decoder makes of a camera's frame, decoded
// by libavcodec alone (MP42 to RGB555 bottom-up, MJPG to YUY2, 201 to BGR24
// bottom-up), for every frame in `frames` (same order).
std::vector<std::vector<uint8_t>> ReferencePictures(const std::vector<WrittenFrame>& frames);

}  // namespace pbtest
