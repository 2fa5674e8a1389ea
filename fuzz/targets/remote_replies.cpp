// The remote client's control replies: any bytes from a recorder, delivered
// in pieces of any size, reassembled and handled; nothing is read past a
// packet, the lists stay parallel and the relay durations follow the relays.
#include <cstdio>
#include <cstdlib>

#include "client/core/control_socket.h"
#include "fuzz/fuzz_support.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool env = [] {
        setenv("KX_APPDIR", (fuzz::PrivatePath("client") + "/").c_str(), 1);
        setenv("KX_REGISTRY_FILE", fuzz::PrivatePath("registry.dat").c_str(), 1);
        return true;
    }();
    static int argc = 1;
    static char name[] = "fuzz_remote_replies";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)env;
    (void)app;
    fuzz::Input in(data, size);
    const size_t piece = 1 + in.Byte() % 64;
    fl::CControlSocket s;
    for (size_t at = 0; at < in.size(); at += piece) {
        const size_t take = std::min(piece, in.size() - at);
        s.SplitPackets({in.data() + at, take});
    }
    if (s.cameraIds.size() != s.cameraNames.size() || s.alarmIds.size() != s.alarmStates.size() ||
        s.alarmIds.size() != s.alarmNames.size() || s.sensorIds.size() != s.sensorStates.size() ||
        s.relayIds.size() != s.relayNames.size() || s.relayPulse.size() != s.relayIds.size() ||
        s.intervalCount == 0) {
        std::fprintf(stderr, "the reply lists do not stay parallel\n");
        std::abort();
    }
    return 0;
}
