/*
 * Keeps one temporary folder per process for the targets' files, and lets input that has run out
 * read as zeros, so a target can take values from input of any length.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"

namespace fuzz {

std::string PrivatePath(const std::string& name) {
    static const auto dir = std::make_unique<platform::test::TempDir>("kx_fuzz");
    return (dir->path() / name).string();
}

std::time_t RecordingHour() {
    platform::SystemTime st;
    st.year = 2024;
    st.month = 5;
    st.day = 6;
    st.hour = 10;
    return platform::Clock::fromLocal(st);
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

uint8_t Input::Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
}

uint32_t Input::Word() {
    uint32_t v = 0;
    // Lowest byte first: with only 0x34 and 0x12 left the result is 0x1234, the missing upper
    // bytes reading as 0.
    for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
    return v;
}

}  // namespace fuzz
