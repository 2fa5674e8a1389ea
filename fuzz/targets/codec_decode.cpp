// The codec library's exports: any bytes handed to every decoder it offers,
// for a picture size and raw format taken from the input.
#include <cstdlib>
#include <vector>

#include "codec/pictran.h"
#include "fuzz/fuzz_support.h"

namespace {

// collect gets a name and an int but no list to fill, so it reaches the vector through this
// pointer, which must be set before PIQ_EnumCodec runs.
std::vector<std::string>* g_names;

int collect(const char* name, int) {
    g_names->push_back(name);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once, on the first input; the library must be initialised before its codecs are
    // listed.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        if (PIQ_CodecInit() != PIQ_OK) std::abort();
        g_names = &n;
        PIQ_EnumCodec(collect, 0);
        return n;
    }();
    static const uint32_t raws[] = {0x32595559 /* YUY2 */, 0x33424752 /* RGB3 */, 0x39555659 /* YVU9 */,
                                    0x32424752 /* RGB2 */, 0x30323449 /* I420 */};
    // An empty list would make the modulo below divide by zero.
    if (names.empty()) return 0;
    fuzz::Input in(data, size);
    const std::string& name = names[in.Byte() % names.size()];
    CodecHandle* h = PIQ_AcquireCodec(name.c_str(), PIQ_MODE_DECODE);
    if (!h) return 0;
    CodecParams p{};
    p.size = sizeof p;
    PIQ_GetParam(h, &p);
    p.rawFormat = raws[in.Byte() % 5];
    // Multiples of 8, up to 384 by 288: a byte of 50 gives 50 % 48 = 2, so a width of 24.
    p.width = 8 * (1 + in.Byte() % 48);
    p.height = 8 * (1 + in.Byte() % 36);
    // The second PIQ_GetParam fetches the rawSize that sizes the buffer; above 8 MiB nothing is
    // allocated or decoded.
    if (PIQ_SetParam(h, &p) == PIQ_OK && PIQ_GetParam(h, &p) == PIQ_OK && p.rawSize <= (8u << 20) &&
        PIQ_DecodeStart(h) == PIQ_OK) {
        std::vector<uint8_t> raw(p.rawSize + 16);
        int bytes = int(in.size());
        int flags = 0;
        PIQ_DecodeFrame(h, raw.data(), in.data(), &bytes, &flags);
        PIQ_DecodeEnd(h);
    }
    PIQ_ReleaseCodec(h);
    return 0;
}
