#pragma once
// A chip's I2C bus (datasheet section 8) with the card's EEPROM (8.1) on it.
// Lines are open drain: a line is high only while nobody pulls it low.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace sim {

// 256-byte EEPROM at 0xA0/0xA1 with a 15 ms write cycle.
class Eeprom {
public:
    static constexpr int64_t kWriteCycleNs = 15'000'000;
    static constexpr uint8_t kAddress = 0xA0;

    Eeprom();
    // The image file; written back after every write cycle (empty: none).
    void SetImageFile(std::filesystem::path file) { file_ = std::move(file); }
    const std::filesystem::path& ImageFile() const { return file_; }

    uint8_t Byte(int a) const { return mem_[a & 0xFF]; }
    void SetByte(int a, uint8_t v) { mem_[a & 0xFF] = v; }
    uint8_t* Data() { return mem_; }
    bool Save() const;

    // Faults: answers nothing at all; a write cycle longer than the part's
    // stated one (the host must ask again until it answers).
    void SetSilent(bool s) { silent_ = s; }
    void SetWriteCycleNs(int64_t ns) { writeCycleNs_ = ns; }

    // The device's own pull on SDA (false: pulls low).
    bool SdaOut() const { return sdaOut_ || silent_; }
    // The bus levels changed (called on every change).
    void Lines(bool scl, bool sda, int64_t nowNs);
    bool Busy(int64_t nowNs) const { return nowNs < busyUntil_; }
    int WritesCompleted() const { return writes_; }

private:
    enum class State { Idle, Address, WordAddress, Data, AckFall, AckHold, Read, ReadAck };
    void ByteReceived(int64_t now);
    void Stop(int64_t now);
    void DriveReadBit();

    uint8_t mem_[256];
    std::filesystem::path file_;
    bool silent_ = false;
    bool scl_ = true, sda_ = true;
    bool sdaOut_ = true;
    State state_ = State::Idle;
    State after_ = State::Idle;  // where the acknowledge leads
    int bits_ = 0;
    uint8_t shift_ = 0;
    uint8_t counter_ = 0;
    bool addressed_ = false;
    // a write in progress
    uint8_t page_[16];
    int pending_ = 0;
    uint8_t pageStart_ = 0;
    bool wordAddressed_ = false;
    int64_t busyUntil_ = 0;
    int64_t writeCycleNs_ = kWriteCycleNs;
    int writes_ = 0;
};

class I2cBus {
public:
    void Attach(Eeprom* e) { eeprom_ = e; }
    // The chip's drive (true: released).
    void Drive(bool scl, bool sda, int64_t nowNs);
    bool Scl() const { return hostScl_ && !sclStuck_; }
    bool Sda() const { return hostSda_ && (!eeprom_ || eeprom_->SdaOut()); }
    void SetClockStuck(bool s) { sclStuck_ = s; }
    bool ClockStuck() const { return sclStuck_; }

private:
    Eeprom* eeprom_ = nullptr;
    bool hostScl_ = true, hostSda_ = true;
    bool sclStuck_ = false;
};

}  // namespace sim
