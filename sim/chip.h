#pragma once
// One capture chip of the simulated card, as the datasheet describes it: a
// function on the simulated PCI bus with its register window, video timing,
// decoder, DMA engine, general-purpose lines and I2C bus.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/kernel/pci_function.h"
#include "platform/kernel/phys_memory.h"
#include "sim/dma_engine.h"
#include "sim/i2c.h"
#include "sim/picture.h"

namespace sim {

inline constexpr uint16_t kVendorId = 0x4B58;
inline constexpr uint16_t kDeviceId = 0x0C01;

// Register offsets the card and its users name.
namespace reg {
inline constexpr uint32_t kStatus = 0x000, kIform = 0x004, kTdec = 0x008, kBright = 0x028, kContrastLo = 0x030,
                          kSatULo = 0x034, kSatVLo = 0x038, kHue = 0x03C, kAdc = 0x068, kSreset = 0x07C,
                          kColorFmt = 0x0D4, kColorCtl = 0x0D8, kCapCtl = 0x0DC, kVbiPackSize = 0x0E0,
                          kVbiPackDel = 0x0E4, kIntStat = 0x100, kIntMask = 0x104, kGpioDmaCtl = 0x10C,
                          kI2c = 0x110, kProgStart = 0x114, kGpioOe = 0x118, kGpioIrqEn = 0x11C, kGpioData = 0x200;
}

// What a port has.
struct PortCamera {
    CameraSource source;
    int settle = 1;  // fields, 0..3
    bool lost = false;
};

// Lines of the card that only chip 0 carries.
struct CardLines {
    std::atomic<uint8_t> sensors{0};  // bits 0..3
};

class Chip final : public kernel::IPciFunction {
public:
    struct Setup {
        int position = 0;   // on the card
        int ports = 4;      // 4 or 16
        bool fourChipCard = false;
        bool lines625 = false;  // the card's standard
        uint32_t base = 0;  // window base
        uint16_t subsystemId = 0;
        uint8_t irqLine = 0;
        std::vector<PortCamera> cameras;  // `ports` entries
        Eeprom* eeprom = nullptr;        // chip 0
        CardLines* lines = nullptr;      // chip 0
    };
    static constexpr int64_t kWatchdogNs = 2'000'000'000;

    Chip(Setup setup, kernel::PhysicalMemory& memory);

    // IPciFunction
    uint32_t ConfigRead(uint32_t offset) override;
    void ConfigWrite(uint32_t offset, uint32_t value) override;
    uint32_t MmioRead(uint32_t offset, int bytes) override;
    void MmioWrite(uint32_t offset, int bytes, uint32_t value) override;
    bool InterruptAsserted() override;
    int64_t RunUntil(int64_t untilNs) override;
    int64_t NowNs() override;

    // Test API (faults and looks).
    int SelectedPort();
    int Ports() const { return setup_.ports; }
    void SetCamera(int port, CameraSource source);
    void SetCameraLost(int port, bool lost);
    void SetSettleFields(int port, int fields);
    // The next `fields` fields each raise `bits` (INT_STAT bits 12..19).
    void InjectErrorBits(uint32_t bits, int fields);
    void SetClockStuck(bool stuck);
    bool RelayOn(int relay);  // 0..2
    int WatchdogResets();
    std::vector<int64_t> WatchdogResetTimes();
    bool WatchdogEnabled();
    uint32_t Peek(uint32_t offset);  // a register's stored bits, no side effects
    int PowerState();
    uint64_t FieldsRun();
    bool EngineHalted();

private:
    struct Event {
        int64_t t;
        enum Kind { Begin, VbiCode, VbiLine, Vsync, VideoCode, VideoLine, End } kind;
        int n;
    };
    bool Line() const;
    void ResetRegisters(bool all);
    bool Timing625() const;
    void PlanField();
    void Process(const Event& e);
    void Feed(const StreamItem& item);
    void RenderVideoLine(int j);
    void UpdatePort();
    int PortFromRegisters() const;
    bool CameraPresent(int port) const;
    bool Settled() const { return settleLeft_ == 0; }
    uint32_t StatusByte() const;
    uint32_t GpioLevels() const;
    void LinesChanged();
    void I2cWrite(uint32_t v);
    int64_t NextEventTime() const;

    Setup setup_;
    kernel::PhysicalMemory& memory_;
    DmaEngine engine_;
    I2cBus bus_;
    mutable std::mutex lock_;

    uint32_t regs_[1024] = {};
    uint32_t config_[64] = {};
    uint32_t intStat_ = 0;  // bits 0..23 and 28..31
    int64_t now_ = 0;

    // timing
    int64_t fieldIndex_ = -1;
    int64_t fieldStart_ = 0;
    int64_t fieldPeriod_ = 0;
    bool field625_ = false;
    std::vector<Event> plan_;
    size_t planPos_ = 0;
    bool dropField_ = false;
    bool videoOn_ = false, vbiOn_ = false;
    int outLines_ = 0;
    // scaler and colour of the field, taken when it begins
    int lf_ = 240;
    int hactive_ = 0;
    uint16_t hscale_ = 0;
    int vscale_ = 0;
    int code_ = 0;
    bool byteSwap_ = false, wordSwap_ = false;

    // ports
    int port_ = 0;
    int settleLeft_ = 0;
    uint32_t injectBits_ = 0;
    int injectFields_ = 0;
    bool faultThisField_ = false;

    // lines, watchdog, I2C
    uint32_t lastLevels_ = 0;
    bool watchdogOn_ = false;
    int64_t lastKick_ = 0;
    std::vector<int64_t> resets_;
    int64_t i2cDoneAt_ = -1;
    bool i2cAck_ = false;
    uint8_t i2cByte_ = 0;
    bool i2cAckStatus_ = false;

    uint64_t fieldsRun_ = 0;

    // scratch for one line
    SourceLine src_;
    ScaledLine scaled_;
    PackedLine packed_;
    std::vector<uint8_t> vbi_;
};

}  // namespace sim
