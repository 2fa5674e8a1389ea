// The remote client's live-video receiver: any datagram from a recorder's
// address, matched to a display slot, recorded and shown; damaged ones are
// dropped whole and a frame handed on never passes the datagram.
#include <cstdio>
#include <cstdlib>

#include "client/core/client_panel.h"
#include "client/core/video_datagram_socket.h"
#include "fuzz/fuzz_support.h"
#include "shared/storage/storage.h"

namespace {

struct View : fl::ILiveFrameSink {
    size_t size = 0;
    void ShowShortFrame(int, std::span<const uint8_t> d) override { Check(d.size()); }
    void ShowFullFrame(int, std::span<const uint8_t> d, uint32_t) override { Check(d.size()); }
    void Check(size_t n) {
        if (n > size) {
            std::fprintf(stderr, "a frame passes its datagram\n");
            std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fl::QuietPanel panel;
    static const std::string root = fuzz::PrivatePath("live");
    fl::SetControlPanel(&panel);
    std::vector<fl::DisplaySlot> displays(17);
    std::vector<fl::CCameraSetup> setups(16);
    std::vector<std::unique_ptr<CStorage>> recorders;
    for (int i = 0; i < 17; ++i) {
        recorders.push_back(std::make_unique<CStorage>());
        recorders.back()->Init(i + 1, 0, root, true);
    }
    // Slots 0, 1 and 16 take cameras 0..2 of the sender.
    for (size_t s : {0u, 1u, 16u}) {
        displays[s].senderAddress = "10.0.0.5";
        displays[s].camera = uint16_t(s % 3);
        if (s < setups.size()) setups[s] = {"", 0, uint16_t(s % 3), 1, 1, 0, 0, {}};
    }
    std::atomic<bool> saving{false};
    View view;
    view.size = size;
    fl::CVideoDatagramSocket sock({&displays, &setups, &recorders, &saving, &view});
    sock.HandleDatagram({data, size}, "10.0.0.5");
    fl::SetControlPanel(nullptr);
    return 0;
}
