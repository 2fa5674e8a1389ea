/*
 * Drives the I2C bus through one control register, either by handing whole bytes to the chip's
 * engine or by moving the clock and data lines by hand. A setup call comes first: the Hw calls
 * fail with kWrongMode outside hardware mode, and line changes need software mode, which Start
 * enters by itself. The low bits of control_ hold the line levels and the high bits the rate, and
 * both ways send it with their writes. A failure leaves its code in error_, where an outer
 * software step may replace the code of an inner one.
 */
#include "driver/i2c_bus.h"

namespace sentrel {

namespace {
constexpr uint32_t kByteDone = 1u << 8, kAcked = 1u << 25;
constexpr int64_t kTimeout100ns = 500 * 10000;  // 500 ms
}  // namespace

CI2cBus::CI2cBus(const Window* w) : w_(w), reg110_(w, 0x110, kReadWrite), status_(w, 0x100, kReadWrite) {}

void CI2cBus::SetRate(uint32_t rate) {
    // Bits 4 to 7 are rebuilt from zero: from 0x03, a rate of 100000 gives 0x83, 400000 gives
    // 0xC3, and 0 or 1 leaves 0x03.
    control_ = uint8_t(control_ & ~0xF0);
    if (rate > 1) control_ |= 0x80;
    if (rate == 400000) control_ |= 0x40;
}

void CI2cBus::SetupHardware(uint32_t rate) {
    control_ = 0x03;  // clock and data high
    SetRate(rate);
    mode_ = kHardware;
    error_ = kOk;
}

void CI2cBus::SetupSoftware(uint32_t rate) {
    control_ = 0x03;
    SetRate(rate);
    control_ = uint8_t(control_ & ~0xC0);  // lines by hand
    WriteControl();
    // The half period comes from the rate against the steady clock: no
    // calibration loop.
    halfPeriodUs_ = rate > 1 ? (500000 + rate - 1) / rate : 5;
    // The division already rounds up, 400000 giving 2 us, so zero arises only when the sum wraps
    // for a huge rate.
    if (halfPeriodUs_ == 0) halfPeriodUs_ = 1;
    mode_ = kSoftware;
    error_ = kOk;
}

bool CI2cBus::WaitByteDone() {
    const int64_t start = w_->services->ReadPerfTime();
    for (;;) {
        if (uint32_t(status_.Read()) & kByteDone) {
            status_.Write(int32_t(kByteDone));  // clears only that bit
            return true;
        }
        // The status is looked at before the time, so a byte that finished during a long stall
        // still counts.
        if (w_->services->ReadPerfTime() - start > kTimeout100ns) return Fail(kTimeout);
        w_->services->Stall(100);
    }
}

bool CI2cBus::HwWord(uint32_t word, uint32_t firstWaitUs) {
    reg110_.Write(int32_t(word));
    w_->services->Stall(firstWaitUs);
    if (!WaitByteDone()) return false;
    // The wait wrote back just the done bit, so the acknowledge can still be read here.
    if (!(uint32_t(status_.Read()) & kAcked)) return Fail(kNoAck);
    return true;
}

bool CI2cBus::HwRead(uint8_t a, uint8_t* byte) {
    if (mode_ != kHardware) return Fail(kWrongMode);
    // The top byte is the address with its read bit set; the received byte comes back in bits 8 to
    // 15.
    if (!HwWord(uint32_t(a | 1) << 24 | (control_ & 0xFB), 500)) return false;
    *byte = uint8_t(uint32_t(reg110_.Read()) >> 8);
    return true;
}

bool CI2cBus::HwWrite(uint8_t a, uint8_t b) {
    if (mode_ != kHardware) return Fail(kWrongMode);
    // The 0xCB mask drops flag bits 2, 4 and 5: at 100000, address 0x40 and byte 0x12 give
    // 0x40120083.
    return HwWord(uint32_t(a) << 24 | uint32_t(b) << 16 | (control_ & 0xCB), 500);
}

bool CI2cBus::HwWrite2(uint8_t a, uint8_t b, uint8_t c) {
    if (mode_ != kHardware) return Fail(kWrongMode);
    return HwWord(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | (control_ & 0xCB) | 4, 500);
}

bool CI2cBus::HwBlockWrite(uint8_t a, const uint8_t* data, uint32_t n) {
    if (mode_ != kHardware) return Fail(kWrongMode);
    if (n == 0) return Fail(kNoAck);
    if (n == 1) return HwWrite(a, data[0]);
    if (!HwWord(uint32_t(a) << 24 | uint32_t(data[0]) << 16 | (control_ & 0xCB) | 0x20, 500)) return false;
    for (uint32_t i = 1; i < n; ++i) {
        // Three bytes go out with the flags 0x20, 0x30 and 0x10: 0x20 is on each word but the
        // last, 0x10 on each but the first.
        const uint32_t tail = i + 1 == n ? 0x10 : 0x30;
        if (!HwWord(uint32_t(data[i]) << 24 | (control_ & 0xCB) | tail, 200)) return false;
    }
    return true;
}

void CI2cBus::HalfPeriod() { w_->services->Stall(halfPeriodUs_); }

bool CI2cBus::SetClock(int v) {
    if (mode_ != kSoftware) return Fail(kWrongMode);
    control_ = uint8_t(v ? control_ | 2 : control_ & ~2);
    WriteControl();
    const int64_t start = w_->services->ReadPerfTime();
    // The line is read back because a slow device may hold the clock low; the half period starts
    // once the level is there.
    while (int((uint32_t(reg110_.Read()) >> 1) & 1) != (v ? 1 : 0)) {
        if (w_->services->ReadPerfTime() - start > kTimeout100ns) return Fail(kTimeout);
        w_->services->Stall(halfPeriodUs_);
    }
    HalfPeriod();
    return true;
}

bool CI2cBus::SetData(int v) {
    if (mode_ != kSoftware) return Fail(kWrongMode);
    control_ = uint8_t(v ? control_ | 1 : control_ & ~1);
    WriteControl();
    HalfPeriod();
    return true;
}

bool CI2cBus::Start() {
    if (mode_ != kSoftware) {
        SetupSoftware(100000);
        Stop();
    }
    if (!SetData(1)) return Fail(kDataFailed);
    if (!SetClock(1)) return Fail(kClockFailed);
    // Data falling under a high clock is the start condition, so both lines must be high before
    // this.
    if (!SetData(0)) return Fail(kDataFailed);
    if (!SetClock(0)) return Fail(kClockFailed);
    return true;
}

bool CI2cBus::Stop() {
    if (!SetClock(0)) return Fail(kClockFailed);
    // Data must be low before the clock rises, since its rise under a high clock is the stop
    // condition.
    if (!SetData(0)) return Fail(kDataFailed);
    if (!SetClock(1)) return Fail(kClockFailed);
    if (!SetData(1)) return Fail(kDataFailed);
    return true;
}

bool CI2cBus::WriteByte(uint8_t b) {
    for (int i = 7; i >= 0; --i) {
        if (!SetClock(0)) return Fail(kClockFailed);
        if (!SetData(b >> i & 1)) return Fail(kDataFailed);
        if (!SetClock(1)) return Fail(kClockFailed);
    }
    // Data is released with the clock low so the receiver can pull it down; the acknowledge is
    // awaited before the ninth clock pulse.
    if (!SetClock(0) || !SetData(1)) return Fail(kClockFailed);
    const int64_t start = w_->services->ReadPerfTime();
    while (uint32_t(reg110_.Read()) & 1) {
        if (w_->services->ReadPerfTime() - start > kTimeout100ns) {
            Stop();
            // Set after Stop, whose own failure would otherwise leave another code.
            return Fail(kTimeout);
        }
        w_->services->Stall(halfPeriodUs_);
    }
    if (!SetClock(1) || !SetClock(0)) return Fail(kClockFailed);
    return true;
}

bool CI2cBus::ReadByte(uint8_t* b) {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
        // Data must already be released, as WriteByte and SendAck leave it. Bits arrive high bit
        // first, and the clock stays high after the last.
        if (!SetClock(0) || !SetClock(1)) return Fail(kClockFailed);
        v = uint8_t(v << 1 | (uint32_t(reg110_.Read()) & 1));
    }
    *b = v;
    return true;
}

bool CI2cBus::SendAck() {
    return SetClock(0) && SetData(0) && SetClock(1) && SetClock(0) && SetData(1) ? true : Fail(kClockFailed);
}

bool CI2cBus::SendNak() {
    return SetClock(0) && SetData(1) && SetClock(1) && SetClock(0) && SetData(0) ? true : Fail(kClockFailed);
}

}  // namespace sentrel
