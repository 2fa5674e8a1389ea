/*
 * Builds a simulated machine around the given cards, installs and starts the driver on it, and
 * gives tests short calls for streams, properties and frames. A test opens a stream, queues
 * buffers and sets it running; each completion turns the buffer into a Frame under a lock and may
 * hand the same buffer back to the machine. The constructor records failures in `installed`,
 * `started` and `error`, so a test has to check these before it goes on. Completions hold raw
 * pointers to the rig, the buffer and the stream, which is why teardown follows a strict order.
 */
#pragma once
// The driver on the simulated bus for tests: cards, the kernel in either
// mode, streams with buffers that are handed back as they complete.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/card_control.h"
#include "driver/formats.h"
#include "driver/risc.h"
#include "driver/switching.h"
#include "platform/bytes/little_endian.h"
#include "platform/kernel/machine.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "sim/card.h"
#include "sim/picture.h"

namespace drvtest {

// The directory that holds sentrel.inf; without the environment variable it is the working
// directory.
inline std::filesystem::path DriverDir() {
    const char* d = std::getenv("KX_SENTREL_DIR");
    return d ? std::filesystem::path(d) : std::filesystem::path(".");
}

// A finished frame as the test saw it.
struct Frame {
    int device = 0;
    kernel::NTSTATUS status = 0;
    uint8_t tag[4] = {};
    uint32_t options = 0;
    int64_t picture = 0, drops = 0;
    // Result for the first line of the buffer; the other sampled lines are compared with its port.
    bool patternOk = false;
    sim::PatternInfo pattern;
    // Starts true and is cleared only while inspecting, so a failed or uninspected frame also
    // shows true. Look at status and patternOk first.
    bool allLinesSamePort = true;
    std::string lines;  // per sampled line: port digit, or '?' when unreadable
    // Filled only when `inspect` is off, with at most 3200 bytes.
    std::vector<uint8_t> head;  // the first bytes of the buffer
    uint32_t fieldFlags = 0;
};

// The request points at the header and the header at the block's memory, so a Buffer must keep its
// address while it is queued.
struct Buffer {
    kernel::PhysicalMemory::Block block;
    kernel::Request request;
    kernel::StreamHeader header;
};

inline sim::CardDesc Card(int model, int variant) {
    sim::CardDesc s;
    s.model = model;
    s.variant = variant;
    return s;
}

class Rig {
public:
    // DriverData values every device starts with (before the defaults).
    struct Preset {
        std::string name;
        uint32_t value;
        bool byte = false;
    };
    explicit Rig(std::vector<sim::CardDesc> cards, kernel::Machine::Mode mode = kernel::Machine::Mode::Deterministic,
                 std::vector<Preset> presets = {})
        : registry_(dir_ / "registry.dat"), bus_(mem_) {
        // The options take the registry's address, so registry_ has to outlive the machine.
        kernel::Machine::Options o;
        o.mode = mode;
        o.registry = &registry_;
        machine_ = std::make_unique<kernel::Machine>(o, mem_);
        uint32_t base = 0xE0000000;
        for (sim::CardDesc& c : cards) {
            // The step is taken for every card, even one that brings its own base: a third card
            // without a base gets 0xE0020000 whatever the first two had.
            if (!c.base) c.base = base;
            base += 0x10000;
            bus_.AddCard(c);
        }
        // Devices must exist before the presets are written, because DeviceKey is asked for each
        // one by index.
        for (auto* f : bus_.Functions()) machine_->AddFunction(f);
        for (size_t i = 0; i < bus_.Functions().size(); ++i)
            for (const Preset& p : presets) {
                if (p.byte) {
                    // A byte preset keeps the low eight bits of its value: 0x1FF is stored as
                    // 0xFF.
                    const uint8_t b = uint8_t(p.value);
                    registry_.setValue(machine_->DeviceKey(i), p.name, platform::RegType::Binary, &b, 1);
                } else {
                    registry_.setDword(machine_->DeviceKey(i), p.name, p.value);
                }
            }
        std::string error;
        // Loading is tried only after a successful install, so `error` comes from the first step
        // that failed. In that case StartDevices is skipped and `started` stays at -1.
        installed = machine_->Install(DriverDir() / "sentrel.inf", &error) && machine_->LoadDriver(&error);
        if (installed) started = machine_->StartDevices();
        this->error = error;
    }
    ~Rig() {
        // Comes first so that requests completing during teardown are not queued again.
        resubmit = false;
        machine_->StopThreads(std::chrono::milliseconds(5000));
        // Streams closed through Close() have already left this list.
        for (auto& s : streams_)
            if (s) machine_->CloseStream(s);
        // The machine goes while buffers_ and frames_ still exist, since its completion callbacks
        // use both. The blocks are freed after it for the same reason.
        machine_.reset();
        for (auto& b : buffers_) mem_.Free(b->block);
    }

