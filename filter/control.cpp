// The control interface's slots.

#include <cstring>

#include "filter/portmux.h"
#include "platform/bytes/little_endian.h"

namespace portmux {

using namespace com;
using namespace std::chrono_literals;

// Clears the flag first and waits second: a frame that starts after the wait sees the flag off, so
// once this returns no callback is running in another thread. Called from inside a callback it
// does not wait, because WaitNotDelivering returns at once on the receive thread.
HRESULT CSwitchPortFilter::EnableCallback(int32_t enable) {
    input_->callbacksEnabled.store(enable);
    if (!enable) input_->WaitNotDelivering(10ms);
    return S_OK;
}

// Keeps the pointer, not a copy, so the memory must stay valid until it is replaced; null takes
// the buffer away. RouteSample copies under the same lock, so after the return the old buffer is
// no longer written. A port outside 0..15 is ignored and still gives S_OK.
HRESULT CSwitchPortFilter::SetPortBuffer(uint8_t* buffer, int32_t size, int32_t port) {
    if (port < 0 || port > 15) return S_OK;
    std::lock_guard p(input_->portBufferLock);
    input_->portBuffers[port] = buffer;
    input_->portBufferSizes[port] = size;
    return S_OK;
}

HRESULT CSwitchPortFilter::SetBufferCallback(PortBufferCallback cb) {
    // One kind of callback is set at a time. Between these stores none is set, and a frame
    // arriving then goes to its output pin.
    input_->frameCallback.store(nullptr);
    input_->sampleCallback.store(nullptr);
    input_->bufferCallback.store(cb);
    return S_OK;
}

HRESULT CSwitchPortFilter::SetFrameCallback(PortFrameCallback cb) {
    // RouteSample looks for a buffer callback first, then a frame callback, then a sample
    // callback, so one left over from before could hide the new one.
    input_->bufferCallback.store(nullptr);
    input_->sampleCallback.store(nullptr);
    input_->frameCallback.store(cb);
    return S_OK;
}

HRESULT CSwitchPortFilter::SetSampleCallback(PortSampleCallback cb) {
    input_->bufferCallback.store(nullptr);
    input_->frameCallback.store(nullptr);
    input_->sampleCallback.store(cb);
    return S_OK;
}

// A failed read comes back as 1, which FAILED() does not catch: compare the result with 0. What
// *value holds on entry is sent along with the command.
HRESULT CSwitchPortFilter::ReadRegister(uint16_t reg, uint32_t* value) { return input_->ReadDriverRegister(reg, value); }

HRESULT CSwitchPortFilter::WriteRegister(uint16_t reg, uint32_t value) {
    return input_->WriteDriverRegister(reg, value);
}

// Adds one port to the mask; a number of 16 or more counts as port 0. Most changes just set
// tableChanged and go out with the next good frame, but the step from no port to a first one, say
// from 0 to 0x0008, is sent at once.
HRESULT CSwitchPortFilter::EnablePort(uint16_t port) {
    if (port >= 16) port = 0;
    bool sendNow = false;
    {
        std::lock_guard t(input_->tableLock);
        const uint16_t before = input_->enabledPorts;
        input_->enabledPorts = uint16_t(before | (1u << port));
        if (!(before & (1u << port))) input_->tableChanged.store(1);
        sendNow = before == 0 && input_->enabledPorts != 0;
        // With outputs connected, the table's mask comes from the connections and enabledPorts is
        // just remembered.
        if (sendNow && input_->connectedOutputs == 0)
            platform::le::put16(input_->table + kTableMask, input_->enabledPorts);
    }
    // tableLock has been given up by now. SendSwitchTable takes it while busy is held, so asking
    // for busy with tableLock still held would reverse the order and could deadlock.
    if (sendNow) {
        // Sent at once, under the busy lock like every other driver call.
        std::lock_guard b(input_->busy);
        // Without a link the flag stays set, and the table goes out once the filter runs.
        if (input_->link) {
            input_->SendSwitchTable();
            input_->tableChanged.store(0);
        }
    }
    return S_OK;
}

HRESULT CSwitchPortFilter::DisablePort(uint16_t port) {
    if (port >= 16) port = 0;
    std::lock_guard t(input_->tableLock);
    if (input_->enabledPorts & (1u << port)) input_->tableChanged.store(1);
    // Clears one bit: 0x000B without port 1 becomes 0x0009. The mask inside the table is not
    // touched here; ReceiveTaggedSample copies it in before sending.
    input_->enabledPorts = uint16_t(input_->enabledPorts & ~(1u << port));
    return S_OK;
}

HRESULT CSwitchPortFilter::SetPortMask(uint16_t mask) {
    std::lock_guard t(input_->tableLock);
    // Setting the mask it already has causes no new send.
    if (input_->enabledPorts != mask) input_->tableChanged.store(1);
    input_->enabledPorts = mask;
    return S_OK;
}

HRESULT CSwitchPortFilter::GetPortMask(uint16_t* mask) {
    if (!mask) return E_POINTER;
    std::lock_guard t(input_->tableLock);
    *mask = input_->enabledPorts;
    return S_OK;
}

HRESULT CSwitchPortFilter::SetUserPortSequence(const uint8_t* ports) {
    if (!ports) return E_POINTER;
    std::lock_guard t(input_->tableLock);
    // Reads kTableSequenceBytes bytes from the caller whatever the length of the sequence meant,
    // so the array must be that long. The flag 0 below starts it at its first position.
    std::memcpy(input_->table + kTableSequence, ports, kTableSequenceBytes);
    input_->table[kTableSequenceFlag] = 0;
    input_->tableChanged.store(1);
    return S_OK;
}

HRESULT CSwitchPortFilter::ClearUserPortSequence() {
    std::lock_guard t(input_->tableLock);
    // 255 means no sequence; the sequence bytes stay in the table unused.
    input_->table[kTableSequenceFlag] = 255;
    input_->tableChanged.store(1);
    return S_OK;
}

// Index 0..15 is a port and 16 the picture of the device as a whole. The value is kept twice, as a
// number for GetPicture and in the table for the driver, and both change under one lock. The range
// of the value is not checked, and an unchanged value sends nothing.
HRESULT CSwitchPortFilter::SetPicture(uint16_t index, int32_t value, Picture field) {
    if (index > 16) return E_INVALIDARG;  // touches nothing
    std::lock_guard t(input_->tableLock);
    int32_t& stored = input_->picture[int(field)][index];
    if (stored != value) {
        stored = value;
        platform::le::put32(input_->table + PictureOffset(index, field), uint32_t(value));
        input_->tableChanged.store(1);
    }
    return S_OK;
}

// Answers from the filter's own copy without asking the driver.
HRESULT CSwitchPortFilter::GetPicture(uint16_t index, int32_t* value, Picture field) {
    if (index > 16) return E_INVALIDARG;
    if (!value) return E_POINTER;
    std::lock_guard t(input_->tableLock);
    *value = input_->picture[int(field)][index];
    return S_OK;
}

HRESULT CSwitchPortFilter::SetBrightness(uint16_t i, int32_t v) { return SetPicture(i, v, Picture::Brightness); }
HRESULT CSwitchPortFilter::SetContrast(uint16_t i, int32_t v) { return SetPicture(i, v, Picture::Contrast); }
HRESULT CSwitchPortFilter::SetSaturation(uint16_t i, int32_t v) { return SetPicture(i, v, Picture::Saturation); }
HRESULT CSwitchPortFilter::SetHue(uint16_t i, int32_t v) { return SetPicture(i, v, Picture::Hue); }
HRESULT CSwitchPortFilter::SetSharpness(uint16_t i, int32_t v) { return SetPicture(i, v, Picture::Sharpness); }
HRESULT CSwitchPortFilter::GetBrightness(uint16_t i, int32_t* v) { return GetPicture(i, v, Picture::Brightness); }
HRESULT CSwitchPortFilter::GetContrast(uint16_t i, int32_t* v) { return GetPicture(i, v, Picture::Contrast); }
HRESULT CSwitchPortFilter::GetSaturation(uint16_t i, int32_t* v) { return GetPicture(i, v, Picture::Saturation); }
HRESULT CSwitchPortFilter::GetHue(uint16_t i, int32_t* v) { return GetPicture(i, v, Picture::Hue); }
HRESULT CSwitchPortFilter::GetSharpness(uint16_t i, int32_t* v) { return GetPicture(i, v, Picture::Sharpness); }

// Bit n stands for output pin n. The mask is taken when Run sets up the driver link and is 0 again
// after Stop.
HRESULT CSwitchPortFilter::GetConnectedOutputMask(uint16_t* mask) {
    if (!mask) return E_POINTER;
    std::lock_guard t(input_->tableLock);
    *mask = input_->connectedOutputs;
    return S_OK;
}

HRESULT CSwitchPortFilter::SetUserFlag(uint8_t value) {
    input_->userFlag.store(value);
    return S_OK;
}

HRESULT CSwitchPortFilter::GetUserFlag(uint8_t* value) {
    if (!value) return E_POINTER;
    *value = input_->userFlag.load();
    return S_OK;
}

// Sets bit 0x10 of register 0x068 and keeps its other bits. Read and write happen under one hold
// of busy, so no register write through this filter can fall between them and be undone.
HRESULT CSwitchPortFilter::DisableAgc() {
    std::lock_guard b(input_->busy);  // as every other driver call
    dshow::IKsPropertySet* l = input_->link;
    if (!l) return E_FAIL;
    uint8_t buf[kCommandBytes] = {};
    platform::le::put32(buf + 24, CC_READ_REGISTER);
    platform::le::put32(buf + 28, 0x068);
    HRESULT hr = l->Set(kernel::ks::kPropCardControl, CARDCONTROL_REGISTER, buf, kCommandBytes, buf, kCommandBytes);
    if (FAILED(hr)) return hr;
    uint32_t got = 0;
    // A read takes two calls: Set hands over the command, Get brings the answer, with the value at
    // byte 36.
    hr = l->Get(kernel::ks::kPropCardControl, CARDCONTROL_REGISTER, buf, kCommandBytes, buf, kCommandBytes, &got);
    if (FAILED(hr)) return hr;
    const uint32_t value = platform::le::get32(buf + 36);
    // Get has filled the buffer, so it is emptied before the write command is built in it.
    std::memset(buf, 0, sizeof buf);
    platform::le::put32(buf + 24, CC_WRITE_REGISTER);
    platform::le::put32(buf + 28, 0x068);
    platform::le::put32(buf + 32, value | 0x10);
    l->Set(kernel::ks::kPropCardControl, CARDCONTROL_REGISTER, buf, kCommandBytes, buf, kCommandBytes);
    return S_OK;
}

HRESULT CSwitchPortFilter::ApplyNewSwitchPort() {
    std::lock_guard t(input_->tableLock);
    // Makes RouteSample test the top line for frame callbacks. tableChanged is left alone, so the
    // driver gets this byte with the next table sent for another reason.
    input_->table[kTableNewSwitchPort] = 1;
    return S_OK;
}

}  // namespace portmux
