/*
 * Moves the capture input from port to port, frame by frame, and tags each frame with the port it
 * came from. LoadSwitchTable only stages a table under the lock; OnFrameSwitchPort takes it in
 * through ApplyPortSettings, reads back the port in use, judges whether the picture has settled
 * and then switches. The next port comes from a user sequence or, when seqPos is 255, from the
 * port mask. With sixteen ports the choice goes out on GPIO lines, otherwise through two mux bits.
 * The steps share x.sw, and tag[0] must be set before a switch function runs.
 */
#include "driver/switching.h"

#include <cstring>

#include "platform/bytes/little_endian.h"

namespace sentrel {

namespace {

// Bits 0, 1, 17 and 23 carry the port number; kPatternKeep is the complement, for the lines that
// must not change.
constexpr uint32_t kPatternMask = 0x820003;
constexpr uint32_t kPatternKeep = 0xFF7DFFFC;

// Performance time counts in 100 ns, so 1000 of them make a tenth of a millisecond.
int64_t NowTenthMs(DeviceExtension& x) { return x.k->ReadPerfTime() / 1000; }

// Derives both values from the mask, so it must run again when the mask or port count changes. An
// empty mask gives 0 for both.
void Recount(Switching& s) {
    s.enabledCount = 0;
    s.lowestPort = 0;
    bool found = false;
    for (int p = 0; p < s.t.portCount && p < 16; ++p)
        if (s.t.mask >> p & 1) {
            ++s.enabledCount;
            if (!found) s.lowestPort = p, found = true;
        }
}

bool UserSequence(const Switching& s) { return s.t.seqPos != 255; }

// Moves a single bit up from the current port until it meets the mask. With mask 0x05, port 0
// leads to 2; from 2 the candidate 8 exceeds the mask, so the walk restarts at port 0.
int NextPortFromMask(Switching& s) {
    uint32_t candidate = 1u << (s.t.currentPort + 1);
    const uint32_t mask = s.t.mask & 0xFF;
    if (candidate > mask) candidate = 1;
    while (candidate < 0x10 && !(candidate & mask)) candidate <<= 1;
    const int port = candidate == 0x08 ? 3 : candidate == 0x04 ? 2 : candidate == 0x02 ? 1 : 0;
    s.t.currentPort = port;
    return port;
}

// Looks once through the 30 entries from seqPos, passing over disabled ports and values above 15,
// and leaves seqPos behind the hit. If entry 28 is 255 and entry 29 names enabled port 2, a seqPos
// of 28 yields port 2 and wraps to 0. Without a hit the port stays and seqPos moves one step.
int NextPortFromSequence(Switching& s, bool sixteen) {
    const uint32_t mask = sixteen ? s.t.mask : (s.t.mask & 0xFF);
    for (int i = 0; i < 30; ++i) {
        const int at = (s.t.seqPos + i) % 30;
        const int port = s.t.active[at];
        if (port < 16 && (mask >> port & 1)) {
            s.t.currentPort = port;
            s.t.seqPos = uint8_t((s.t.seqPos + i + 1) % 30);
            return port;
        }
    }
    s.t.seqPos = uint8_t((s.t.seqPos + 1) % 30);
    return s.t.currentPort;
}

void SelectPort16(DeviceExtension& x, int port) {
    CGpioPort& g = x.gpio;
    // The port lines must be outputs for the pattern written next to take effect.
    g.outputEnable.Write(int32_t(uint32_t(g.outputEnable.Read()) | kPatternMask));
    g.data.Write(int32_t((uint32_t(g.data.Read()) & kPatternKeep) | PortPattern(port)));
}

void SwitchPort4(DeviceExtension& x, uint32_t iform) {
    Switching& s = x.sw;
    const int from = s.tag[0] & 0x0F;
    // The search starts from the port read back for this frame, not from the remembered one.
    s.t.currentPort = from;
    const int next = UserSequence(s) ? NextPortFromSequence(s, false) : NextPortFromMask(s);
    // Bits 5 and 6 select the port and the rest of the register is kept.
    if (next != from) x.window.Write(0x04, 1, (iform & ~0x60u) | MuxCode(next));
}

void SwitchPort16(DeviceExtension& x) {
    Switching& s = x.sw;
    const int from = s.tag[0] & 0x0F;
    int next = from;
    if (UserSequence(s)) {
        s.t.currentPort = from;
        next = NextPortFromSequence(s, true);
    } else {
        // Step 16 comes back to the port itself, so a lone enabled port is kept. From 14, with
        // ports 2 and 14 enabled, the search passes 15, 0 and 1 and stops at 2.
        for (int i = 1; i <= 16; ++i) {
            const int p = (from + i) % 16;
            if (s.t.mask >> p & 1) {
                next = p;
                break;
            }
        }
        s.t.currentPort = next;
    }
    if (next != from) SelectPort16(x, next);
}

// Returns 1 when the switch may go ahead, else 0 with 0x20 set in tag[2]. A pending8 of 3 or more
// skips the tests, which bounds the wait.
int CheckSettleTime(DeviceExtension& x, int port) {
    Switching& s = x.sw;
    if (s.pending8 >= 3) return 1;
    s.tag[3] = 0;
    const bool pal = x.window.Read(0x00, 1) & 0x10;
    // In 100 ns units, so 18.9 or 15.75 ms. The quotient below counts whole fields: 150000 /
    // 157500 gives 0, which is refused.
    const int64_t field = pal ? 189000 : 157500;
    const int64_t f = (s.lastProgramEnd - s.lastVsync) / field;
    const int64_t t = s.t.ports[size_t(port)].switchTime;
    // Counts fields since this port's stamp. Without a stamp it stays 0, which passes as even.
    if (t) s.tag[3] = uint8_t((NowTenthMs(x) - t) / (pal ? 197 : 164));
    if (f == 0) {
        s.tag[2] |= 0x20;
        return 0;
    }
    if ((s.tag[3] & 1) == 0) return 1;
    // An odd count is refused at the lowest port, in a user sequence or with more than four ports;
    // elsewhere it passes.
    if (s.t.currentPort == s.lowestPort || UserSequence(s) || s.countLastSeen > 4) {
        s.tag[2] |= 0x20;
        return 0;
    }
    return 1;
}

void SkipUnsettledField(DeviceExtension& x, int port) {
    Switching& s = x.sw;
    PortEntry& e = s.t.ports[size_t(port)];
    if (s.t.mask == (1u << port) || e.switchTime == 0) return;
    const bool pal = x.window.Read(0x00, 1) & 0x10;
    const int64_t w = pal ? 199 : 166;
    const int64_t n = (NowTenthMs(x) - e.switchTime) / w;
    if (n & 1) return;
    s.tag[2] |= 0x20;
    // Moving the stamp on by one field makes the count odd: 340 tenths at 166 give 2, and the 174
    // left give 1. The 0x20 mark stays in tag[2] for completion state 2, where it blocks the
    // switch.
    e.switchTime += w;
}

void PatchFieldSync(DeviceExtension& x) {
    Switching& s = x.sw;
    (void)x.window.Read(0x00, 1);
    if (s.completionState != 0 || UserSequence(s) || s.countLastSeen > 4) return;
    if (s.t.currentPort == s.lowestPort) {
        // An odd number of vsyncs since the last reset of the count swaps the order of the two
        // field codes.
        if (s.vsyncCount & 1) s.parity ^= 1;
        s.vsyncCount = 0;
    }
    if (!x.common) return;
    uint32_t w[4];
    uint32_t* p = w;
    // Parity decides which end code comes first. Two syncs of two words each fill w exactly.
    const uint32_t first = s.parity ? risc::kCodeEnd1 : risc::kCodeEnd2, second = s.parity ? risc::kCodeEnd2 : risc::kCodeEnd1;
    p = EncodeInstruction(p, risc::kSync, first, 0, 0, 0, 0, 0, true, true, false, risc::kResync);
    EncodeInstruction(p, risc::kSync, second, 0, 0, 0, 0, 0, true, true, false, risc::kResync);
    kernel::PhysicalMemory::StoreWords(x.common, w, 4);
}

}  // namespace

// Port 13, binary 1101, gives 0x820001: the low two bits stay in place, bit 2 goes to 17 and bit 3
// to 23.
uint32_t PortPattern(int port) {
    return uint32_t(port & 3) | uint32_t(port >> 2 & 1) << 17 | uint32_t(port >> 3 & 1) << 23;
}

uint32_t MuxCode(int port) {
    static constexpr uint32_t kCodes[4] = {0x40, 0x60, 0x20, 0x00};
    return kCodes[port & 3];
}

// Inverse of MuxCode. With the other bits masked off, the default case is 0x00, port 3.
int PortFromMuxCode(uint32_t iform) {
    switch (iform & 0x60) {
    case 0x40:
        return 0;
    case 0x60:
        return 1;
    case 0x20:
        return 2;
    default:
        return 3;
    }
}

bool SixteenPorts(DeviceExtension& x) { return x.sw.t.portCount == 16; }

void ResetSwitching(DeviceExtension& x) {
    Switching& s = x.sw;
    // A loaded table survives the reset; otherwise port 0 alone is enabled.
    if (!s.t.loaded) {
        s.t.portCount = 1;
        s.t.currentPort = 0;
        s.t.mask = 1;
        for (PortEntry& e : s.t.ports) e = PortEntry{};
    }
    s.completionState = 0;
    s.tag[2] = 0;
    s.parity = 1;
    s.vsyncCount = 0;
    Recount(s);
    // Zero differs from the count of a non-empty mask, so the next pass that reaches the end of
    // OnFrameSwitchPort returns 1.
    s.countLastSeen = 0;
}

// A short table or one with more than 16 ports returns 0 and changes nothing. The rest is built in
// a copy, so the table in force stays untouched until a frame takes the new one in.
int LoadSwitchTable(DeviceExtension& x, const uint8_t* t, size_t size) {
    if (size < kSwitchTableBytes || t[0] > 16) return 0;
    std::lock_guard g(x.dpcLock.Native());
    // Staged from the table in force (or the one already waiting).
    SwitchTableState next = x.sw.pendingValid ? x.sw.pending : x.sw.t;
    next.portCount = t[0];
    const uint32_t all = next.portCount >= 16 ? 0xFFFF : (1u << next.portCount) - 1;
    // Mask bits beyond the port count are dropped: with 4 ports, 0xF3 becomes 0x03.
    next.mask = platform::le::get16(t + 2) & all;
    for (int p = 0; p < next.portCount; ++p) {
        const uint8_t* e = t + 4 + 24 * p;
        PortEntry& pe = next.ports[size_t(p)];
        pe.brightness = platform::le::get32(e);
        pe.contrast = platform::le::get32(e + 4);
        pe.saturation = platform::le::get32(e + 8);
        pe.hue = platform::le::get32(e + 12);
        pe.sharpness = platform::le::get32(e + 16);
    }
    // A start of 255 means no sequence, so the list staged earlier is left as it was.
    if (t[413] != 255) std::memcpy(next.staged, t + 444, 30);
    next.stagedStart = t[413];
    next.mode = platform::le::get32(t + 476);
    next.newTable = true;
    next.loaded = next.portCount == 4 || next.portCount == 16;
    x.sw.pending = next;
    x.sw.pendingValid = true;
    return 1;
}

void ApplyPortSettings(DeviceExtension& x) {
    Switching& s = x.sw;
    if (s.pendingValid) {
        // The staged table is swapped in whole; the driver's own fields stay.
        const int current = s.t.currentPort;
        const uint8_t pos = s.t.seqPos;
        uint8_t active[30];
        std::memcpy(active, s.t.active, 30);
        uint32_t written[5];
        std::memcpy(written, s.t.written, sizeof written);
        std::array<int64_t, 16> times;
        for (int p = 0; p < 16; ++p) times[size_t(p)] = s.t.ports[size_t(p)].switchTime;
        s.t = s.pending;
        s.t.currentPort = current;
        s.t.seqPos = pos;
        // The running sequence must outlive the swap, as the staged one replaces it only at the
        // end of this function.
        std::memcpy(s.t.active, active, 30);
        std::memcpy(s.t.written, written, sizeof written);
        for (int p = 0; p < 16; ++p) s.t.ports[size_t(p)].switchTime = times[size_t(p)];
        s.pendingValid = false;
        Recount(s);
    }
    const PortEntry& e = s.t.ports[size_t(s.t.currentPort & 15)];
    // Hue stands before saturation here but after it in written, so indexes 2 and 3 cross below.
    // Values equal to the last ones written are not sent to the decoder again.
    const uint32_t want[5] = {e.brightness, e.contrast, e.hue, e.saturation, e.sharpness};
    uint32_t* last = s.t.written;
    if (want[0] != last[0]) x.decoder.SetBrightness(int(want[0])), last[0] = want[0];
    if (want[1] != last[1]) x.decoder.SetContrast(int(want[1])), last[1] = want[1];
    if (want[2] != last[3]) x.decoder.SetHue(int(want[2])), last[3] = want[2];
    if (want[3] != last[2]) x.decoder.SetSaturation(int(want[3])), last[2] = want[3];
    if (want[4] != last[4]) x.decoder.SetSharpness(int(want[4])), last[4] = want[4];
    if (s.t.newTable) {
        if (s.t.stagedStart != 255) std::memcpy(s.t.active, s.t.staged, 30);
        // A start of 255 turns the user sequence off, and the mask decides from then on.
        s.t.seqPos = s.t.stagedStart;
        s.t.newTable = false;
    }
}

int OnFrameSwitchPort(DeviceExtension& x, FrameRequest* buffer) {
    Switching& s = x.sw;
    // A staged table takes effect at this frame.
    if (s.pendingValid) ApplyPortSettings(x);
    if (s.t.mask == 0) {
        // No switching; the frame is still tagged with the port it is on.
        const uint32_t status = x.window.Read(0x00, 1);
        const int port = SixteenPorts(x) ? [&] {
            const uint32_t bits = uint32_t(x.gpio.data.Read()) & kPatternMask;
            for (int p = 0; p < 16; ++p)
                if (PortPattern(p) == bits) return p;
            return 0;
        }()
                                         : PortFromMuxCode(x.window.Read(0x04, 1));
        s.tag[0] = uint8_t((status & 0xC0) | uint32_t(port));
        s.tag[1] = s.errorAcc;
        s.errorAcc = 0;
        s.tag[2] = uint8_t(s.savedStatus >> 24 & 1);
        return s.completionState == 2;
    }
    if (!buffer) {
        --s.pending8;
        return 0;
    }
    const uint32_t status = x.window.Read(0x00, 1);
    const uint32_t iform = x.window.Read(0x04, 1);
    int port = 0;
    if (SixteenPorts(x)) {
        const uint32_t bits = uint32_t(x.gpio.data.Read()) & kPatternMask;
        // The four bits have 16 combinations, one for each port, so exactly one port matches.
        for (int p = 0; p < 16; ++p)
            if (PortPattern(p) == bits) port = p;
    } else {
        port = PortFromMuxCode(iform);
    }
    s.tag[0] = uint8_t((status & 0xC0) | uint32_t(port));
    // States 0 and 1 start fresh tags; in the others, earlier marks stay and errors add up.
    if (s.completionState == 0 || s.completionState == 1) {
        s.tag[1] = s.errorAcc;
        s.tag[2] = uint8_t(s.savedStatus >> 24 & 1);
    } else {
        s.tag[1] |= s.errorAcc;
    }
    // State 1 only tags and marks the frame; the switch decision is left to a later call.
    if (s.completionState == 1) {
        s.errorAcc = 0;
        SkipUnsettledField(x, port);
        return 0;
    }
    int result = 0;
    // With this port alone enabled there is nothing to settle or to switch to.
    if (s.t.mask == (1u << port)) {
        s.errorAcc = 0;
        s.pending8 = 0;
    } else {
        result = s.completionState == 0 ? CheckSettleTime(x, port) : (s.tag[2] & 0xF0) == 0;
        s.errorAcc = 0;
        if (result) {
            const uint8_t p = s.pending8;
            s.pending8 = 0;
            // The sequence names the same port again, so staying on it uses up that entry and no
            // switch follows.
            if (UserSequence(s) && s.t.active[s.t.seqPos % 30] == port) {
                s.t.seqPos = uint8_t((s.t.seqPos + 1) % 30);
                result = 0;
            }
            if (result) {
                PatchFieldSync(x);
                PortEntry& e = s.t.ports[size_t(port)];
                e.switchTime = NowTenthMs(x);
                // After more than two pending frames the stamp is set back by one field, 19.9 or
                // 16.6 ms.
                if (s.completionState != 0 && p > 2) e.switchTime -= (status & 0x10) ? 199 : 166;
                if (SixteenPorts(x)) SwitchPort16(x);
                else SwitchPort4(x, iform);
            }
        }
    }
    // Must follow the switch, which has just changed currentPort, so that the settings are those
    // of the next port.
    ApplyPortSettings(x);
    // A changed number of enabled ports makes the result 1 once, whatever the settling test said.
    if (s.enabledCount != s.countLastSeen) {
        s.countLastSeen = s.enabledCount;
        return 1;
    }
    return result;
}

// Writes the layout that LoadSwitchTable reads, so out needs kSwitchTableBytes bytes. The sequence
// written is the staged one, and byte 1, the current port, is ignored on loading.
void EncodeSwitchTable(const SwitchTableState& t, uint8_t* out) {
    std::memset(out, 0, kSwitchTableBytes);
    out[0] = uint8_t(t.portCount);
    out[1] = uint8_t(t.currentPort);
    platform::le::put16(out + 2, uint16_t(t.mask));
    for (int p = 0; p < 16; ++p) {
        uint8_t* e = out + 4 + 24 * p;
        const PortEntry& pe = t.ports[size_t(p)];
        platform::le::put32(e, pe.brightness);
        platform::le::put32(e + 4, pe.contrast);
        platform::le::put32(e + 8, pe.saturation);
        platform::le::put32(e + 12, pe.hue);
        platform::le::put32(e + 16, pe.sharpness);
    }
    out[413] = t.stagedStart;
    std::memcpy(out + 444, t.staged, 30);
    platform::le::put32(out + 476, t.mode);
}

}  // namespace sentrel