    kernel::Machine& M() { return *machine_; }
    platform::Registry& Reg() { return registry_; }
    // Fills in the device itself; the caller sets the command and whatever that command needs.
    kernel::NTSTATUS Adapter(int dev, kernel::Request& r) {
        r.device = machine_->DeviceAt(size_t(dev));
        return machine_->Call(r);
    }
    sim::SimBus& Bus() { return bus_; }
    kernel::PhysicalMemory& Mem() { return mem_; }
    sim::Chip& ChipOf(int dev) { return *bus_.ChipsInOrder().at(size_t(dev)); }
    // The driver's live state, not a copy, so writes through it change what the driver sees.
    sentrel::DeviceExtension& X(int dev) {
        return *static_cast<sentrel::DeviceExtension*>(machine_->DeviceAt(size_t(dev))->extension);
    }

    // A YUY2 (or other) preview format.
    static sentrel::DataFormatVideo VideoFormat(int w, int h, uint32_t fcc = sentrel::kFccYUY2, int bits = 16) {
        sentrel::DataFormatVideo f{};
        f.format.formatSize = sizeof f;
        f.format.majorFormat = sentrel::guids::kMajorVideo;
        // A zero fcc means RGB, chosen by depth: 16 bits gives RGB555, any other depth RGB24.
        f.format.subFormat = fcc ? sentrel::guids::SubtypeFromFourCC(fcc)
                                 : bits == 16 ? sentrel::guids::kSubRgb555 : sentrel::guids::kSubRgb24;
        f.format.specifier = sentrel::guids::kSpecVideoInfo;
        f.vih.bmi.width = w;
        f.vih.bmi.height = h;
        f.vih.bmi.bitCount = uint16_t(bits);
        f.vih.bmi.compression = fcc;
        // In units of 100 ns: 33.3667 ms a frame, about 29.97 frames a second.
        f.vih.avgTimePerFrame = 333667;
        return f;
    }

    kernel::Stream* Open(int dev, uint32_t index, const kernel::DataFormatHeader* f, kernel::NTSTATUS* st = nullptr) {
        kernel::Stream* s = machine_->OpenStream(size_t(dev), index, f, st);
        // Remembered so that the destructor can close it; a failed open leaves nothing to track.
        if (s) streams_.push_back(s);
        return s;
    }
    void Close(kernel::Stream* s) {
        machine_->CloseStream(s);
        // Without this the destructor would close the stream a second time.
        streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
    }
    kernel::NTSTATUS SetState(kernel::Stream* s, kernel::StreamState state) {
        kernel::Request r;
        r.command = kernel::Srb::SetStreamState;
        r.stream = s;
        r.state = state;
        return machine_->Call(r);
    }
    kernel::NTSTATUS Run(kernel::Stream* s) {
        // The stream passes through Pause on its way to Run. Only the status of the second step is
        // returned.
        SetState(s, kernel::StreamState::Pause);
        return SetState(s, kernel::StreamState::Run);
    }

    // Queues `count` buffers of `bytes` on the stream; completed ones go
    // back while `resubmit` holds.
    void AddBuffers(kernel::Stream* s, int count, uint32_t bytes, int width = 320) {
        for (int i = 0; i < count; ++i) {
            auto b = std::make_unique<Buffer>();
            // Shifts each buffer's start by 64 bytes, so the page splits differ: buffer 1 starts
            // at offset 64, and buffer 64 is back at 0.
            b->block = mem_.Allocate(bytes, kernel::Placement::Scattered, uint32_t(i * 64) % 4096);
            b->header.data = b->block.virt;
            b->header.frameExtent = bytes;
            b->request.command = kernel::Srb::ReadData;
            b->request.stream = s;
            b->request.header = &b->header;
            b->request.pieces = b->block.pieces;
            // Taken before the move, which leaves `b` empty.
            Buffer* raw = b.get();
            buffers_.push_back(std::move(b));
            Submit(raw, s, width);
        }
    }

    void Submit(Buffer* b, kernel::Stream* s, int width) {
        // The same request object goes round many times, so the extension of the last trip is
        // cleared.
        b->request.extension = nullptr;
        machine_->Submit(b->request, [this, b, s, width](kernel::Request& r) {
            Frame f;
            f.device = s->device->index;
            f.status = r.status;
            // The cheap path for benches: no pattern is read, and options, picture and drops stay
            // 0.
            if (r.status == kernel::STATUS_SUCCESS && !inspect) {
                std::memcpy(f.tag, b->block.virt, 4);
                f.head.assign(b->block.virt, b->block.virt + std::min<size_t>(b->block.bytes, 3200));
                f.fieldFlags = r.header->info.video.frameFlags;
            }
            if (r.status == kernel::STATUS_SUCCESS && inspect) {
                std::memcpy(f.tag, b->block.virt, 4);
                f.options = r.header->options;
                f.picture = r.header->info.video.pictureNumber;
                f.drops = r.header->info.video.dropCount;
                f.patternOk = sim::ReadPatternYuy2(b->block.virt, width, f.pattern);
                // Samples 15 lines, 1, 18 and so on to 239, so an inspected buffer must hold 240
                // lines of width * 2 bytes.
                for (int y = 1; y < 240; y += 17) {
                    sim::PatternInfo p;
                    const bool ok = sim::ReadPatternYuy2(b->block.virt + size_t(y) * width * 2, width, p);
                    // Port 0 is written as 'a', port 1 as 'b'.
                    f.lines += ok ? char('a' + p.port) : '?';
                    if (!ok || !f.patternOk || p.port != f.pattern.port) f.allLinesSamePort = false;
                }
            }
            {
                // The lock is released before the buffer is resubmitted, as std::mutex cannot be
                // taken again by a thread that holds it.
                std::lock_guard g(lock_);
                frames_.push_back(f);
            }
            // A request that fails is not sent again, which ends the cycle for its buffer.
            if (resubmit.load() && r.status == kernel::STATUS_SUCCESS) Submit(b, s, width);
        });
    }

