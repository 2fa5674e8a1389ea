#pragma once
// What the fuzz targets share: a private folder for the files they write,
// removed when the process ends, and a reader of the input's leading bytes.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace fuzz {

// "<private folder>/<name>"; the folder is made once per process.
std::string PrivatePath(const std::string& name);

// The hour the recording-file targets and their seeds use: 2024-05-06
// 10:00 local time; its camera 1 file below a root is
// <root>/Camera1/20240506/2024050610_01.qmr.
std::time_t RecordingHour();

// Writes bytes to path (replacing it); aborts when it cannot.
void WriteFile(const std::string& path, const uint8_t* data, size_t size);

// Takes leading bytes of the input as small numbers.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The next byte (0 when none is left).
    uint8_t Byte();
    uint32_t Word();
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
