// The local message frames: any bytes, delivered in pieces of any size, cut
// into frames or refused as malformed; every frame cut encodes back to the
// bytes it came from.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/ipc/ipc_frame.h"

using platform::ipc::Frame;
using platform::ipc::FrameReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const size_t piece = 1 + in.Byte() % 64;
    FrameReader reader;
    size_t at = 0;
    const uint8_t* bytes = in.data();
    const size_t n = in.size();
    Frame f;
    std::vector<uint8_t> seen;  // the bytes of the frames cut so far
    while (at < n) {
        const size_t take = std::min(piece, n - at);
        reader.append(bytes + at, take);
        at += take;
        for (;;) {
            const auto r = reader.next(f);
            if (r == FrameReader::Result::NeedMore) break;
            if (r == FrameReader::Result::Malformed) return 0;
            const auto again = platform::ipc::encodeFrame(f);
            seen.insert(seen.end(), again.begin(), again.end());
            if (seen.size() > n || std::memcmp(seen.data(), bytes, seen.size()) != 0) {
                std::fprintf(stderr, "a frame does not encode back to its bytes\n");
                std::abort();
            }
            // Only a copy data frame may carry a message whose lParam the
            // receiver reads as a pointer (replies name it back, hellos ignore it).
            if (platform::ipc::pointerMessage(f.msg) &&
                (f.kind == platform::ipc::FrameKind::Post || f.kind == platform::ipc::FrameKind::Send)) {
                std::fprintf(stderr, "a pointer message passed as a plain frame\n");
                std::abort();
            }
        }
    }
    return 0;
}