    std::vector<Frame> Frames() {
        std::lock_guard g(lock_);
        return std::vector<Frame>(frames_.begin(), frames_.end());
    }
    void ClearFrames() {
        std::lock_guard g(lock_);
        frames_.clear();
    }

    // Property 5 of the card-control set.
    uint32_t Register(int dev, uint32_t command, uint32_t reg, uint32_t value, kernel::NTSTATUS* st = nullptr,
                      const uint8_t* table = nullptr, uint64_t handle = 1) {
        // Command, register and value sit at 24, 28 and 32, the result at 36. A table adds 480
        // bytes from offset 40, making 520.
        std::vector<uint8_t> buf(table ? 520 : 40, 0);
        platform::le::put32(buf.data() + 24, command);
        platform::le::put32(buf.data() + 28, reg);
        platform::le::put32(buf.data() + 32, value);
        if (table) std::memcpy(buf.data() + 40, table, 480);
        kernel::PropertyInfo p;
        p.set = sentrel::guids::kPropCardControl;
        p.id = 5;
        p.flags = kernel::kPropertySet;
        p.data = buf.data();
        p.dataSize = uint32_t(buf.size());
        p.handle = handle;
        kernel::Request r;
        r.command = kernel::Srb::SetDeviceProperty;
        r.device = machine_->DeviceAt(size_t(dev));
        r.property = &p;
        const kernel::NTSTATUS s = machine_->Call(r);
        if (st) *st = s;
        // A register could hold this value too, so pass `st` to tell a failure apart.
        if (s != kernel::STATUS_SUCCESS) return 0xDEADBEEF;
        // The result comes back with the get, as the capture library reads it.
        p.flags = kernel::kPropertyGet;
        r.command = kernel::Srb::GetDeviceProperty;
        machine_->Call(r);
        return platform::le::get32(buf.data() + 36);
    }

    // Sends a switching table: port count, mask, optional user sequence.
    uint32_t Table(int dev, int ports, uint16_t mask, const std::vector<uint8_t>& sequence = {}, int count = -1) {
        uint8_t t[480] = {};
        // `count` overrides the port count in the table, so a test can send one that differs from
        // `ports`.
        t[0] = uint8_t(count < 0 ? ports : count);
        platform::le::put16(t + 2, mask);
        // Sixteen records of 24 bytes from offset 4, each with five values of 5000 and its last
        // four bytes zero. Port 1 starts at 28.
        for (int p = 0; p < 16; ++p)
            for (int k = 0; k < 5; ++k) platform::le::put32(t + 4 + 24 * p + 4 * k, 5000);
        t[413] = sequence.empty() ? 255 : 0;
        // Takes at most 30 entries, at 444 to 473; the rest of a longer sequence is dropped.
        for (size_t i = 0; i < sequence.size() && i < 30; ++i) t[444 + i] = sequence[i];
        return Register(dev, sentrel::CC_READ_REGISTER, sentrel::PREG_SWITCH_TABLE, 0, nullptr, t);
    }

    void Advance(std::chrono::nanoseconds d) { machine_->Advance(d); }

    bool installed = false;
    kernel::NTSTATUS started = -1;
    std::string error;
    // Atomic because completions read it while the test or the destructor may change it.
    std::atomic<bool> resubmit{true};
    bool inspect = true;  // read the pattern of every frame (benches turn it off)

private:
    // Members are built in this order and destroyed in reverse: registry_ needs the directory, and
    // bus_ and machine_ need mem_.
    platform::test::TempDir dir_{"kx_sentrel"};
    platform::Registry registry_;
    kernel::PhysicalMemory mem_;
    sim::SimBus bus_;
    std::unique_ptr<kernel::Machine> machine_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    std::vector<kernel::Stream*> streams_;
    // Guards frames_, which completions append to while tests copy or clear it.
    std::mutex lock_;
    std::deque<Frame> frames_;
};

}  // namespace drvtest
