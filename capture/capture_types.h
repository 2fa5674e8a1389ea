#pragma once
// Records that the capture library and its callers exchange. Each begins with
// its own size; a record whose size field differs from sizeof is refused.
// These are in-process records (never stored or sent), so the layout is the
// natural one of this platform; the field order is fixed.

#include <cstdint>

// Flags of ChannelConfig: which fields a set call applies (a get call sets
// the bits of the fields it wants).
enum : uint32_t {
    kChannelEnabled = 1u << 0,
    kChannelBrightness = 1u << 1,
    kChannelContrast = 1u << 2,
    kChannelSaturation = 1u << 3,
    kChannelHue = 1u << 4,
    kChannelSharpness = 1u << 5,
};

struct ChannelConfig {
    uint16_t size = sizeof(ChannelConfig);
    uint16_t spare0 = 0;
    uint32_t flags = 0;
    uint16_t enabled = 0;  // 1: the port is in the device's switching cycle
    uint16_t spare1 = 0;
    int32_t brightness = 0;  // 0..10000 each
    int32_t contrast = 0;
    int32_t saturation = 0;
    int32_t hue = 0;
    int32_t sharpness = 0;
    uint32_t card = 0;         // out
    uint32_t indexOnCard = 0;  // out
    uint32_t device = 0;       // out: device position
    uint32_t port = 0;         // out: port on the device
};
static_assert(sizeof(ChannelConfig) == 48);

// Flags of CaptureConfig.
enum : uint32_t {
    kCaptureStandard = 1u << 0,
    kCapturePixelFormat = 1u << 1,
    kCaptureFrameRate = 1u << 2,
    kCaptureSize = 1u << 3,
};

// Pixel-format index, shared by CaptureConfig and the channels' frame format.
enum PixelFormatIndex : uint32_t {
    kPixelNone = 0,
    kPixelYVU9 = 1,
    kPixelYUY2 = 2,
    kPixelRGB555 = 3,
    kPixelRGB24 = 4,
    kPixelI420 = 5,
};

// Analog video standard codes.
enum : uint32_t {
    kVideoNtscM = 1,
    kVideoNtscMJ = 2,
    kVideoPalB = 16,
    kVideoPalM = 512,
    kVideoPalN = 1024,
    kVideoSecam = 4096,
};

struct CaptureConfig {
    uint16_t size = sizeof(CaptureConfig);
    uint16_t spare0 = 0;
    uint32_t flags = 0;
    const char* name = nullptr;  // out: owned by the library until it closes
    uint32_t videoStandard = 0;
    uint32_t pixelFormat = 0;
    uint16_t channels = 0;  // out: channels per device
    uint16_t frameRate = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;  // out
    uint16_t spare1 = 0;
};
static_assert(sizeof(CaptureConfig) == 32 + sizeof(void*),
              "CaptureConfig: fields in order, no gaps but the pointer's alignment");

struct CardInfo {
    uint16_t size = sizeof(CardInfo);
    uint16_t devices = 0;   // per main card; 0 for a sub card
    uint16_t channels = 0;  // per card
    uint16_t inputs = 0;    // per main card; 0 for a sub card
    uint16_t outputs = 0;   // per main card; 0 for a sub card
};
static_assert(sizeof(CardInfo) == 10);

struct IoPinInfo {
    uint16_t size = sizeof(IoPinInfo);
    uint16_t spare = 0;
    uint32_t card = 0;
    uint32_t indexOnCard = 0;
};
static_assert(sizeof(IoPinInfo) == 12);

// Frame callback flags.
enum : int {
    kFrameSignalPresent = 1 << 0,
    kFrameTopLineBlack = 1 << 1,  // the picture sits one line too low
};

// int cb(int channel, BYTE* frame, int length, int flags); the bytes belong to
// the caller and live only during the call.
using CaptureCallback = int (*)(int channel, uint8_t* frame, int length, int flags);
