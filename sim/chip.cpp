/*
 * Simulates a capture chip in its own time, counted in nanoseconds. Register and configuration
 * accesses change the stored state at once, while RunUntil moves time on from event to event. A
 * plan laid out for each field says when codes, blanking lines and picture lines go to the DMA
 * engine, whose results gather in the interrupt status beside I2C and vertical sync events. One
 * lock guards this state: public methods that touch it take the lock, and the private helpers rely
 * on their callers for it, because the mutex cannot be taken twice by one thread.
 */
#include "sim/chip.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Line numbers count from the start of the field. The blanking lines must end where the picture
// begins, or the plan would leave time order: 10 + 12 = 22 for k525 and 7 + 18 = 25 for k625.
struct Timing {
    int64_t fieldNs;
    int64_t lineNs;
    int vbiFirst, vbiCount;
    int activeFirst, lf;
};
constexpr Timing k525{16'683'350, 63'556, 10, 12, 22, 240};
constexpr Timing k625{20'000'000, 64'000, 7, 18, 25, 288};
// The end event comes this long before the next field and must still follow the last picture line.
// With k625 that line starts no later than (25 + 287) * 64,000 = 19,968,000 ns, and the end event
// is at 19,990,000 ns.
constexpr int64_t kEndBeforeNs = 10'000;

// Bits 5 and 6 of 0x41 hold 2, which kMuxPort turns into port 0, so a 4-port chip selects port 0
// after a reset.
constexpr uint32_t kIformReset = 0x41;
constexpr uint32_t kLatchBits = 0x00FFFFFF;
constexpr int kLineWatchdogEnable = 10, kLineWatchdogKick = 11;
constexpr uint32_t kRelayLines[3] = {1u << 6, 1u << 7, 1u << 9};

// 4-port multiplexer: MUXSEL code -> port.
constexpr int kMuxPort[4] = {3, 2, 0, 1};

}  // namespace

Chip::Chip(Setup setup, kernel::PhysicalMemory& memory)
    : setup_(std::move(setup)), memory_(memory), engine_(memory) {
    // The list is brought to exactly one entry per port, missing ones with default settings, so
    // that a port number in range can index it without a further check.
    setup_.cameras.resize(size_t(setup_.ports));
    bus_.Attach(setup_.eeprom);
    config_[0] = uint32_t(kVendorId) | uint32_t(kDeviceId) << 16;
    config_[0x08 / 4] = 0x04000001;
    config_[0x10 / 4] = setup_.base & ~0xFFFu;
    config_[0x2C / 4] = uint32_t(kVendorId) | uint32_t(setup_.subsystemId) << 16;
    config_[0x34 / 4] = 0x4C;
    config_[0x3C / 4] = uint32_t(setup_.irqLine) | 1u << 8;
    config_[0x4C / 4] = 0x0001;  // power management, last capability
    ResetRegisters(true);
    // Taken after the reset so that the idle high kick line does not look like a rising edge at
    // the first line change. The port is set directly, not through UpdatePort, so the chip starts
    // out settled.
    lastLevels_ = GpioLevels();
    port_ = PortFromRegisters();
    PlanField();
}

// With all false only the registers below 0x100 are cleared; interrupt mask, DMA control and line
// latch lie above and keep their values. Both forms put the format register back, which can move
// the multiplexer, so a caller on a running chip has to call UpdatePort afterwards.
void Chip::ResetRegisters(bool all) {
    const uint32_t oe = regs_[reg::kGpioOe / 4], data = regs_[reg::kGpioData / 4];
    const size_t end = all ? 1024 : 0x100 / 4;
    for (size_t i = 0; i < end; ++i) regs_[i] = 0;
    regs_[reg::kIform / 4] = kIformReset;
    // Picture controls start neutral.
    regs_[reg::kContrastLo / 4] = 0xD8;
    regs_[reg::kSatULo / 4] = 0xFE;
    regs_[reg::kSatVLo / 4] = 0xB4;
    if (all) {
        // The line latch and enables hold relays and the watchdog: they stay.
        regs_[reg::kGpioOe / 4] = oe;
        regs_[reg::kGpioData / 4] = data;
        intStat_ = 0;
        engine_.Reset();
        i2cDoneAt_ = -1;
    }
}

// ---- configuration space ----

uint32_t Chip::ConfigRead(uint32_t offset) {
    std::lock_guard g(lock_);
    if (offset >= 256 || offset % 4) return 0;
    return config_[offset / 4];
}

void Chip::ConfigWrite(uint32_t offset, uint32_t value) {
    std::lock_guard g(lock_);
    if (offset >= 256 || offset % 4) return;
    switch (offset) {
    case 0x04:
        config_[1] = (config_[1] & 0xFFFF0000u) | (value & 0x0006);
        break;
    case 0x50: {
        const uint32_t was = config_[0x50 / 4] & 3, to = value & 3;
        config_[0x50 / 4] = to;
        // Only the step into state 3 resets; writing 3 again does nothing. Leaving state 3
        // restores nothing, so the registers must be programmed anew.
        if (to == 3 && was != 3) {
            // D3 loses the register window (the line latch stays).
            ResetRegisters(true);
            UpdatePort();
        }
        break;
    }
    default:
        break;  // the rest is read only
    }
}

int Chip::PowerState() {
    std::lock_guard g(lock_);
    return int(config_[0x50 / 4] & 3);
}

// ---- register window ----

bool Chip::Timing625() const {
    // Format 0 follows the standard of the card, 1, 2 and 4 select 525 lines, and 3, 5, 6 and 7
    // select 625.
    const uint32_t format = regs_[reg::kIform / 4] & 7;
    if (format == 0) return setup_.lines625;
    return !(format == 1 || format == 2 || format == 4);
}

bool Chip::CameraPresent(int port) const {
    if (port < 0 || port >= setup_.ports) return false;
    const PortCamera& c = setup_.cameras[size_t(port)];
    return c.source.kind != CameraKind::None && !c.lost;
}

// Builds the status from live state on top of the two latched overflow bits, and reading clears
// nothing. The 625-line bit follows the card's standard while a camera is present, and otherwise
// the format that was programmed.
uint32_t Chip::StatusByte() const {
    uint32_t s = regs_[reg::kStatus / 4] & 0x03;  // latched overflow bits
    const bool cam = CameraPresent(port_);
    if (cam && Settled()) s |= 0xC0;
    if (fieldIndex_ >= 0 && fieldIndex_ % 2 == 0) s |= 0x20;
    if (cam ? setup_.lines625 : Timing625()) s |= 0x10;
    if (((regs_[reg::kIform / 4] >> 3) & 3) == 2) s |= 0x08;
    return s;
}

uint32_t Chip::GpioLevels() const {
    uint32_t pins = (1u << kLineWatchdogEnable) | (1u << kLineWatchdogKick);
    if (setup_.fourChipCard) pins |= uint32_t(setup_.position & 3);
    if (setup_.lines) pins |= uint32_t(setup_.lines->sensors.load() & 0xF) << 2;
    const uint32_t oe = regs_[reg::kGpioOe / 4] & kLatchBits;
    return ((regs_[reg::kGpioData / 4] & oe) | (pins & ~oe)) & kLatchBits;
}

int Chip::PortFromRegisters() const {
    if (setup_.ports == 16) {
        const uint32_t l = GpioLevels();
        const uint32_t oe = regs_[reg::kGpioOe / 4];
        // Lines not driven read 0 at the multiplexer.
        auto bit = [&](int n) { return (oe >> n & 1) ? int(l >> n & 1) : 0; };
        return bit(0) | bit(1) << 1 | bit(17) << 2 | bit(23) << 3;
    }
    return kMuxPort[(regs_[reg::kIform / 4] >> 5) & 3];
}

void Chip::UpdatePort() {
    const int p = PortFromRegisters();
    if (p == port_) return;
    port_ = p;
    // The extra one covers the field under way, since the count drops when a field begins. With
    // settle 1 it starts at 2, so the rest of this field and the whole next one are unsettled.
    // Selecting the same port again returns above and does not restart the count.
    settleLeft_ = setup_.cameras[size_t(p)].settle + 1;
}

// Has to run after a change of the latch or its enables. The watchdog is on while its enable line
// is driven low; switching it on starts a full period, and a rising kick line starts another. As
// an undriven kick line reads high, releasing it from low counts as a kick too.
void Chip::LinesChanged() {
    UpdatePort();
    if (!setup_.lines) return;
    const uint32_t levels = GpioLevels(), oe = regs_[reg::kGpioOe / 4];
    const bool on = (oe >> kLineWatchdogEnable & 1) && !(levels >> kLineWatchdogEnable & 1);
    if (on && !watchdogOn_) lastKick_ = now_;
    const bool rose = (levels >> kLineWatchdogKick & 1) && !(lastLevels_ >> kLineWatchdogKick & 1);
    if (on && rose) lastKick_ = now_;
    watchdogOn_ = on;
    // Stored last, because the edge test above needs the levels from before this change.
    lastLevels_ = levels;
}

void Chip::I2cWrite(uint32_t v) {
    regs_[reg::kI2c / 4] = v;
    if (!(v & 0x80)) {  // software lines
        bus_.Drive(v & 2, v & 1, now_);
        return;
    }
    // The byte engine: the whole waveform at once, done after its time.
    const bool noStop = v & 0x20, noStart = v & 0x10, three = v & 0x04;
    // Time per bit in nanoseconds. A start, two bytes of nine bits each and a stop make 20 bits,
    // or 200,000 ns at the slower rate.
    const int64_t bitNs = (v & 0x40) ? 2'500 : 10'000;
    const uint8_t b1 = uint8_t(v >> 24), b2 = uint8_t(v >> 16), b3 = uint8_t(v >> 8);
    if (bus_.ClockStuck()) {
        i2cDoneAt_ = -1;  // the clock never rises: the transfer never ends
        return;
    }
    int bits = 0;
    bool acked = true;
    auto drive = [&](bool scl, bool sda) { bus_.Drive(scl, sda, now_); };
    // Data changes while the clock is low and is held while it is high. For the ninth bit the data
    // line is released, and the device acknowledges by pulling it low.
    auto send = [&](uint8_t b) {
        for (int i = 7; i >= 0; --i) {
            const bool bit = (b >> i) & 1;
            drive(false, bit);
            drive(true, bit);
            drive(false, bit);
        }
        drive(false, true);
        drive(true, true);
        const bool ack = !bus_.Sda();
        drive(false, true);
        bits += 9;
        return ack;
    };
    // A start is the data line falling while the clock is high.
    if (!noStart) {
        drive(true, true);
        drive(true, false);
        drive(false, false);
        ++bits;
    }
    acked = send(b1);
    // Without a start only the first byte is sent. After a start the first byte is an address
    // whose lowest bit chooses reading one byte or writing one or two more; a missing acknowledge
    // ends the data early, but the stop below still follows.
    if (acked && !noStart) {
        if (b1 & 1) {
            uint8_t in = 0;
            for (int i = 0; i < 8; ++i) {
                drive(false, true);
                drive(true, true);
                in = uint8_t(in << 1 | (bus_.Sda() ? 1 : 0));
                drive(false, true);
            }
            drive(false, true);  // no acknowledge
            drive(true, true);
            drive(false, true);
            bits += 9;
            i2cByte_ = in;
        } else {
            acked = send(b2);
            if (acked && three) acked = send(b3);
        }
    }
    // A stop is the data line rising while the clock is high. When it is left out, the transaction
    // stays open for a following write.
    if (!noStop) {
        drive(false, false);
        drive(true, false);
        drive(true, true);
        ++bits;
    }
    // The waveform has already run, but the acknowledge is held back here until RunUntil reaches
    // the finishing time and publishes it with the done interrupt.
    i2cAck_ = acked;
    i2cDoneAt_ = now_ + bits * bitNs;
}

uint32_t Chip::MmioRead(uint32_t offset, int bytes) {
    std::lock_guard g(lock_);
    // In power state 3 the window does not answer: reads give all ones, and MmioWrite drops what
    // it gets.
    if ((config_[0x50 / 4] & 3) == 3 || offset >= 0x1000) return 0xFFFFFFFFu;
    const uint32_t at = offset & ~3u;
    uint32_t v;
    switch (at) {
    case reg::kStatus:
        v = StatusByte();
        break;
    case reg::kIntStat:
        // The field and acknowledge bits are not stored in intStat_ but merged in at each read, so
        // writing ones cannot clear them.
        v = (intStat_ & 0xF0FFFFFF) | (fieldIndex_ % 2 == 0 ? irq::kField : 0) | (i2cAckStatus_ ? irq::kI2cAck : 0);
        break;
    case reg::kI2c:
        // The low two bits show the real bus levels, not the last written ones, so software
        // driving the lines can see a device pull them low.
        v = (regs_[at / 4] & ~0xFF03u) | uint32_t(i2cByte_) << 8 | (bus_.Scl() ? 2 : 0) | (bus_.Sda() ? 1 : 0);
        break;
    case reg::kGpioData:
        v = GpioLevels();
        break;
    default:
        v = regs_[at / 4];
        if (at < 0x100 && at != reg::kStatus) v &= 0xFF;
        break;
    }
    const uint32_t shift = (offset & 3) * 8;
    if (bytes == 1) return (v >> shift) & 0xFF;
    if (bytes == 2) return (v >> shift) & 0xFFFF;
    return v;
}

void Chip::MmioWrite(uint32_t offset, int bytes, uint32_t value) {
    std::lock_guard g(lock_);
    if ((config_[0x50 / 4] & 3) == 3 || offset >= 0x1000) return;
    const uint32_t at = offset & ~3u, shift = (offset & 3) * 8;
    uint32_t v = value;
    if (bytes != 4) {
        const uint32_t mask = (bytes == 1 ? 0xFFu : 0xFFFFu) << shift;
        // A narrow write keeps the neighbouring stored bytes. Interrupt status clears on ones, so
        // there the other bytes count as 0: writing byte 0x80 at offset 0x101 gives 0x8000 and
        // clears bit 15 alone.
        const uint32_t old = at == reg::kIntStat ? 0 : regs_[at / 4];
        v = (old & ~mask) | ((value << shift) & mask);
    }
    switch (at) {
    case reg::kStatus:
        regs_[0] &= v & 0x03;  // overflow bits clear when written 0
        break;
    case reg::kSreset:
        ResetRegisters(false);
        UpdatePort();
        break;
    case reg::kIntStat:
        // The mask keeps program status in bits 28 to 31 out of reach of this write.
        intStat_ &= ~(v & kLatchBits);
        break;
    case reg::kGpioDmaCtl: {
        const uint32_t was = regs_[at / 4];
        regs_[at / 4] = v;
        // The engine reacts to changes of bit 1, not to its level. After a halt the bit is still
        // set, so it must be cleared and set again, or the program start written, before the
        // engine runs.
        if ((v & 2) && !(was & 2)) engine_.Resume(regs_[reg::kProgStart / 4]);
        if (!(v & 2) && (was & 2)) engine_.Hold();
        break;
    }
    case reg::kProgStart:
        regs_[at / 4] = v;
        engine_.Reset();
        if (regs_[reg::kGpioDmaCtl / 4] & 2) engine_.Resume(v);
        break;
    case reg::kI2c:
        I2cWrite(v);
        break;
    case reg::kGpioOe:
    case reg::kGpioData:
        regs_[at / 4] = v & kLatchBits;
        LinesChanged();
        break;
    case reg::kIform:
        regs_[at / 4] = v & 0xFF;
        UpdatePort();
        break;
    default:
        regs_[at / 4] = at < 0x100 ? v & 0xFF : v;
        break;
    }
}

bool Chip::Line() const {
    // The top status bits are masked out, so program status alone never asserts the interrupt.
    return (config_[0x50 / 4] & 3) != 3 && (intStat_ & regs_[reg::kIntMask / 4] & kLatchBits) != 0;
}

bool Chip::InterruptAsserted() {
    std::lock_guard g(lock_);
    return Line();
}

int64_t Chip::NowNs() {
    std::lock_guard g(lock_);
    return now_;
}

// ---- time ----

void Chip::PlanField() {
    // The index starts at -1, so the first field is 0. Even indexes are field 1 and odd ones field
    // 2. Settings are sampled here, so a write during a field mostly shows in the next one, while
    // the picture controls are read line by line.
    ++fieldIndex_;
    ++fieldsRun_;
    fieldStart_ = fieldIndex_ == 0 ? 0 : fieldStart_ + fieldPeriod_;
    field625_ = Timing625();
    const Timing& t = field625_ ? k625 : k525;
    fieldPeriod_ = t.fieldNs;
    lf_ = t.lf;
    const int field = fieldIndex_ % 2 == 0 ? 1 : 2;
    // Field 1 has its own scaler registers 0x80 above those of field 2: cropping is at 0x8C and
    // 0x0C.
    const uint32_t set = field == 1 ? 0x80 : 0x00;
    const uint32_t cap = regs_[reg::kCapCtl / 4];
    // Temporal decimation.
    dropField_ = false;
    const uint32_t tdec = regs_[reg::kTdec / 4];
    // Drops n of every N fields or frames, spread evenly, by dropping where k * n / N steps up.
    // With n = 30 and N = 60, k = 0 stays at 0 and is kept, and k = 1 goes from 0 to 1 and is
    // dropped. In frame mode both fields share one k.
    if (const int n = int(tdec & 0x3F); n > 0) {
        const bool fieldMode = tdec & 0x80;
        const int64_t big = field625_ ? 50 : 60;
        const int64_t N = fieldMode ? big : big / 2;
        const int64_t k = (fieldMode ? fieldIndex_ : fieldIndex_ / 2) % N;
        dropField_ = (k + 1) * n / N != k * n / N;
    }
    videoOn_ = !dropField_ && (cap >> (field == 1 ? 1 : 0) & 1);
    vbiOn_ = !dropField_ && (cap >> (field == 1 ? 3 : 2) & 1);
    const uint32_t crop = regs_[(0x0C + set) / 4];
    hactive_ = int(regs_[(0x1C + set) / 4] | (crop & 3) << 8);
    hscale_ = uint16_t(regs_[(0x20 + set) / 4] << 8 | regs_[(0x24 + set) / 4]);
    vscale_ = int((regs_[(0x4C + set) / 4] & 0x1F) << 8 | regs_[(0x50 + set) / 4]);
    // The 13-bit value is signed: 0x1E00 becomes -512.
    if (vscale_ & 0x1000) vscale_ -= 0x2000;
    code_ = int(regs_[reg::kColorFmt / 4] >> (field == 1 ? 4 : 0) & 0xF);
    const uint32_t ctl = regs_[reg::kColorCtl / 4];
    byteSwap_ = ctl >> (field == 1 ? 1 : 3) & 1;
    wordSwap_ = ctl >> (field == 1 ? 0 : 2) & 1;
    outLines_ = hactive_ > 0 ? OutputLines(vscale_, lf_) : 0;

    // Events are taken by position, not sorted, so they must be added in time order. Those with
    // equal times run in the order added, which puts vertical sync before the code that opens the
    // picture.
    plan_.clear();
    planPos_ = 0;
    auto at = [&](int line) { return fieldStart_ + int64_t(line) * t.lineNs; };
    plan_.push_back({fieldStart_, Event::Begin, 0});
    if (vbiOn_) {
        plan_.push_back({at(t.vbiFirst), Event::VbiCode, 0});
        for (int l = 0; l < t.vbiCount; ++l) plan_.push_back({at(t.vbiFirst + l), Event::VbiLine, l});
    }
    plan_.push_back({at(t.activeFirst), Event::Vsync, 0});
    if (videoOn_) {
        plan_.push_back({at(t.activeFirst), Event::VideoCode, 0});
        for (int j = 0; j < outLines_; ++j)
            plan_.push_back({at(t.activeFirst + j * lf_ / outLines_), Event::VideoLine, j});
    }
    plan_.push_back({fieldStart_ + fieldPeriod_ - kEndBeforeNs, Event::End, 0});
}

void Chip::Feed(const StreamItem& item) {
    const uint32_t ctl = regs_[reg::kGpioDmaCtl / 4];
    if (!(ctl & 1)) return;  // FIFO off: nothing reaches the engine
    // Line data that meets a stopped engine counts as an overrun, unless a fault halted it; codes
    // are dropped silently.
    if (!engine_.Running()) {
        if (!item.isCode && !engine_.Halted()) intStat_ |= irq::kFifoOverrun;
        return;
    }
    // The engine changes the program status bits in intStat_ by reference. The right side of the
    // assignment is evaluated first, so those changes are kept when the raised bits are added.
    intStat_ |= engine_.Feed(item, intStat_);
}

// Paints the source line, scales it and packs it into packed_, each step working on the scratch
// buffer of the one before. Picture controls are read here, so a change takes effect from the next
// line.
void Chip::RenderVideoLine(int j) {
    const int y = SourceLineOf(j, vscale_, lf_);
    const int field = fieldIndex_ % 2 == 0 ? 1 : 2;
    PortCamera& cam = setup_.cameras[size_t(port_)];
    CameraSource none;
    none.kind = CameraKind::None;
    const bool present = CameraPresent(port_);
    PaintSourceLine(present ? cam.source : none, port_, uint32_t(fieldIndex_ / 2), field, y, lf_,
                    present && !Settled(), src_);
    const uint32_t set = field == 1 ? 0x80 : 0x00;
    const uint32_t control = regs_[(0x2C + set) / 4];
    PictureControls pc;
    pc.bright = int8_t(regs_[reg::kBright / 4]);
    // The ninth bit comes from the control register of the field: a low part of 0xD8 is 216, or
    // 472 with bit 2 set.
    pc.contrast = int(regs_[reg::kContrastLo / 4] | (control >> 2 & 1) << 8);
    pc.satU = int(regs_[reg::kSatULo / 4] | (control >> 1 & 1) << 8);
    pc.satV = int(regs_[reg::kSatVLo / 4] | (control & 1) << 8);
    pc.hue = int8_t(regs_[reg::kHue / 4]);
    ScaleLine(src_, hactive_, hscale_, field625_, pc, scaled_);
    if (scaled_.lumaClamped) regs_[0] |= 0x02;
    if (scaled_.chromaClamped) regs_[0] |= 0x01;
    PackLine(scaled_, code_, byteSwap_, wordSwap_, packed_);
}

void Chip::Process(const Event& e) {
    const bool d3 = (config_[0x50 / 4] & 3) == 3;
    switch (e.kind) {
    case Event::Begin:
        // Settling and fault counts run on in power state 3 as well, as both belong to the passing
        // of fields.
        if (settleLeft_ > 0) --settleLeft_;
        faultThisField_ = injectFields_ > 0;
        if (faultThisField_) --injectFields_;
        return;
    case Event::Vsync:
        if (!d3 && CameraPresent(port_)) intStat_ |= irq::kVsync;
        if (!d3 && faultThisField_) intStat_ |= injectBits_;
        return;
    case Event::End: {
        if (d3) return;
        StreamItem code;
        code.isCode = true;
        // The closing code tells the program which field has ended: 0xC for field 1, 0x4 for field
        // 2.
        code.code = fieldIndex_ % 2 == 0 ? 0xC : 0x4;
        Feed(code);
        return;
    }
    case Event::VbiCode:
    case Event::VideoCode: {
        if (d3) return;
        StreamItem code;
        code.isCode = true;
        code.code = e.kind == Event::VideoCode && IsPlanar(code_) ? 0xE : 0x6;
        Feed(code);
        return;
    }
    case Event::VbiLine: {
        if (d3) return;
        // The count is nine bits in units of four samples: 0xFF with the extra bit set gives 4 *
        // 511 = 2044.
        const int samples = 4 * int(regs_[reg::kVbiPackSize / 4] | (regs_[reg::kVbiPackDel / 4] & 1) << 8);
        PaintVbiLine(CameraPresent(port_) && Settled(), port_, uint32_t(fieldIndex_ / 2), e.n, samples, vbi_);
        StreamItem line;
        line.data[0] = vbi_.data();
        line.length[0] = uint32_t(vbi_.size());
        Feed(line);
        return;
    }
    case Event::VideoLine: {
        if (d3) return;
        RenderVideoLine(e.n);
        StreamItem line;
        line.planes = packed_.planes;
        for (int p = 0; p < packed_.planes; ++p) {
            // The item points into the scratch buffers, which the next line overwrites, so the
            // engine has to finish with it inside Feed.
            line.data[p] = packed_.plane[p].data();
            line.length[p] = uint32_t(packed_.plane[p].size());
        }
        Feed(line);
        return;
    }
    }
}

int64_t Chip::NextEventTime() const {
    // Once the plan is used up, the next event is the start of the following field, where RunUntil
    // plans again.
    int64_t t = planPos_ < plan_.size() ? plan_[planPos_].t : fieldStart_ + fieldPeriod_;
    if (i2cDoneAt_ >= 0) t = std::min(t, i2cDoneAt_);
    if (watchdogOn_) t = std::min(t, lastKick_ + kWatchdogNs);
    return t;
}

// Returns at `until`, or earlier at the moment the interrupt line rises, so that the caller can
// serve it at the right time and call again. A line already asserted on entry does not stop it.
// Events due exactly at `until` still run.
int64_t Chip::RunUntil(int64_t until) {
    // One event at a time under the lock, so that register accesses from
    // other threads go between events.
    for (;;) {
        std::lock_guard g(lock_);
        const int64_t t = NextEventTime();
        if (t > until) {
            now_ = std::max(now_, until);
            return now_;
        }
        now_ = std::max(now_, t);
        const bool before = Line();
        // One event is handled per pass. When several are due together, the I2C end goes first,
        // then the watchdog, then the plan; the others are still due in the next pass.
        if (i2cDoneAt_ >= 0 && i2cDoneAt_ <= now_) {
            i2cDoneAt_ = -1;
            i2cAckStatus_ = i2cAck_;
            if ((config_[0x50 / 4] & 3) != 3) intStat_ |= irq::kI2cDone;
        } else if (watchdogOn_ && lastKick_ + kWatchdogNs <= now_) {
            resets_.push_back(now_);
            // The period restarts after a reset, so an enabled watchdog that gets no kick records
            // one every two seconds.
            lastKick_ = now_;
        } else if (planPos_ < plan_.size()) {
            Process(plan_[planPos_++]);
        } else {
            PlanField();
        }
        if (!before && Line()) return now_;
    }
}

// ---- test API ----

int Chip::SelectedPort() {
    std::lock_guard g(lock_);
    return port_;
}

void Chip::SetCamera(int port, CameraSource source) {
    std::lock_guard g(lock_);
    if (port >= 0 && port < setup_.ports) setup_.cameras[size_t(port)].source = std::move(source);
}

void Chip::SetCameraLost(int port, bool lost) {
    std::lock_guard g(lock_);
    if (port >= 0 && port < setup_.ports) setup_.cameras[size_t(port)].lost = lost;
}

void Chip::SetSettleFields(int port, int fields) {
    std::lock_guard g(lock_);
    // The new value counts from the next port switch. Even 0 leaves the rest of the field of the
    // switch unsettled.
    if (port >= 0 && port < setup_.ports) setup_.cameras[size_t(port)].settle = std::max(0, fields);
}

void Chip::InjectErrorBits(uint32_t bits, int fields) {
    std::lock_guard g(lock_);
    injectBits_ = bits & 0x000FF000u;
    // Replaces what was left of an earlier injection, and takes effect when the next field begins.
    injectFields_ = fields;
}

void Chip::SetClockStuck(bool stuck) {
    std::lock_guard g(lock_);
    bus_.SetClockStuck(stuck);
}

bool Chip::RelayOn(int relay) {
    std::lock_guard g(lock_);
    if (relay < 0 || relay > 2) return false;
    const uint32_t m = kRelayLines[relay];
    // A relay is on only when its line is both enabled as an output and latched high.
    return (regs_[reg::kGpioOe / 4] & m) && (regs_[reg::kGpioData / 4] & m);
}

int Chip::WatchdogResets() {
    std::lock_guard g(lock_);
    return int(resets_.size());
}

std::vector<int64_t> Chip::WatchdogResetTimes() {
    std::lock_guard g(lock_);
    return resets_;
}

bool Chip::WatchdogEnabled() {
    std::lock_guard g(lock_);
    return watchdogOn_;
}

uint32_t Chip::Peek(uint32_t offset) {
    std::lock_guard g(lock_);
    // Interrupt status is kept in intStat_ and not in this array, so it does not show here.
    return offset < 0x1000 ? regs_[offset / 4] : 0;
}

uint64_t Chip::FieldsRun() {
    std::lock_guard g(lock_);
    // Counts planned fields, including the one planned at construction, so it is 1 before time has
    // moved.
    return fieldsRun_;
}

bool Chip::EngineHalted() {
    std::lock_guard g(lock_);
    return engine_.Halted();
}

}  // namespace sim
