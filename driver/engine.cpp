// The capture engine: common buffer and slots, chain, engine start and stop,
// the interrupt routine, the DPC and the frame completions; the capture
// objects' scalers.

#include <algorithm>
#include <cstring>

#include "driver/device.h"
#include "driver/switching.h"

namespace sentrel {

using namespace risc;

// ---- queues ----

void RequestQueue::PutTail(FrameRequest* r) {
    // The list is a ring through head_, which stands for both ends, so an empty queue needs no
    // special case: head_.prev is then head_ itself. The lock covers the links and the count
    // together.
    std::lock_guard g(lock_.Native());
    r->prev = head_.prev;
    r->next = &head_;
    head_.prev->next = r;
    head_.prev = r;
    ++count_;
}

// Puts a request in front of those already waiting. Stopping a stream and a damaged two-field
// frame use it, so a buffer taken earlier is filled before later ones and the client's order
// holds.
void RequestQueue::PutHead(FrameRequest* r) {
    std::lock_guard g(lock_.Native());
    r->next = head_.next;
    r->prev = &head_;
    head_.next->prev = r;
    head_.next = r;
    ++count_;
}

// Returns null on an empty queue. The links of the taken request are cleared, since it no longer
// belongs to the ring.
FrameRequest* RequestQueue::TakeHead() {
    std::lock_guard g(lock_.Native());
    if (head_.next == &head_) return nullptr;
    FrameRequest* r = head_.next;
    head_.next = r->next;
    r->next->prev = &head_;
    r->next = r->prev = nullptr;
    --count_;
    return r;
}

// Searches by address, so a request that is not queued, for instance one already moved into a
// slot, gives false and its links are not touched.
bool RequestQueue::Remove(FrameRequest* r) {
    std::lock_guard g(lock_.Native());
    for (FrameRequest* p = head_.next; p != &head_; p = p->next)
        if (p == r) {
            p->prev->next = p->next;
            p->next->prev = p->prev;
            p->next = p->prev = nullptr;
            --count_;
            return true;
        }
    return false;
}

// ---- common buffer and chain ----

namespace {

// Byte offsets of the six slots in the common buffer. The first 16 bytes hold the master program,
// so slot 0 starts at 16. Slots 2 and 5 need 16 bytes each: a two-word sync and a two-word jump.
constexpr uint32_t kSlotArea[6] = {16, 320, 9100, 9116, 9420, 18200};
constexpr uint32_t kSlotBytes[6] = {kVbiListBytes, kVideoListBytes, 16, kVbiListBytes, kVideoListBytes, 16};

uint32_t* At(DeviceExtension& x, uint32_t offset) { return reinterpret_cast<uint32_t*>(x.common + offset); }

void Store(DeviceExtension& x, uint32_t offset, const uint32_t* words, size_t n) {
    kernel::PhysicalMemory::StoreWords(At(x, offset), words, n);
}

// A jump takes two words, 8 bytes. With irq set it also raises the program interrupt that drives
// the completions, so the flag decides which slots are reported.
void WriteJump(DeviceExtension& x, uint32_t offset, uint32_t target, bool irq) {
    uint32_t w[2];
    EncodeInstruction(w, kJump, 0, 0, 0, target, 0, 0, true, true, irq, irq ? kStatusSet : 0);
    Store(x, offset, w, 2);
}

bool VideoTwoSlots(const StreamCapture& c) { return c.kind == kBothFields || c.kind == kFieldPairs; }

// Picks the stream that drives the video slots. Capture is tried before preview, so capture wins
// when both run; -1 means that neither does.
int VideoStream(DeviceExtension& x) {
    for (int s : {kStreamCapture, kStreamPreview})
        if (x.streams[s].capture.state != kReleased && x.streams[s].state == kernel::StreamState::Run) return s;
    return -1;
}

bool VbiRunning(DeviceExtension& x) {
    return x.streams[kStreamVbi].capture.state != kReleased && x.streams[kStreamVbi].state == kernel::StreamState::Run;
}

}  // namespace

void LayoutCommonBuffer(DeviceExtension& x) {
    uint64_t phys = 0;
    x.common = static_cast<uint8_t*>(x.k->CommonBuffer(x.dev, &phys));
    x.commonPhys = uint32_t(phys);
    if (!x.common) return;
    std::memset(x.common, 0, kCommonBufferBytes);
    for (int i = 0; i < 6; ++i) {
        Slot& s = x.slots[i];
        s = Slot{};
        s.area = kSlotArea[i];
        s.areaBytes = kSlotBytes[i];
        s.ownStart = x.commonPhys + s.area;
        s.idleTarget = s.ownStart;
        // The four slots that take field data interrupt at their end. The sync slots 2 and 5 do
        // not, which keeps them out of x.order.
        s.irqAtEnd = i == 0 || i == 1 || i == 3 || i == 4;
    }
    // Slots 2 and 5 wait for the end of a field.
    for (int i : {2, 5}) {
        uint32_t w[2];
        EncodeInstruction(w, kSync, i == 2 ? kCodeEnd1 : kCodeEnd2, 0, 0, 0, 0, 0, false, false, false, kResync);
        Store(x, kSlotArea[i], w, 2);
        // The jump follows the two sync words, hence the 8 bytes. BuildChain writes it once the
        // next slot is known.
        x.slots[i].jumpAt = kSlotArea[i] + 8;
    }
}

// Writes a slot's idle list (wait for the field's data, take nothing) and
// its closing jump.
static void LoadIdle(DeviceExtension& x, int slot) {
    // Needs s.nextTarget to be set, because the closing jump is written here as well. A VBI slot
    // prefers the stream's own idle list and otherwise gets a built one.
    Slot& s = x.slots[slot];
    uint32_t words[2 + 24];
    int n;
    if (slot == 0 || slot == 3) {
        StreamState& v = x.streams[kStreamVbi];
        if (v.vbiIdle && v.vbiIdleWords) {
            std::memcpy(words, v.vbiIdle, size_t(v.vbiIdleWords) * 4);
            n = v.vbiIdleWords;
        } else {
            n = BuildVbiIdle(0, 0, words, 2);
        }
    } else {
        // The sync code has to fit the format of the running stream, planar or packed. With no
        // video stream running the packed code is used.
        const int vs = VideoStream(x);
        const bool planar = vs >= 0 && IsPlanarFourCC(x.streams[vs].capture.format.compression);
        EncodeInstruction(words, kSync, planar ? kCodePlanar : kCodePacked, 0, 0, 0, 0, 0, false, false, false, kResync);
        n = 2;
    }
    Store(x, s.area, words, size_t(n));
    s.jumpAt = s.area + uint32_t(n) * 4;
    WriteJump(x, s.jumpAt, s.nextTarget, s.irqAtEnd);
}

// Copies a buffer's list into the slot and closes it with its jump.
static bool LoadList(DeviceExtension& x, int slot, const uint32_t* list, int words) {
    Slot& s = x.slots[slot];
    // The extra 8 bytes are the closing jump. The test comes before the first store, so a list
    // that is too long leaves the slot as it was and the caller can load the idle list.
    if (uint32_t(words) * 4 + 8 > s.areaBytes) return false;
    Store(x, s.area, list, size_t(words));
    s.jumpAt = s.area + uint32_t(words) * 4;
    WriteJump(x, s.jumpAt, s.nextTarget, s.irqAtEnd);
    return true;
}

// Chooses the active slots, links them into a ring, fills each one and then writes the master
// program. VBI with two-field video gives the chain 0,1,2,3,4,5 and the completion order 0,1,3,4.
// VBI alone gives 0,2,3,5 and 0,3. Single-field video alone gives 4,5 and just 4.
void BuildChain(DeviceExtension& x) {
    if (!x.common) return;
    const int vs = VideoStream(x);
    const bool vbi = VbiRunning(x);
    const bool two = vs >= 0 && VideoTwoSlots(x.streams[vs].capture);
    for (Slot& s : x.slots) s.active = false;
    if (vbi) x.slots[0].active = x.slots[3].active = true;
    if (vs >= 0) {
        x.slots[4].active = true;
        if (two) x.slots[1].active = true;
    }
    const bool any = x.slots[0].active || x.slots[1].active || x.slots[3].active || x.slots[4].active;
    // The sync slots run whenever any data slot does.
    x.slots[2].active = x.slots[5].active = any;
    // Single-field video alone runs over slots 4 and 5.
    int chain[6], n = 0;
    for (int i = 0; i < 6; ++i) {
        if (!x.slots[i].active) continue;
        if (i == 2 && vs >= 0 && !two && !vbi) continue;
        chain[n++] = i;
    }
    x.orderCount = 0;
    for (int i = 0; i < n; ++i) {
        Slot& s = x.slots[chain[i]];
        // The remainder closes the ring: the last slot in the chain jumps back to the first. With
        // the chain 4,5, slot 5 leads to slot 4.
        s.nextTarget = x.slots[chain[(i + 1) % n]].ownStart;
        s.stream = -1;
        if ((chain[i] == 0 || chain[i] == 3) && vbi) s.stream = kStreamVbi;
        if ((chain[i] == 1 || chain[i] == 4) && vs >= 0) s.stream = vs;
        if (s.irqAtEnd) x.order[x.orderCount++] = chain[i];
    }
    // A second pass, because filling a slot writes its jump and so needs the nextTarget found
    // above.
    for (int i = 0; i < n; ++i) {
        Slot& s = x.slots[chain[i]];
        if (chain[i] == 2 || chain[i] == 5) {
            s.jumpAt = s.area + 8;
            WriteJump(x, s.jumpAt, s.nextTarget, false);
        } else if (s.buffer) {
            const FrameRequest* b = s.buffer;
            // Slot 4 takes the buffer's second list if there is one, so both fields of a frame can
            // land in the same buffer. A buffer with one list uses that list in either slot.
            const int list = (chain[i] == 4 && b->lists[1]) ? 1 : 0;
            if (!LoadList(x, chain[i], b->lists[list], b->words[list])) LoadIdle(x, chain[i]);
        } else {
            LoadIdle(x, chain[i]);
        }
    }
    // Master program: field syncs, then the jump to the first slot.
    uint32_t m[6];
    uint32_t* w = m;
    // Either branch fills four words, 16 bytes. The single-field program has two syncs and no
    // jump: it runs on into offset 16, where slot 0's area begins. The other form jumps to that
    // offset explicitly.
    const bool single = vs >= 0 && !two;
    if (single) {
        w = EncodeInstruction(w, kSync, kCodeEnd1, 0, 0, 0, 0, 0, false, false, false, kResync);
        w = EncodeInstruction(w, kSync, kCodeEnd2, 0, 0, 0, 0, 0, false, false, false, kResync);
    } else {
        w = EncodeInstruction(w, kSync, kCodeEnd2, 0, 0, 0, 0, 0, false, false, false, kResync);
        w = EncodeInstruction(w, kJump, 0, 0, 0, x.commonPhys + 16, 0, 0, true, true, false);
    }
    Store(x, 0, m, 4);
    // When slot 0 is not in the chain its area is free, and the master program still arrives
    // there. A jump is placed in it to the first slot in use, for example slot 4 for single-field
    // video alone.
    if (n > 0 && chain[0] != 0) {
        uint32_t j[2];
        EncodeInstruction(j, kJump, 0, 0, 0, x.slots[chain[0]].ownStart, 0, 0, true, true, false, kStatusSet);
        Store(x, 16, j, 2);
    }
    const bool is525 = x.decoder.Is525Line();
    x.decoder.WriteReg60(is525 ? 0x70 : 0x88);
    x.decoder.WriteReg64(is525 ? 0x5D : 0x73);
}

// ---- capture objects: registers and scalers ----

namespace {

// Constants for one line standard, read by index in ConfigureScaler: 0 and 1 enter the horizontal
// scale and delay, 2 and 5 bound the width, 6 and 7 the height, 3 is the full field height, 4 the
// width below which a picture is widened, and 8 to 13 are the width and height limits of the
// vertical filters.
struct TimingRow {
    int t[14];
};
constexpr TimingRow k525Row{{730, 148, 44, 240, 144, 724, 32, 240, 352, 176, 176, 240, 120, 96}};
constexpr TimingRow k625Row{{914, 190, 48, 284, 148, 768, 36, 284, 384, 221, 221, 284, 142, 113}};

// One field object's scaler registers: set 0x00 (field 2) or 0x80 (field 1).
void ConfigureScaler(DeviceExtension& x, uint32_t set, int width, int height, int top, int left) {
    const Window& w = x.window;
    const int format = x.decoder.GetFormat();
    const bool is525 = format == 1 || format == 2 || format == 4;
    const TimingRow& T = is525 ? k525Row : k625Row;
    const int ha = std::clamp(width, T.t[2], T.t[5]);
    const int va = is525 ? 500 : 576;
    const int vl = std::clamp(height, T.t[6], T.t[7]);
    const int c = (vl - 1) / T.t[3] + 1;
    const int d = (vl + c - 1) / c;
    // The scale is a negative number held in 13 bits. In the 525-line row a height of 240 gives 0,
    // and a height of 120 gives 512 - 1024 = -512, stored as 0x1E00.
    const int vscale = (512 - T.t[3] * 512 / d) & 0x1FFF;
    int vfilter = 0;
    // The tightest limits are tested first, since a picture that meets them meets the looser ones
    // too. In the 525-line row 176 by 96 gets filter 3 and 320 by 240 gets filter 1.
    if (ha <= T.t[10] && d <= T.t[13]) vfilter = 3;
    else if (ha <= T.t[9] && d <= T.t[12]) vfilter = 2;
    else if (ha <= T.t[8] && d <= T.t[11]) vfilter = 1;
    // Filters 2 and 3 need a later start, by 2 and 4. With top at 0 the last term is 0, as (d - 1)
    // / d rounds down, so 525-line delays are 26, 28 or 30.
    int vdelay = (is525 ? 26 : 34) + (vfilter == 2 ? 2 : vfilter == 3 ? 4 : 0) + 2 * ((T.t[7] * top + d - 1) / d);
    vdelay &= ~1;
    int wv = ha;
    // Narrow pictures are scaled a little wider than they are cropped, by a tenth of the shortfall
    // rounded up. In the 525-line row a width of 100 is 44 short and becomes 105.
    if (ha < T.t[4]) wv += (T.t[4] - ha + 9) / 10;
    int hdelay = (((wv * T.t[1] + 2 * T.t[0] - 1) / (2 * T.t[0])) * 2 + left) & ~1;
    const int hactive = ha - left;
    // The step per output pixel in 1/4096 units, less one whole step. A width of 320 in the
    // 525-line row gives 730 * 4096 / 320 - 4096 = 5248, or 0x1480, split over two registers
    // below.
    const int hscale = (T.t[0] * 4096 / wv - 4096) & 0xFFFF;
    int hfilter = 0;
    if (format == 6) hfilter = wv < T.t[0] / 7 ? 3 : 2;
    // The vertical delay lives in the other field's registers.
    const uint32_t other = set ^ 0x80;
    // Collects bits 8 and 9 of three values in one byte. For 320 pixels on 525 lines, va 500 and
    // hactive 320 each add a 1 and hdelay 66 adds 0, which makes 0x11. The top two bits are kept,
    // because they hold a vertical delay written by the call for the other set.
    uint32_t crop = (uint32_t(va >> 8) & 3) << 4 | (uint32_t(hdelay >> 8) & 3) << 2 | (uint32_t(hactive >> 8) & 3);
    w.Write(0x0C + set, 1, crop | (w.Read(0x0C + set, 1) & 0xC0));
    w.Write(0x0C + other, 1, (w.Read(0x0C + other, 1) & 0x3F) | (uint32_t(vdelay >> 8) & 3) << 6);
    w.Write(0x10 + other, 1, uint32_t(vdelay) & 0xFF);
    w.Write(0x14 + set, 1, uint32_t(va) & 0xFF);
    w.Write(0x18 + set, 1, uint32_t(hdelay) & 0xFF);
    w.Write(0x1C + set, 1, uint32_t(hactive) & 0xFF);
    w.Write(0x20 + set, 1, uint32_t(hscale) >> 8);
    w.Write(0x24 + set, 1, uint32_t(hscale) & 0xFF);
    // Read and merged, not simply written, so that the register's other bits survive. The same
    // holds for 0x4C and 0x6C below.
    w.Write(0x40 + set, 1, (w.Read(0x40 + set, 1) & ~0x18u) | uint32_t(hfilter) << 3);
    w.Write(0x4C + set, 1, (w.Read(0x4C + set, 1) & ~0x1Fu) | (uint32_t(vscale) >> 8 & 0x1F));
    w.Write(0x50 + set, 1, uint32_t(vscale) & 0xFF);
    w.Write(0x6C + set, 1, (w.Read(0x6C + set, 1) & ~3u) | uint32_t(vfilter));
}

}  // namespace

// Programs the hardware for an opened stream and moves it to kConfigured, the state EngineStart
// asks for before it enables capture. A released stream is refused.
bool ConfigureCapture(DeviceExtension& x, int stream) {
    StreamCapture& c = x.streams[stream].capture;
    if (c.state == kReleased) return false;
    const Window& w = x.window;
    if (stream == kStreamVbi) {
        const uint32_t samples = x.decoder.Is525Line() ? 1600 : 2000;
        // The packet count is nine bits wide over two registers: 1600 samples give 400, or 0x190,
        // so 0x90 goes to 0xE0 and the 1 to bit 0 of 0xE4.
        const uint32_t packets = samples / 4;
        w.Write(0xE0, 1, packets & 0xFF);
        w.Write(0xE4, 1, (w.Read(0xE4, 1) & ~1u) | (packets >> 8 & 1));
        c.state = kConfigured;
        return true;
    }
    const FormatRecord& f = c.format;
    const int rows = std::abs(f.height);
    // When one buffer holds both fields, each field supplies half its rows: a 480-row picture
    // scales each field to 240. The sign of the height gives row order only and is dropped.
    const int fieldLines = c.kind == kBothFields ? rows / 2 : rows;
    for (uint32_t set : {0x00u, 0x80u}) ConfigureScaler(x, set, f.width, fieldLines, 0, 0);
    const uint32_t code = uint32_t(f.colorCode) & 0xF;
    // The code is written to both halves of the register, so the two fields store the same format:
    // code 4 gives 0x44.
    w.Write(0xD4, 1, code | code << 4);
    uint32_t ctl = w.Read(0xD8, 1) & ~0x0Fu;
    if (f.byteSwap) ctl |= 0x0A;
    w.Write(0xD8, 1, ctl);
    c.state = kConfigured;
    return true;
}

static void CaptureEnable(DeviceExtension& x, int stream, bool on) {
    const Window& w = x.window;
    // Capture and preview share the two video bits, so switching off one switches off both.
    // EngineStart sets them again for a video stream that still runs.
    const uint32_t bits = stream == kStreamVbi ? 0x0C : 0x03;
    uint32_t v = w.Read(0xDC, 1);
    v = on ? v | bits : v & ~bits;
    w.Write(0xDC, 1, v);
    StreamCapture& c = x.streams[stream].capture;
    // A stream below kConfigured keeps its state, so switching bits cannot make a released stream
    // look usable.
    if (c.state >= kConfigured) c.state = on ? kRunning : kConfigured;
}

// ---- engine start and stop ----

void EngineStart(DeviceExtension& x) {
    CGpioPort& g = x.gpio;
    CRegField fetch(&g.control, 1, 1), fifo(&g.control, 0, 1);
    // Everything is halted before the chain is rewritten: fetching, then the FIFO, then the
    // interrupt mask and the captures. Otherwise the chip could run through half-written slots.
    fetch.Write(0);
    fifo.Write(0);
    x.window.Write(0x104, 4, 0);
    for (int s = 0; s < 3; ++s)
        if (x.streams[s].capture.state == kRunning) CaptureEnable(x, s, false);
    BuildChain(x);
    x.window.Write(0x114, 4, x.commonPhys);
    // Stale status is cleared before the mask is opened below, so an event from the previous run
    // cannot be taken for a completion of the new chain.
    x.window.Write(0x100, 4, 0xFFFFFFFF);
    // The FIFO comes up before fetching, the reverse of the halt, so that it is ready when the
    // first instruction runs.
    fifo.Write(1);
    fetch.Write(1);
    // The chain begins again at its first slot, so the cursor must too: completions find their
    // slot by counting, not from the hardware.
    x.cursor = 0;
    x.lastProgramStatus = -1;
    x.window.Write(0x104, 4, kRunningMask);
    for (int s = 0; s < 3; ++s)
        if (x.streams[s].capture.state >= kConfigured && x.streams[s].state == kernel::StreamState::Run)
            CaptureEnable(x, s, true);
}

void EngineStopStream(DeviceExtension& x, int stream) {
    CGpioPort& g = x.gpio;
    CRegField fetch(&g.control, 1, 1), fifo(&g.control, 0, 1);
    // DpcRoutine holds the same lock, so no completion can work on the slots while they are being
    // emptied and relinked.
    std::lock_guard lock(x.dpcLock.Native());
    CaptureEnable(x, stream, false);
    fetch.Write(0);
    fifo.Write(0);
    x.window.Write(0x104, 4, 0);
    x.window.Write(0x100, 4, 0xFFFFFFFF);
    // The stream is left in pause; the chain is built without it.
    x.streams[stream].state = kernel::StreamState::Pause;
    // Buffers in its slots go back to the head of its queue.
    for (Slot& s : x.slots)
        if (s.stream == stream) {
            if (s.buffer) x.streams[stream].data.PutHead(s.buffer);
            s.buffer = nullptr;
            s.stream = -1;
        }
    bool others = false;
    for (int s = 0; s < 3; ++s)
        others |= s != stream && x.streams[s].capture.state != kReleased && x.streams[s].state == kernel::StreamState::Run;
    // A stream that still runs gets the engine back with a shorter chain. Otherwise the chain is
    // only rebuilt, and fetching and interrupts stay off.
    if (others) {
        EngineStart(x);
    } else {
        BuildChain(x);
    }
    if (x.k->RemoveDpc(x.dev)) x.dpcPending = false;
    x.dpcPending = false;
}

// ---- interrupt ----

bool AdapterInterrupt(kernel::Device* d) {
    auto* xp = static_cast<DeviceExtension*>(d->extension);
    // The flag is lowered for the length of the routine, so a nested call returns false at once
    // and leaves the status alone.
    if (!xp || !xp->interruptFlag) return false;
    DeviceExtension& x = *xp;
    x.interruptFlag = false;
    const uint32_t status = x.window.Read(0x100, 4);
    // Only enabled events are acted on. While a DPC is waiting the mask is 0, so nothing is
    // pending then.
    const uint32_t pending = status & x.window.Read(0x104, 4);
    x.sw.savedStatus = status;
    bool dpc = false, error = false;
    if (pending & (1u << 1)) {
        x.sw.lastVsync = x.k->ReadPerfTime();
        ++x.sw.vsyncCount;
        x.window.Write(0x100, 4, 1u << 1);
    }
    if (pending & (1u << 11)) {
        x.sw.lastProgramEnd = x.k->ReadPerfTime();
        ++x.sw.pending8;
        dpc = true;
    }
    for (int bit : {12, 13, 14, 15, 17, 16, 18, 19})
        if (pending & (1u << bit)) {
            // Bits 12 to 19 of the status become bits 0 to 7 of the gathered byte; an error on bit
            // 13 sets bit 1.
            x.sw.errorAcc |= uint8_t(status >> 12);
            x.window.Write(0x100, 4, 1u << bit);
            error = true;
        }
    x.window.Write(0x100, 4, status & 0x00FFFFFF);
    // Interrupts stay masked until DpcRoutine restores the mask, so a second DPC is not queued
    // before the first has run.
    if (dpc && !x.dpcPending) {
        x.window.Write(0x104, 4, 0);
        x.dpcPending = true;
        // The error bits stay gathered until the frame's tag takes them,
        // so that a damaged frame is never delivered as good.
        x.k->QueueDpc(x.dev);
    }
    x.interruptFlag = true;
    return dpc || error;
}

// ---- completion ----

static void CompleteBuffer(DeviceExtension& x, int stream, FrameRequest* b, uint32_t fieldFlags, bool tag) {
    StreamState& st = x.streams[stream];
    kernel::Request* r = b->srb;
    kernel::StreamHeader* h = r->header;
    // The first four bytes of the picture carry the tag, if the caller asks for it and the frame
    // data is mapped.
    if (tag && b->pages.FrameData()) std::memcpy(b->pages.FrameData(), x.sw.tag, 4);
    // The options are assigned in both branches, which drops flags left from an earlier use of the
    // header. The flags further down are added to that fresh value.
    if (st.stream && st.stream->masterClock) {
        h->presentationTime = x.k->QueryMasterClock(st.stream->masterClock);
        h->options = kernel::kHeaderTimeValid | kernel::kHeaderDurationValid;
    } else {
        h->presentationTime = 0;
        h->options = 0;
    }
    h->duration = st.capture.frameInterval;
    h->options |= kernel::kHeaderSplicePoint;
    if (st.discontinuity) h->options |= kernel::kHeaderDiscontinuity;
    // The mark is reported once, on the first buffer delivered after a drop.
    st.discontinuity = false;
    ++st.pictureNumber;
    if (stream == kStreamVbi) {
        h->info.vbi.extendedHeaderSize = sizeof(kernel::VbiFrameInfo);
        h->info.vbi.pictureNumber = st.pictureNumber;
        h->info.vbi.dropCount = st.dropCount;
        h->info.vbi.frameFlags = fieldFlags;
        h->info.vbi.samplingFrequency = x.decoder.Is525Line() ? 28636363 : 35468950;
        // Tuner details go out with one VBI buffer after a change, marked by 0x30 in the frame
        // flags; then both change marks are cleared.
        if (st.tunerChanged || st.vbiFormatChanged) {
            std::memcpy(h->info.vbi.tunerChangeInfo, st.tunerInfo, sizeof st.tunerInfo);
            h->info.vbi.frameFlags |= 0x30;
            st.tunerChanged = st.vbiFormatChanged = false;
        }
        // 19200 bytes are 12 lines of 1600 samples and 36000 are 18 lines of 2000. The count is
        // capped by the room the client gave.
        h->dataUsed = std::min(h->frameExtent, uint32_t(x.decoder.Is525Line() ? 19200 : 36000));
    } else {
        h->info.video.extendedHeaderSize = sizeof(kernel::VideoFrameInfo);
        h->info.video.pictureNumber = st.pictureNumber;
        h->info.video.dropCount = st.dropCount;
        h->info.video.frameFlags = fieldFlags;
        h->dataUsed = st.capture.format.frameSize;
    }
    r->status = kernel::STATUS_SUCCESS;
    // The lists are released before the request is handed back, as the request is no longer the
    // driver's after that.
    FreeRequestLists(x, *b);
    x.k->CompleteStreamRequest(r);
}

// The picture number moves on together with the drop count, so the client sees a gap in the
// numbers as well as the discontinuity flag on the next buffer.
static void CountDrop(StreamState& st) {
    ++st.dropCount;
    ++st.pictureNumber;
    st.discontinuity = true;
}

// A null next puts the slot on its idle list, so the ring keeps turning while the client has no
// buffer queued.
static void LoadNext(DeviceExtension& x, int slot, FrameRequest* next, int list) {
    Slot& s = x.slots[slot];
    s.buffer = next;
    if (!next || !LoadList(x, slot, next->lists[list], next->words[list])) {
        s.buffer = nullptr;
        LoadIdle(x, slot);
    }
}

static void SingleFieldCompletion(DeviceExtension& x, int slot) {
    Slot& s = x.slots[slot];
    StreamState& st = x.streams[s.stream];
    const uint8_t* tag = x.sw.tag;
    if (s.buffer) {
        // The buffer stays in the slot if the tag shows an unsettled or damaged field, or if it is
        // the last one and no cancel has been seen. In that case no drop is counted.
        const bool keep = tag[1] != 0 || (tag[2] & 0xF0) || (st.data.Count() == 0 && !st.cancelSeen);
        if (keep) return;  // the chip fills it again
        CompleteBuffer(x, s.stream, s.buffer, 0, true);
        s.buffer = nullptr;
    }
    FrameRequest* next = nullptr;
    const bool skipForRefill = x.sw.t.currentPort == x.sw.lowestPort && st.data.Count() < 4 &&
                               x.sw.t.seqPos == 255 && x.sw.enabledCount <= 4 && x.sw.enabledCount > 1;
    // No buffer is taken while the port mask is empty or the refill rule holds; the field then
    // counts as a drop and the slot idles.
    if (x.sw.t.mask != 0 && !skipForRefill) next = st.data.TakeHead();
    x.queuedAtLastCompletion = st.data.Count();
    if (!next) CountDrop(st);
    LoadNext(x, slot, next, 0);
}

static void TwoFieldCompletion(DeviceExtension& x, int slot) {
    Slot& s = x.slots[slot];
    StreamCapture& c = x.streams[s.stream].capture;
    StreamState& st = x.streams[s.stream];
    // Slots 1 and 4 fill one frame in turn. When the first field of A is done, B is loaded into
    // that slot while the other still fills A. When A's last field is done, A completes and B goes
    // into the second slot too. If that last field is damaged, A returns to the head of the queue
    // instead.
    const int other = slot == 1 ? 4 : 1;
    if (c.firstFieldDone) {
        // The frame's last field.
        FrameRequest* b = s.buffer;
        if (b && !(x.sw.tag[2] & 0xF0) && x.sw.tag[1] == 0) {
            CompleteBuffer(x, s.stream, b, 0, true);
            // The buffer is gone once it is completed, so the other slot must not keep a pointer
            // to it.
            if (x.slots[other].buffer == b) x.slots[other].buffer = nullptr;
        } else if (b && x.slots[other].buffer != b) {
            st.data.PutHead(b);  // damaged or unsettled: filled again
        }
        s.buffer = nullptr;
        x.sw.completionState = 1;
        c.firstFieldDone = false;
        FrameRequest* waiting = x.slots[other].buffer;
        if (waiting) {
            LoadNext(x, slot, waiting, slot == 1 ? 0 : 1);
        } else {
            CountDrop(st);
            LoadIdle(x, slot);
        }
        return;
    }
    x.sw.completionState = 2;
    c.firstFieldDone = true;
    FrameRequest* cur = s.buffer;
    FrameRequest* next = nullptr;
    const bool settled = !(x.sw.tag[2] & 0xF0);
    // An unsettled first field loads the current buffer again instead of taking a new one, so the
    // frame is retried in place.
    if (settled && x.sw.t.mask != 0) next = st.data.TakeHead();
    else if (!settled) next = cur;
    x.queuedAtLastCompletion = st.data.Count();
    if (!next) {
        CountDrop(st);
        LoadIdle(x, slot);
        s.buffer = nullptr;
        return;
    }
    LoadNext(x, slot, next, slot == 1 ? 0 : 1);
}

static void FieldPairCompletion(DeviceExtension& x, int slot) {
    Slot& s = x.slots[slot];
    StreamState& st = x.streams[s.stream];
    if (s.buffer) {
        // Each field is a buffer of its own here, so slots 1 and 4 complete separately, with field
        // flag 1 or 2 and no tag.
        CompleteBuffer(x, s.stream, s.buffer, slot == 1 ? 1 : 2, false);
        s.buffer = nullptr;
    }
    FrameRequest* next = st.data.TakeHead();
    // Only slot 1 counts a miss, so a pair for which neither buffer came is one drop, not two. VBI
    // does the same with slot 0.
    if (!next && slot == 1) CountDrop(st);
    LoadNext(x, slot, next, 0);
}

static void VbiCompletion(DeviceExtension& x, int slot) {
    Slot& s = x.slots[slot];
    StreamState& st = x.streams[kStreamVbi];
    if (s.buffer) {
        CompleteBuffer(x, kStreamVbi, s.buffer, slot == 0 ? 1 : 2, false);
        s.buffer = nullptr;
    }
    FrameRequest* next = st.data.TakeHead();
    if (!next && slot == 0) CountDrop(st);
    LoadNext(x, slot, next, 0);
}

static void FrameCompletion(DeviceExtension& x) {
    const uint32_t status = x.window.Read(0x100, 4);
    x.lastProgramStatus = int32_t(status >> 28);
    if (x.orderCount == 0) return;
    // The slot follows from the count of completions since the engine started. This holds because
    // x.order lists the interrupting slots in chain order and EngineStart sets the cursor to 0.
    const int slot = x.order[x.cursor % x.orderCount];
    Slot& s = x.slots[slot];
    if (s.stream >= 0) {
        if (s.stream == kStreamVbi) {
            VbiCompletion(x, slot);
        } else {
            CRegField fetch(&x.gpio.control, 1, 1);
            const int r = OnFrameSwitchPort(x, s.buffer);
            // When the port switch reports a change, fetching is paused while the slot is
            // rewritten and goes on after it.
            if (r) fetch.Write(0);
            const int kind = x.streams[s.stream].capture.kind;
            if (kind == kBothFields) TwoFieldCompletion(x, slot);
            else if (kind == kFieldPairs) FieldPairCompletion(x, slot);
            else SingleFieldCompletion(x, slot);
            if (r) fetch.Write(1);
        }
        if (x.orderCount == 1) s.spare = true;
        // Capture the next field into this slot again while rotating ports.
        const bool again = s.buffer && x.sw.completionState == 0 && x.sw.enabledCount > 1 &&
                           (x.sw.t.seqPos == 255 || x.queuedAtLastCompletion > 0) && s.stream != kStreamVbi &&
                           x.streams[s.stream].capture.kind != kBothFields;
        // The jump is written at every completion, also when nothing repeats, because an earlier
        // one may have left it pointing at the slot's own start.
        WriteJump(x, s.jumpAt, again ? s.ownStart : s.nextTarget, s.irqAtEnd);
    }
    x.cursor = (x.cursor + 1) % x.orderCount;
    x.window.Write(0x100, 4, 1u << 11);
}

void DpcRoutine(kernel::Device* d, void*) {
    auto* x = static_cast<DeviceExtension*>(d->extension);
    if (!x) return;
    std::lock_guard g(x->dpcLock.Native());
    // Cleared before the mask is restored below: an interrupt that arrives right after must find
    // the flag down, or it would queue no DPC.
    x->dpcPending = false;
    FrameCompletion(*x);
    x->window.Write(0x104, 4, kRunningMask);
}

}  // namespace sentrel
