/*
 * Declares one bus object with two ways to transfer, a byte engine and hand-driven lines, which
 * share a control byte, a mode and an error code. A setup call picks the mode, and a transfer for
 * the other mode fails through Fail, which records the code and returns false in one step. Start
 * is the exception, as it switches to software mode itself.
 */
#pragma once
// The chip's I2C bus: the hardware byte engine and the software lines.

#include <cstdint>

#include "driver/registers.h"

namespace sentrel {

class CI2cBus {
public:
    enum Mode { kNotSet = 0, kHardware = 1, kSoftware = 2 };
    enum Error { kOk = 0, kWrongMode = 2, kNoAck = 3, kTimeout = 4, kClockFailed = 5, kDataFailed = 6 };

    explicit CI2cBus(const Window* w);

    void SetupHardware(uint32_t rate);
    void SetupSoftware(uint32_t rate);
    void SetRate(uint32_t rate);
    // Hardware transfers: true on success (else lastError).
    bool HwRead(uint8_t address, uint8_t* byte);
    bool HwWrite(uint8_t address, uint8_t b);
    bool HwWrite2(uint8_t address, uint8_t b, uint8_t c);
    bool HwBlockWrite(uint8_t address, const uint8_t* data, uint32_t n);
    // Software lines.
    bool Start();
    bool Stop();
    bool WriteByte(uint8_t b);  // takes the acknowledge
    bool ReadByte(uint8_t* b);
    bool SendAck();
    bool SendNak();
    bool SetClock(int v);
    bool SetData(int v);

    int Mode() const { return mode_; }
    // Success does not reset the code; the two setup calls do.
    int LastError() const { return error_; }
    uint8_t Control() const { return control_; }

private:
    bool Fail(int e) {
        error_ = e;
        return false;
    }
    bool WaitByteDone();
    bool HwWord(uint32_t word, uint32_t firstWaitUs);
    void HalfPeriod();
    void WriteControl() { reg110_.Write(control_); }

    const Window* w_;
    CRegister32 reg110_;
    CRegister32 status_;
    // Shadow of the register's low byte: line levels in bits 0 and 1, rate in bits 6 and 7.
    uint8_t control_ = 0;
    int mode_ = kNotSet;
    int error_ = kOk;
    uint32_t halfPeriodUs_ = 5;
};

}  // namespace sentrel
