#pragma once
// The capture library's process-wide state and the register transport that
// every part of the library shares. Nothing here leaves the library.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "capture/capture_types.h"
#include "filter/switch_port_control.h"
#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

namespace grabkit {

using com::FAILED;
using com::SUCCEEDED;

inline constexpr int kMaxDevices = 16;
inline constexpr int kPortsPerDevice = 16;
// Caps of the maps; devices that would overflow them stay unused.
inline constexpr int kMaxChannels = 64, kMaxInputs = 64, kMaxOutputs = 48;
// Port-list entry of a port that carries no channel: its frames are dropped.
inline constexpr uint8_t kNoChannel = 0xFF;
inline constexpr int kInvalidCardType = 11;

// Registers and pseudo registers of the register command.
inline constexpr uint32_t kRegAdcInterface = 0x068;  // bit 0x10: AGC off
inline constexpr uint32_t kRegGpioOutputEnable = 0x118;
inline constexpr uint32_t kRegGpioData = 0x200;
inline constexpr uint32_t kRegStatus = 0x996;
inline constexpr uint32_t kRegEeprom = 0x998;
inline constexpr uint32_t kRegWindowBase = 0x999;

// EEPROM bytes.
inline constexpr uint8_t kEepromModelCode = 4, kEepromVariant = 5;
inline constexpr uint8_t kEepromUserArea = 0xE0, kEepromUserAreaBytes = 16;
inline constexpr uint8_t kEepromCompanyLow = 222, kEepromCompanyHigh = 223;

// One capture device, in the order the devices were found.
struct DeviceRecord {
    char friendlyName[128] = {};
    com::ComPtr<dshow::IBaseFilter> deviceFilter;
    com::ComPtr<dshow::IKsPropertySet> propertySet;  // of the preview pin
    com::ComPtr<dshow::IBaseFilter> switchFilter;
    com::ComPtr<portmux::ISwitchPortControl> control;
    int ordinal = -1;  // position among all video input devices
    // Serialises the register commands to this device. A read-modify-write
    // (relays, AGC, watchdog lines) holds it across all its commands through
    // DeviceLock, so commands from other threads cannot fall in between;
    // each single command takes it again, hence recursive.
    std::recursive_mutex busy;
};

struct ChannelMapEntry {
    uint8_t card = 0, indexOnCard = 0, device = 0, port = 0;  // device: physical position
};
struct IoMapEntry {
    uint8_t card = 0, indexOnCard = 0, device = 0;  // device: record of the card's first device
};

struct CaptureGraph {
    com::ComPtr<dshow::ICaptureGraphBuilder2> builder;
    com::ComPtr<dshow::IGraphBuilder> graph;
    std::array<uint8_t, kMaxDevices> order{};  // physical position -> device record
    std::array<DeviceRecord, kMaxDevices> records;
    int devices = 0;   // records in use (0..16)
    int attached = 0;  // records holding graph objects (at least `devices`)
    int mainCards = 0, subCards = 0, typeSubCards = 0, cards = 0;
    int channels = 0, inputs = 0, outputs = 0;
    int cardType = kInvalidCardType;
    uint8_t modelCode = 255, variant = 255;
    std::array<ChannelMapEntry, kMaxChannels> channelMap{};
    std::array<IoMapEntry, kMaxInputs> inputMap{};
    std::array<IoMapEntry, kMaxOutputs> outputMap{};
    // Per physical position: entry k = the channel on port k, kNoChannel when
    // none. Read by the forwarders on the streaming threads.
    std::array<std::array<std::atomic<uint8_t>, kPortsPerDevice>, kMaxDevices> portLists{};
    bool initialised = false;
    bool comInitialised = false;  // this library's CoInitializeEx succeeded
    std::atomic<bool> running{false};
    // Read once per frame by the forwarders.
    std::atomic<CaptureCallback> callback{nullptr};
};

// The process's capture graph.
CaptureGraph& Graph();

// The device record at a physical position (null past the devices).
DeviceRecord* RecordAtPosition(int position);

// Holds a device's register lock across several commands.
class DeviceLock {
public:
    explicit DeviceLock(DeviceRecord& r) : lock_(r.busy) {}

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// Register commands (property 5 of the card-control set on the record's
// preview pin), by device record number; false when the record is not in
// use or the driver refuses. `value` carries the argument in and the
// answer out.
bool ReadRegister(int record, uint32_t reg, uint32_t& value);
bool WriteRegister(int record, uint32_t reg, uint32_t value);
// Read, then write back with `set` bits set and `clear` bits cleared, all
// under the device's lock.
bool ModifyRegister(int record, uint32_t reg, uint32_t set, uint32_t clear);
bool ReadEepromByte(int record, uint8_t address, uint8_t& byte);
bool WriteEepromByte(int record, uint8_t address, uint8_t data);
bool ReadCardStatus(int record, uint8_t& status);

// A message box titled "Sentrel Error" (stderr without a GUI).
void ShowSentrelError(const char* text);

// Set-up steps of the topology: false after its message when the cards'
// topology cannot be read or is not supported.
bool ReadCardTopology();
void SortDevices();
void BuildChannelMap();
void BuildIoMaps();

// The hardware watchdog as capture start and close need it: re-enabled at
// every start when the watchdog is on (false otherwise); stopped, its
// thread joined, before the graph is released.
bool EnableHardwareWatchdog();
void StopWatchdogForClose();

}  // namespace grabkit
