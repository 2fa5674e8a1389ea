// The bitmap loader and the constructor that adopts header bytes: any bytes
// are a picture or refused; a picture saved again loads back the same.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "shared/image/dib_image.h"
#include "shared/image/image_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        SetImageLog([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        CDibImage img;
        DibError error;
        if (img.LoadFile(in, &error)) {
            std::ostringstream out;
            if (!img.SaveFile(out)) std::abort();
            std::istringstream back(out.str());
            CDibImage again;
            if (!again.LoadFile(back) || again.ImageSize() != img.ImageSize() ||
                std::memcmp(again.Bits(), img.Bits(), img.ImageSize()) != 0)
                std::abort();
        }
    }
    fuzz::Input in(data, size);
    const size_t wanted = in.Byte() * 4u;
    const size_t headerBytes = std::min(wanted, in.size());
    std::vector<uint8_t> header(in.data(), in.data() + headerBytes);
    std::vector<uint8_t> rows(in.data() + headerBytes, in.data() + in.size());
    CDibImage adopted(std::move(header), std::move(rows));
    return 0;
}
