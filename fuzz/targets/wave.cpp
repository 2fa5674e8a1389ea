// The WAVE reader: any bytes are a sound or refused; the samples it finds
// lie inside the image, and written out again they read back the same.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/audio/wave_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::WaveView view;
    std::string error;
    if (!platform::parseWave(data, size, view, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (view.size && (view.data < data || view.data + view.size > data + size)) std::abort();
    const auto image = platform::makeWave(view.format, view.data, view.size);
    platform::WaveView back;
    if (!image.empty() && (!platform::parseWave(image.data(), image.size(), back) || !(back.format == view.format) ||
                           back.size != view.size || (view.size && std::memcmp(back.data, view.data, view.size))))
        std::abort();
    return 0;
}
