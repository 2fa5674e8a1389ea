#pragma once
// The switch table as the filter keeps it and sends it to the driver: 480
// bytes, little-endian, behind a 40-byte register command (520 bytes in
// one property request). Offsets:
//   +0 port count (u8)   +1 port of the last frame (u8)   +2 enabled mask (u16)
//   +4 + 24 p            port p's entry: brightness, contrast, saturation, hue, sharpness, 0 (u32 each)
//   +388..+404           the device's own values in the same order
//   +413                 255: round robin over the mask; 0: the user sequence at +444 (30 bytes)
//   +476                 new-switch-port mode (u8, 0 or 1)
// Every other byte is sent as 0.

#include <cstddef>
#include <cstdint>

namespace portmux {

inline constexpr size_t kTableBytes = 480, kCommandBytes = 40, kSendBytes = kCommandBytes + kTableBytes;
inline constexpr size_t kTablePortCount = 0, kTableLastPort = 1, kTableMask = 2, kTableEntries = 4,
                        kTableEntryBytes = 24, kTableDevice = 388, kTableSequenceFlag = 413,
                        kTableSequence = 444, kTableSequenceBytes = 30, kTableNewSwitchPort = 476;

// Picture fields in entry order.
enum class Picture : int { Brightness = 0, Contrast = 1, Saturation = 2, Hue = 3, Sharpness = 4 };

// Offset of a picture field of index 0..15 (a port) or 16 (the device).
constexpr size_t PictureOffset(int index, Picture field) {
    return (index == 16 ? kTableDevice : kTableEntries + kTableEntryBytes * size_t(index)) + 4 * size_t(field);
}

// Register command fields (after the 24-byte property header).
inline constexpr uint32_t CC_READ_REGISTER = 0x11000019, CC_WRITE_REGISTER = 0x11000020;
inline constexpr uint16_t PREG_STATUS = 0x996, PREG_SWITCH_TABLE = 0x997, PREG_EEPROM = 0x998;
inline constexpr uint32_t CARDCONTROL_REGISTER = 5;

}  // namespace portmux
