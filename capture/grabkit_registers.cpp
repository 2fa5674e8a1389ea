// Register commands: 40-byte records sent to the driver as property 5 of its
// card-control set on a device's preview pin. A read is a set followed by a
// get of the same buffer; a write is one set. Pseudo registers answer in the
// result field (EEPROM bytes, status, the window base).

#include "capture/grabkit.h"
#include "capture/grabkit_internal.h"
#include "filter/switch_table.h"
#include "platform/bytes/little_endian.h"
#include "platform/kernel/ks_media.h"

namespace grabkit {

namespace {

constexpr size_t kCommand = 24, kRegister = 28, kValue = 32, kResult = 36;
constexpr uint32_t kEepromReadArg = 0x4000, kEepromWriteArg = 0x8000, kStatusArg = 0x4000;

// The record when it is in use and has a property set, else null.
DeviceRecord* UsableRecord(int record) {
    CaptureGraph& g = Graph();
    if (record < 0 || record >= g.devices) return nullptr;
    DeviceRecord& r = g.records[size_t(record)];
    return r.propertySet ? &r : nullptr;
}

bool SendCommand(DeviceRecord& r, uint32_t command, uint32_t reg, uint32_t& value, bool answer) {
    uint8_t buf[portmux::kCommandBytes] = {};
    platform::le::put32(buf + kCommand, command);
    platform::le::put32(buf + kRegister, reg & 0xFFFF);
    platform::le::put32(buf + kValue, value);
    const com::GUID& set = kernel::ks::kPropCardControl;
    if (FAILED(r.propertySet->Set(set, portmux::CARDCONTROL_REGISTER, buf, sizeof buf, buf, sizeof buf))) return false;
    if (!answer) return true;
    uint32_t returned = 0;
    if (FAILED(r.propertySet->Get(set, portmux::CARDCONTROL_REGISTER, buf, sizeof buf, buf, sizeof buf, &returned)))
        return false;
    value = platform::le::get32(buf + kResult);
    return true;
}

}  // namespace

bool ReadRegister(int record, uint32_t reg, uint32_t& value) {
    DeviceRecord* r = UsableRecord(record);
    if (!r) return false;
    DeviceLock lock(*r);
    return SendCommand(*r, portmux::CC_READ_REGISTER, reg, value, true);
}

bool WriteRegister(int record, uint32_t reg, uint32_t value) {
    DeviceRecord* r = UsableRecord(record);
    if (!r) return false;
    DeviceLock lock(*r);
    return SendCommand(*r, portmux::CC_WRITE_REGISTER, reg, value, false);
}

bool ModifyRegister(int record, uint32_t reg, uint32_t set, uint32_t clear) {
    DeviceRecord* r = UsableRecord(record);
    if (!r) return false;
    DeviceLock lock(*r);
    uint32_t value = 0;
    return ReadRegister(record, reg, value) && WriteRegister(record, reg, (value | set) & ~clear);
}

bool ReadEepromByte(int record, uint8_t address, uint8_t& byte) {
    uint32_t v = uint32_t(address) << 24 | kEepromReadArg;
    if (!ReadRegister(record, kRegEeprom, v)) return false;
    byte = uint8_t(v >> 16);
    return true;
}

bool WriteEepromByte(int record, uint8_t address, uint8_t data) {
    // The driver takes EEPROM writes as a read command too.
    uint32_t v = uint32_t(address) << 24 | uint32_t(data) << 16 | kEepromWriteArg;
    return ReadRegister(record, kRegEeprom, v);
}

bool ReadCardStatus(int record, uint8_t& status) {
    uint32_t v = kStatusArg;
    if (!ReadRegister(record, kRegStatus, v)) return false;
    status = uint8_t(v >> 16);
    return true;
}

}  // namespace grabkit
