#pragma once
// The card-control property set: the register command with its pseudo
// registers, the general-purpose port and I2C command blocks, the EEPROM,
// and the bus interfaces handed to other drivers.

#include <cstdint>

#include "driver/device.h"

namespace sentrel {

inline constexpr uint32_t CARDCONTROL_GPIO_COMMAND = 2, CARDCONTROL_I2C_COMMAND = 4, CARDCONTROL_REGISTER = 5;
inline constexpr uint32_t CC_READ_REGISTER = 0x11000019, CC_WRITE_REGISTER = 0x11000020;
inline constexpr uint32_t PREG_STATUS = 0x996, PREG_SWITCH_TABLE = 0x997, PREG_EEPROM = 0x998, PREG_CARD_BASE = 0x999;
inline constexpr uint32_t kGpioBlockBytes = 328, kI2cBlockBytes = 120, kRegisterBlockBytes = 40;
inline constexpr uint32_t kSwitchCommandBytes = 40 + 480;

kernel::NTSTATUS CustomPropertySet(DeviceExtension& x, kernel::PropertyInfo& p, uint32_t* returned);
kernel::NTSTATUS CustomPropertyGet(DeviceExtension& x, kernel::PropertyInfo& p, uint32_t* returned);
kernel::NTSTATUS QueryBusInterface(DeviceExtension& x, kernel::InterfaceQuery& q);

// EEPROM bytes through the device's own bus (the access steps of the bus
// interface); false when the bus refused.
bool EepromRead(DeviceExtension& x, uint8_t address, uint8_t* byte);
bool EepromWrite(DeviceExtension& x, uint8_t address, uint8_t byte);

// The bus interfaces other drivers get (control blocks as published).
struct I2cControl {
    uint32_t command = 0, cookie = 0;
    uint8_t data = 0, reserved[3] = {};
    uint32_t flags = 0, status = 0, clockRate = 0;
};
struct I2cInterface {
    uint16_t size = 0, version = 0;
    DeviceExtension* context = nullptr;
    kernel::NTSTATUS (*openBus)(DeviceExtension* x, bool open, I2cControl* c) = nullptr;
    kernel::NTSTATUS (*accessBus)(DeviceExtension* x, I2cControl* c) = nullptr;
};
struct GpioControl {
    uint32_t command = 0, flags = 0, cookie = 0, status = 0, byteCount = 0, bufferSize = 0, pins = 0;
    const uint32_t* pinMask = nullptr;
    uint32_t* data = nullptr;
    void (*completion)(void*) = nullptr;
};
struct GpioInterface {
    uint16_t size = 0, version = 0;
    DeviceExtension* context = nullptr;
    kernel::NTSTATUS (*openPort)(DeviceExtension* x, bool open, GpioControl* c) = nullptr;
    kernel::NTSTATUS (*accessPort)(DeviceExtension* x, GpioControl* c) = nullptr;
};
struct InputSelectInterface {
    uint16_t size = 0, version = 0;
    DeviceExtension* context = nullptr;
    kernel::NTSTATUS (*request)(DeviceExtension* x, const uint32_t* words) = nullptr;
};

}  // namespace sentrel
