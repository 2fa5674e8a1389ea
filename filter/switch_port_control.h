/*
 * Declares the COM contract through which an application controls frame routing by camera port. A
 * client creates the filter by its class ID, queries it for ISwitchPortControl, then registers
 * callbacks or port buffers, chooses the ports and sets picture values. Frames come back through
 * the three callback forms, while settings and register access go through the interface's methods.
 * The two property-page IDs identify separate COM classes.
 */
#pragma once
// The switch-port filter's control interface and identifiers, shared with
// the capture library. Slot order is fixed: applications built against this
// header call the filter through it.

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

namespace portmux {

inline constexpr com::CLSID CLSID_SwitchPortFilter =
    com::MakeGuid(0x8ED11A8E, 0xD2E9, 0x4DD2, 0xB9, 0x21, 0xBB, 0x00, 0x45, 0x1D, 0xB2, 0xCB);
// Identifies the interface's exact method layout, so a client that gets a pointer for this ID
// relies on the slots and signatures below.
inline constexpr com::IID IID_ISwitchPortControl =
    com::MakeGuid(0xDC356A16, 0x6BA7, 0x491E, 0x94, 0x52, 0xEB, 0x2E, 0xF2, 0x38, 0x6F, 0xF1);
inline constexpr com::CLSID CLSID_ColorPropertyPage =
    com::MakeGuid(0xED5E556B, 0xB499, 0x4F9C, 0x81, 0xF9, 0x99, 0xEA, 0xF1, 0x66, 0xE1, 0x11);
inline constexpr com::CLSID CLSID_SensorRelayPropertyPage =
    com::MakeGuid(0x8A1668E6, 0x94B9, 0x408D, 0x98, 0x93, 0x28, 0x86, 0xB1, 0x6C, 0x9A, 0x77);

// The callback forms. They run on the filter's streaming thread; their
// results are ignored; frame bytes are valid only during the call.
using PortBufferCallback = int32_t (*)(int32_t port, int32_t signal);
using PortFrameCallback = int32_t (*)(void* context, int32_t port, uint8_t* data, int32_t length, int32_t flags);
using PortSampleCallback = int32_t (*)(void* context, int32_t port, dshow::IMediaSample* sample, int32_t signal);

// Frame-callback flags.
inline constexpr int32_t kFrameSignal = 0x1, kFrameTopLineBlack = 0x2;

class ISwitchPortControl : public com::IUnknown {
public:
    // Numbering starts at 3 because IUnknown's QueryInterface, AddRef and Release take slots 0 to
    // 2.
    virtual com::HRESULT EnableCallback(int32_t enable) = 0;                             // 3
    // The buffer is passed as a raw pointer with its size in bytes, so the size must not exceed
    // what the caller allocated.
    virtual com::HRESULT SetPortBuffer(uint8_t* buffer, int32_t size, int32_t port) = 0;   // 4
    virtual com::HRESULT SetBufferCallback(PortBufferCallback cb) = 0;                     // 5
    virtual com::HRESULT SetFrameCallback(PortFrameCallback cb) = 0;                       // 6
    virtual com::HRESULT SetSampleCallback(PortSampleCallback cb) = 0;                     // 7
    // Both 0 and 1 pass COM's usual success test, which looks only at the sign, so callers must
    // compare the result itself.
    virtual com::HRESULT ReadRegister(uint16_t reg, uint32_t* value) = 0;                  // 8: 0 or 1
    virtual com::HRESULT WriteRegister(uint16_t reg, uint32_t value) = 0;                  // 9
    virtual com::HRESULT EnablePort(uint16_t port) = 0;                                    // 10
    virtual com::HRESULT DisablePort(uint16_t port) = 0;                                   // 11
    // One bit per port, with port 0 lowest: 0x0005 selects ports 0 and 2.
    virtual com::HRESULT SetPortMask(uint16_t mask) = 0;                                   // 12
    virtual com::HRESULT GetPortMask(uint16_t* mask) = 0;                                  // 13
    // The pointer carries no length, so the caller must supply all 30 bytes, the size of the
    // table's sequence field.
    virtual com::HRESULT SetUserPortSequence(const uint8_t* ports30) = 0;                  // 14
    virtual com::HRESULT ClearUserPortSequence() = 0;                                      // 15
    // In the picture calls, index 0..15 means a port and 16 the device itself. PictureOffset puts
    // contrast of port 2 at 4 + 24*2 + 4 = 56, and the device's at 388 + 4 = 392.
    virtual com::HRESULT SetBrightness(uint16_t index, int32_t value) = 0;                 // 16
    virtual com::HRESULT SetContrast(uint16_t index, int32_t value) = 0;                   // 17
    virtual com::HRESULT SetSaturation(uint16_t index, int32_t value) = 0;                 // 18
    virtual com::HRESULT SetHue(uint16_t index, int32_t value) = 0;                        // 19
    virtual com::HRESULT SetSharpness(uint16_t index, int32_t value) = 0;                  // 20
    virtual com::HRESULT GetBrightness(uint16_t index, int32_t* value) = 0;                // 21
    virtual com::HRESULT GetContrast(uint16_t index, int32_t* value) = 0;                  // 22
    virtual com::HRESULT GetSaturation(uint16_t index, int32_t* value) = 0;                // 23
    virtual com::HRESULT GetHue(uint16_t index, int32_t* value) = 0;                       // 24
    virtual com::HRESULT GetSharpness(uint16_t index, int32_t* value) = 0;                 // 25
    virtual com::HRESULT GetConnectedOutputMask(uint16_t* mask) = 0;                       // 26
    virtual com::HRESULT SetUserFlag(uint8_t value) = 0;                                   // 27
    virtual com::HRESULT GetUserFlag(uint8_t* value) = 0;                                  // 28
    virtual com::HRESULT DisableAgc() = 0;                                                 // 29
    virtual com::HRESULT ApplyNewSwitchPort() = 0;                                         // 30

protected:
    // Protected, so clients cannot delete through the interface and must use Release; non-virtual,
    // so it adds no entry to the method table.
    ~ISwitchPortControl() = default;
};

}  // namespace portmux
