// Register commands to the cards beyond streaming: the EEPROM exports,
// sensor inputs, relay outputs, the decoder's gain control and the ports'
// switching order through the switch filters.
#include <iterator>

#include "capture/grabkit.h"
#include "capture/grabkit_internal.h"

namespace grabkit {
namespace {

// GPIO data bits of the card's lines.
inline constexpr int kSensorFirstBit = 2;
inline constexpr uint32_t kRelayLines[] = {0x040, 0x080, 0x200};
inline constexpr uint32_t kAgcOff = 0x10;
inline constexpr int kPortSequenceLength = 30;

bool Below(int index, int count) { return index >= 0 && index < count; }

// A main card's EEPROM sits on its first device in physical order, the
// order every other call numbers devices in.
int EepromRecordOfCard(int card) {
    CaptureGraph& g = Graph();
    if (!Below(card, g.mainCards) || g.devices <= 0) return -1;
    const int perCard = g.devices / g.mainCards;
    const int position = card * perCard;
    if (!Below(position, g.devices)) return -1;
    return g.order[size_t(position)];
}

// Input and output map entries name a device record; it must be in use.
DeviceRecord* RecordInUse(int record) {
    CaptureGraph& g = Graph();
    return Below(record, g.devices) ? &g.records[size_t(record)] : nullptr;
}

int ReadByte(int card, uint8_t address, uint8_t* out) {
    const int record = EepromRecordOfCard(card);
    if (record < 0 || !out) return kGrabkitFailed;
    return ReadEepromByte(record, address, *out) ? kGrabkitOk : kGrabkitFailed;
}

int WriteByte(int card, uint8_t address, int data) {
    const int record = EepromRecordOfCard(card);
    if (record < 0) return kGrabkitFailed;
    return WriteEepromByte(record, address, uint8_t(data)) ? kGrabkitOk : kGrabkitFailed;
}

// The same read-modify-write of one register on every device in record order;
// the first failure ends it.
int ModifyEveryDevice(uint32_t reg, uint32_t set, uint32_t clear) {
    CaptureGraph& g = Graph();
    if (g.running.load()) return kGrabkitFailed;
    for (int r = 0; r < g.devices; ++r)
        if (!ModifyRegister(r, reg, set, clear)) return kGrabkitFailed;
    return kGrabkitOk;
}

}  // namespace
}  // namespace grabkit

using namespace grabkit;

int PIQ_ReadEeprom(int card, int address, uint8_t* out) {
    const uint16_t a = uint16_t(address);
    if (a >= kEepromUserAreaBytes) return kGrabkitFailed;
    return ReadByte(card, uint8_t(kEepromUserArea + a), out);
}

int PIQ_WriteEeprom(int card, int address, int data) {
    const uint16_t a = uint16_t(address);
    if (a >= kEepromUserAreaBytes) return kGrabkitFailed;
    return WriteByte(card, uint8_t(kEepromUserArea + a), data);
}

int PIQ_In_ReadEeprom(int card, int address, uint8_t* out) { return ReadByte(card, uint8_t(address), out); }

int PIQ_In_WriteEeprom(int card, int address, int data) { return WriteByte(card, uint8_t(address), data); }

int PIQ_ReadCompanyCode(int card, uint16_t* code) {
    uint8_t low = 0, high = 0;
    if (!code || ReadByte(card, kEepromCompanyLow, &low) != kGrabkitOk ||
        ReadByte(card, kEepromCompanyHigh, &high) != kGrabkitOk)
        return kGrabkitFailed;
    *code = uint16_t(high << 8 | low);
    return kGrabkitOk;
}

int PIQ_GetInput(int input, int* on) {
    CaptureGraph& g = Graph();
    if (!Below(input, g.inputs) || !on) return kGrabkitFailed;
    const IoMapEntry& e = g.inputMap[size_t(input)];
    uint32_t levels = 0;
    if (!RecordInUse(e.device) || !ReadRegister(e.device, kRegGpioData, levels)) return kGrabkitFailed;
    *on = (levels >> (kSensorFirstBit + e.indexOnCard)) & 1u ? 1 : 0;
    return kGrabkitOk;
}

int PIQ_SetOutput(int output, int on) {
    CaptureGraph& g = Graph();
    if (!Below(output, g.outputs)) return kGrabkitFailed;
    const IoMapEntry& e = g.outputMap[size_t(output)];
    DeviceRecord* record = RecordInUse(e.device);
    if (!record || e.indexOnCard >= std::size(kRelayLines)) return kGrabkitFailed;
    const uint32_t line = kRelayLines[e.indexOnCard];
    // Both registers under one hold of the device, so a watchdog kick on
    // its thread cannot write back a stale copy of the line in between.
    DeviceLock hold(*record);
    if (on) {
        if (!ModifyRegister(e.device, kRegGpioOutputEnable, line, 0)) return kGrabkitFailed;
        if (!ModifyRegister(e.device, kRegGpioData, line, 0)) return kGrabkitFailed;
    } else {
        if (!ModifyRegister(e.device, kRegGpioData, 0, line)) return kGrabkitFailed;
        if (!ModifyRegister(e.device, kRegGpioOutputEnable, 0, line)) return kGrabkitFailed;
    }
    return kGrabkitOk;
}

int PIQ_SetAGCDisabled(void) { return ModifyEveryDevice(kRegAdcInterface, kAgcOff, 0); }

// Clears the gain-control bit alone; the other bits of the register are the
// decoder's own settings.
int PIQ_SetAGCEnabled(void) { return ModifyEveryDevice(kRegAdcInterface, 0, kAgcOff); }

int PIQ_SetNewSwitchPort(void) {
    CaptureGraph& g = Graph();
    if (g.running.load()) return kGrabkitFailed;
    for (int r = 0; r < g.devices; ++r)
        if (auto& control = g.records[size_t(r)].control) control->ApplyNewSwitchPort();
    return kGrabkitOk;
}

int PIQ_SetUserDefinePortSwitch(int device, const uint8_t* sequence, int length) {
    CaptureGraph& g = Graph();
    DeviceRecord* record = Below(device, g.devices) ? RecordAtPosition(device) : nullptr;
    if (!record || !record->control || !sequence || uint16_t(length) != kPortSequenceLength) return kGrabkitFailed;
    const int lastPort = g.channels / g.devices - 1;
    for (int i = 0; i < kPortSequenceLength; ++i)
        if (int(sequence[i]) > lastPort) return kGrabkitFailed;
    return record->control->SetUserPortSequence(sequence) == 0 ? kGrabkitOk : kGrabkitFailed;
}

int PIQ_ClrUserDefinePortSwitch(int device) {
    CaptureGraph& g = Graph();
    DeviceRecord* record = Below(device, g.devices) ? RecordAtPosition(device) : nullptr;
    if (!record || !record->control) return kGrabkitFailed;
    return record->control->ClearUserPortSequence() == 0 ? kGrabkitOk : kGrabkitFailed;
}
