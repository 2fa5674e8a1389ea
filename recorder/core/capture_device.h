#pragma once
// The recorder's one capture device: the lists of what the hardware offers,
// configuration and I/O slots, and the road from a delivered frame to a
// time-stamped pool frame handed to the channel's frame handler.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture_types.h"
#include "recorder/core/frame_buffer.h"

class CCaptureDevice;

// Root of every object the device hands out.
class CCaptureObject {
public:
    enum Kind { kBase = 0, kChannel = 1, kInput = 2, kOutput = 3, kCard = 4, kDecoder = 5 };

    CCaptureObject() = default;
    explicit CCaptureObject(uint32_t index) : index(index) {}
    virtual ~CCaptureObject() = default;
    virtual int GetKind() const { return kBase; }

    uint32_t index = 0;  // the number under which the capture library knows it
};

class CCaptureDecoder : public CCaptureObject {
public:
    using CCaptureObject::CCaptureObject;
    int GetKind() const override { return kDecoder; }
    CaptureConfig config;
};

class CCaptureCard : public CCaptureObject {
public:
    using CCaptureObject::CCaptureObject;
    int GetKind() const override { return kCard; }
    CardInfo info;
};

class CCaptureInput : public CCaptureObject {
public:
    using CCaptureObject::CCaptureObject;
    int GetKind() const override { return kInput; }
    IoPinInfo info;
};

class CCaptureOutput : public CCaptureObject {
public:
    using CCaptureObject::CCaptureObject;
    int GetKind() const override { return kOutput; }
    IoPinInfo info;
};

// Pixel-format table: bit count and compression by pixel-format index.
struct PixelFormatInfo {
    uint16_t bitCount;
    uint32_t compression;
};
// nullptr for an index outside the table.
const PixelFormatInfo* LookupPixelFormat(uint32_t index);

// One camera channel as the device sees it; owned by the device.
class CCaptureChannel : public CCaptureObject {
public:
    using FrameHandler = void (*)(CFrameBuffer* frame, void* user);
    enum State { kConstructed = -100, kDisabled = -1, kShown = 0, kHidden = 1 };

    explicit CCaptureChannel(uint32_t index);
    int GetKind() const override { return kChannel; }

    // Picture settings through the device; each call adds its field's bit to
    // the record's flags, so every set call applies all fields named so far.
    int SetEnabled(CCaptureDevice& dev, int enabled);
    int GetBrightness(CCaptureDevice& dev, int32_t& value);
    int SetBrightness(CCaptureDevice& dev, int32_t value);
    int GetContrast(CCaptureDevice& dev, int32_t& value);
    int SetContrast(CCaptureDevice& dev, int32_t value);
    int GetSaturation(CCaptureDevice& dev, int32_t& value);
    int SetSaturation(CCaptureDevice& dev, int32_t value);
    int GetHue(CCaptureDevice& dev, int32_t& value);
    int SetHue(CCaptureDevice& dev, int32_t value);

    // Rewrites the frame format and recommits the pool at the new image size;
    // returns the pool's commit result (0, or 2). Run with the frame handler
    // removed and no frame held.
    int SetFormat(int width, int height, uint32_t pixelFormat);

    // Installs (or, with nullptr, removes) the frame handler. Waits for a
    // delivery in progress on the capture thread, so once this returns with
    // nullptr no handler call is running. Neither the handler nor a caller
    // holding a lock the handler takes may call it.
    void SetFrameHandler(FrameHandler handler, void* user);
    bool HasFrameHandler();

    // Hands a filled pool frame (count 0) to the handler, which then owns its
    // reference; without a handler the frame is freed.
    void Deliver(CFrameBuffer* frame);

    uint8_t NoSignal() const { return noSignal.load(std::memory_order_relaxed); }

    std::atomic<uint8_t> noSignal{0};
    std::atomic<int32_t> state{kConstructed};
    CFramePool pool;
    BitmapInfoHeader format;
    ChannelConfig config;

private:
    int GetField(CCaptureDevice& dev, uint32_t bit, const int32_t& field, int32_t& value);
    int SetField(CCaptureDevice& dev, uint32_t bit, int32_t& field, int32_t value);

    std::mutex handlerLock_;
    FrameHandler handler_ = nullptr;
    void* user_ = nullptr;
};

class CCaptureDevice {
public:
    CCaptureDevice() = default;
    virtual ~CCaptureDevice();
    CCaptureDevice(const CCaptureDevice&) = delete;
    CCaptureDevice& operator=(const CCaptureDevice&) = delete;

    virtual int StartCapture() = 0;
    virtual int StopCapture() = 0;
    virtual int GetCaptureConfig(CCaptureDecoder& decoder) = 0;
    virtual int GetChannelConfig(CCaptureChannel& channel) = 0;
    virtual int SetCaptureConfig(CCaptureDecoder& decoder) = 0;
    virtual int SetChannelConfig(CCaptureChannel& channel) = 0;
    // The cell's low byte is 1 while the input is active.
    virtual int GetInput(const CCaptureInput& input, uint32_t& cell) = 0;
    virtual int SetOutput(const CCaptureOutput& output, uint8_t on) = 0;
    virtual int WriteEeprom(const CCaptureCard& card, uint8_t address, int data) = 0;
    virtual int ReadEeprom(const CCaptureCard& card, uint8_t address, uint8_t& data) = 0;

    // Frame arrival from the capture library's streaming thread of the
    // channel's decoder: data is valid only during the call.
    void OnCaptureFrame(int channel, const uint8_t* data, int length, int flags);

    CCaptureChannel* Channel(int number) {
        return number >= 0 && size_t(number) < channels.size() ? channels[size_t(number)].get() : nullptr;
    }

    std::vector<CCaptureCard> cards;
    std::vector<CCaptureDecoder> decoders;
    std::vector<std::unique_ptr<CCaptureChannel>> channels;  // by channel number
    std::vector<CCaptureInput> inputs;
    std::vector<CCaptureOutput> outputs;
};

// The one capture device while the recorder runs; set by the device that
// comes up, cleared when it goes.
extern CCaptureDevice* g_captureDevice;

// The frame callback the card device installs in the capture library: the
// frame arrival of the one device. The result means nothing.
int OnCaptureFrame(int channel, uint8_t* data, int length, int flags);

// Copies a picture whose top line came black: the picture moves up one line.
// `size` bytes of `src` into `dst`, laid out as `format` says.
void CopyShiftedFrame(uint8_t* dst, const uint8_t* src, const BitmapInfoHeader& format);
