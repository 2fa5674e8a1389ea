#pragma once
// Port switching and frame tags: which port a frame came from, whether it
// settled, where the multiplexer goes next, the port's picture values.

#include <cstdint>

#include "driver/device.h"

namespace sentrel {

inline constexpr size_t kSwitchTableBytes = 480;

// The 16-port multiplexer's line pattern of a port (mask 0x820003).
uint32_t PortPattern(int port);
// A 4-port multiplexer code (bits 5..6 of register 0x04) and back.
uint32_t MuxCode(int port);
int PortFromMuxCode(uint32_t iform);

// Takes over a table (the 480 bytes as they travel); 1, or 0 when refused.
// Staged here and swapped in by ApplyPortSettings at the next frame.
int LoadSwitchTable(DeviceExtension& x, const uint8_t* table, size_t size);
// The state a video stream starts from.
void ResetSwitching(DeviceExtension& x);
int OnFrameSwitchPort(DeviceExtension& x, FrameRequest* buffer);
void ApplyPortSettings(DeviceExtension& x);
// Encodes the driver's view of the table (for tests and the filter's reads).
void EncodeSwitchTable(const SwitchTableState& t, uint8_t* out480);
bool SixteenPorts(DeviceExtension& x);

}  // namespace sentrel
