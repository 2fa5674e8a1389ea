/*
 * Carries a captured picture from the library's callback into a pool frame and on to the channel's
 * handler. The free callback finds the global device, whose method checks the picture against the
 * channel's format, copies it under the pool's fill scope, releases the scope and then delivers
 * the frame. SetFormat takes the same scope, which keeps a format change apart from a copy, while
 * the handler has a mutex of its own. Picture settings go through one config record per channel,
 * whose flag bits accumulate from call to call.
 */
#include "recorder/core/capture_device.h"

#include <cstring>
#include <iterator>

CCaptureDevice* g_captureDevice = nullptr;

namespace {

// A row's position is its pixel-format index, so rows must not be reordered. Compression 0 makes
// CopyShiftedFrame treat the picture as bottom line first.
constexpr PixelFormatInfo kPixelFormats[] = {
    {0, 0},              // none
    {9, kFourCC_YVU9},   // planar Y, then V and U at a quarter width and height
    {16, kFourCC_YUY2},  // packed 4:2:2, top line first
    {16, 0},             // RGB555, bottom line first
    {24, 0},             // RGB24, bottom line first
    {12, kFourCC_I420},
};

void ShiftPlaneUp(uint8_t* dst, const uint8_t* src, size_t lineBytes, size_t lines,
                  bool lastFromSecondToLast) {
    if (lines == 0 || lineBytes == 0) return;
    // A single line has nothing below it to move up, and lines - 2 would wrap around.
    if (lines == 1) {
        std::memcpy(dst, src, lineBytes);
        return;
    }
    std::memcpy(dst, src + lineBytes, lineBytes * (lines - 1));
    const size_t from = lastFromSecondToLast ? lines - 2 : lines - 1;
    std::memcpy(dst + lineBytes * (lines - 1), src + lineBytes * from, lineBytes);
}

}  // namespace

const PixelFormatInfo* LookupPixelFormat(uint32_t index) {
    return index < std::size(kPixelFormats) ? &kPixelFormats[index] : nullptr;
}

// Both buffers must hold sizeImage bytes. Where the dimensions do not fit that size, the picture
// is copied unshifted rather than read or written past the end.
void CopyShiftedFrame(uint8_t* dst, const uint8_t* src, const BitmapInfoHeader& format) {
    const size_t size = format.sizeImage;
    const size_t width = size_t(format.width > 0 ? format.width : 0);
    const size_t height = size_t(format.height > 0 ? format.height : 0);
    if (format.compression == 0) {
        // Bottom line first: the black top line is the last in memory. The
        // picture moves up, the bottom line is doubled.
        const size_t line = width * format.bitCount / 8;
        if (line == 0 || line > size) {
            std::memcpy(dst, src, size);
            return;
        }
        std::memcpy(dst, src, line);
        std::memcpy(dst + line, src, size - line);
    } else if (format.compression == kFourCC_YUY2) {
        const size_t line = 2 * width;
        if (line * height > size) {
            std::memcpy(dst, src, size);
            return;
        }
        ShiftPlaneUp(dst, src, line, height, false);
        // Bytes after the last full line are carried over unchanged.
        std::memcpy(dst + line * height, src + line * height, size - line * height);
    } else if (format.compression == kFourCC_YVU9) {
        const size_t ySize = width * height;
        const size_t cWidth = width / 4, cLines = height / 4;
        // At 320x240, Y takes 76800 bytes and each colour plane 80 x 60 = 4800, together 86400,
        // the same as 9 bits per pixel.
        const size_t cSize = ySize / 16;
        if (ySize + 2 * cSize > size || cWidth * cLines > cSize) {
            std::memcpy(dst, src, size);
            return;
        }
        std::memcpy(dst, src, size);  // keeps any bytes the planes do not cover
        ShiftPlaneUp(dst, src, width, height, true);
        ShiftPlaneUp(dst + ySize, src + ySize, cWidth, cLines, true);
        ShiftPlaneUp(dst + ySize + cSize, src + ySize + cSize, cWidth, cLines, true);
    } else {
        std::memcpy(dst, src, size);
    }
}

CCaptureChannel::CCaptureChannel(uint32_t index) : CCaptureObject(index) {
    config.flags = kChannelEnabled | kChannelBrightness | kChannelContrast | kChannelSaturation | kChannelHue;
    SetFormat(320, 240, kPixelYVU9);
}

// The field must be a member of config: it is a reference read after the device call, so it shows
// what that call left there. The value is written whatever the result.
int CCaptureChannel::GetField(CCaptureDevice& dev, uint32_t bit, const int32_t& field, int32_t& value) {
    config.flags |= bit;
    const int r = dev.GetChannelConfig(*this);
    value = field;
    return r;
}

// The new value goes into config before the device is called and stays there whatever the call
// returns.
int CCaptureChannel::SetField(CCaptureDevice& dev, uint32_t bit, int32_t& field, int32_t value) {
    config.flags |= bit;
    field = value;
    return dev.SetChannelConfig(*this);
}

int CCaptureChannel::SetEnabled(CCaptureDevice& dev, int enabled) {
    config.flags |= kChannelEnabled;
    config.enabled = uint16_t(enabled);
    return dev.SetChannelConfig(*this);
}

int CCaptureChannel::GetBrightness(CCaptureDevice& dev, int32_t& v) {
    return GetField(dev, kChannelBrightness, config.brightness, v);
}
int CCaptureChannel::SetBrightness(CCaptureDevice& dev, int32_t v) {
    return SetField(dev, kChannelBrightness, config.brightness, v);
}
int CCaptureChannel::GetContrast(CCaptureDevice& dev, int32_t& v) {
    return GetField(dev, kChannelContrast, config.contrast, v);
}
int CCaptureChannel::SetContrast(CCaptureDevice& dev, int32_t v) {
    return SetField(dev, kChannelContrast, config.contrast, v);
}
int CCaptureChannel::GetSaturation(CCaptureDevice& dev, int32_t& v) {
    return GetField(dev, kChannelSaturation, config.saturation, v);
}
int CCaptureChannel::SetSaturation(CCaptureDevice& dev, int32_t v) {
    return SetField(dev, kChannelSaturation, config.saturation, v);
}
int CCaptureChannel::GetHue(CCaptureDevice& dev, int32_t& v) {
    return GetField(dev, kChannelHue, config.hue, v);
}
int CCaptureChannel::SetHue(CCaptureDevice& dev, int32_t v) {
    return SetField(dev, kChannelHue, config.hue, v);
}

int CCaptureChannel::SetFormat(int width, int height, uint32_t pixelFormat) {
    const PixelFormatInfo* pf = LookupPixelFormat(pixelFormat);
    if (!pf || width < 0 || height < 0) return CFramePool::kCommitFailed;
    // Worked out in 64 bits, since a large picture's bit count can exceed 32 bits before the
    // division by 8.
    const uint64_t image = uint64_t(pf->bitCount) * uint64_t(width) * uint64_t(height) / 8;
    BitmapInfoHeader h;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bitCount = pf->bitCount;
    h.compression = pf->compression;
    h.sizeImage = image > UINT32_MAX ? UINT32_MAX : uint32_t(image);  // Commit refuses it
    h.xPelsPerMeter = h.yPelsPerMeter = 10000;
    // Held until return, so a frame copy sees either the old format and pool or the new ones, not
    // a mix.
    auto fill = pool.FillScope();
    // Settings are applied while capture runs: an unchanged format keeps its
    // frames rather than pulling memory from under the capture thread.
    if (format.width == h.width && format.height == h.height && format.bitCount == h.bitCount &&
        format.compression == h.compression && pool.CommittedBytes() == h.sizeImage && h.sizeImage != 0)
        return CFramePool::kOk;
    format = h;
    // The old memory is given up before the new size is committed, and format already holds the
    // new values, so a failed Commit does not bring the former setup back.
    pool.Decommit();
    return pool.Commit(h.sizeImage);
}

void CCaptureChannel::SetFrameHandler(FrameHandler handler, void* user) {
    std::lock_guard<std::mutex> guard(handlerLock_);
    handler_ = handler;
    user_ = user;
}

bool CCaptureChannel::HasFrameHandler() {
    std::lock_guard<std::mutex> guard(handlerLock_);
    return handler_ != nullptr;
}

// The handler runs with handlerLock_ held, which is what makes SetFrameHandler wait for it. The
// mutex is not recursive, so a handler calling SetFrameHandler or HasFrameHandler would block on
// itself.
void CCaptureChannel::Deliver(CFrameBuffer* frame) {
    frame->time = platform::clock().localNow();
    noSignal.store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(handlerLock_);
    if (handler_)
        handler_(frame, user_);
    else
        frame->Free();
}

CCaptureDevice::~CCaptureDevice() {
    channels.clear();
    cards.clear();
    decoders.clear();
    inputs.clear();
    outputs.clear();
    // Cleared only if it still points here, so destroying one device does not unregister another.
    if (g_captureDevice == this) g_captureDevice = nullptr;
}

int OnCaptureFrame(int channel, uint8_t* data, int length, int flags) {
    if (CCaptureDevice* dev = g_captureDevice) dev->OnCaptureFrame(channel, data, length, flags);
    return 0;
}

void CCaptureDevice::OnCaptureFrame(int number, const uint8_t* data, int length, int flags) {
    CCaptureChannel* ch = Channel(number);
    if (!ch) return;
    // Without a signal no frame is allocated and the handler is not called; the channel is only
    // marked.
    if (!(flags & kFrameSignalPresent) || !data) {
        ch->noSignal.store(1, std::memory_order_relaxed);
        return;
    }
    auto fill = ch->pool.FillScope();
    const BitmapInfoHeader format = ch->format;
    if (length < 0 || uint32_t(length) != format.sizeImage)
        return;  // the decoder delivers another format than the channel's
    CFrameBuffer* frame = nullptr;
    // With no frame available the picture is dropped, but a signal did arrive, so the no-signal
    // mark is still cleared.
    if (ch->pool.AllocFrame(&frame) != CFramePool::kOk) {
        ch->noSignal.store(0, std::memory_order_relaxed);
        return;
    }
    // The copy below writes sizeImage bytes, so a smaller frame goes back to the pool.
    if (frame->size < format.sizeImage) {
        frame->Free();
        return;
    }
    frame->header = format;
    frame->flags = 0;
    uint8_t* dst = frame->data;
    // The library's copy on purpose: the frame is cold and the copy waits on
    // memory. Vector loops, prefetching, flushing the source and streaming
    // stores (which leave the frame out of cache for motion and the encoder)
    // all made a frame's whole processing slower.
    if (flags & kFrameTopLineBlack)
        CopyShiftedFrame(dst, data, format);
    else
        std::memcpy(dst, data, format.sizeImage);
    // Released before delivery so that a slow handler does not hold up SetFormat, and so that the
    // handler does not run inside the fill scope.
    fill.unlock();
    ch->Deliver(frame);
}
