#pragma once
// The device extension of one chip and the objects it holds: queues,
// capture objects, the capture engine with its slots, the switching state
// and the card-control state.

#include <atomic>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "driver/decoder.h"
#include "driver/formats.h"
#include "driver/i2c_bus.h"
#include "driver/registers.h"
#include "driver/risc.h"
#include "platform/kernel/stream_class.h"

namespace sentrel {

// The kernel's spin locks are our mutexes here (visible to the thread sanitizer).
class SpinLock {
public:
    void Acquire() { m_.lock(); }
    void Release() { m_.unlock(); }
    std::mutex& Native() { return m_; }

private:
    std::mutex m_;
};

inline constexpr int kStreams = 4;
inline constexpr int kStreamCapture = 0, kStreamPreview = 1, kStreamVbi = 2, kStreamAnalog = 3;
inline constexpr uint32_t kVideoListBytes = 8780, kVbiListBytes = 304;
inline constexpr uint32_t kCommonBufferBytes = 18216;
inline constexpr uint32_t kRunningMask = 0x8FF802;

struct BuiltLists;

// A data request as the driver keeps it (in the request's extension).
struct FrameRequest {
    kernel::Request* srb = nullptr;
    FrameRequest* prev = nullptr;
    FrameRequest* next = nullptr;
    uint32_t number = 0;
    CPageList pages;
    PageEntry* pageStore = nullptr;
    uint32_t* lists[2] = {};
    int words[2] = {};
    BuiltLists* kept = nullptr;  // the lists belong to the stream's cache
};
static_assert(sizeof(FrameRequest) <= 256);

// Page list and instruction lists of a buffer as built for a format. A
// client hands the same few buffers back frame after frame; what they need
// is built once and kept until the stream stops.
struct BuiltLists {
    // the key: the buffer and what its lists were built for
    uint8_t* virt = nullptr;
    uint32_t frameExtent = 0;
    std::vector<kernel::PhysPiece> pieces;
    ProgramParams params;
    int lists = 0;
    uint32_t frameSize = 0;
    // the lists
    CPageList pages;
    PageEntry* pageStore = nullptr;
    uint32_t* list[2] = {};
    int words[2] = {};
    bool inUse = false;
};
struct ListCache {
    static constexpr size_t kEntries = 16;  // the proxy's 8 buffers and room
    std::mutex lock;
    std::array<BuiltLists, kEntries> entries;
};

class RequestQueue {
public:
    RequestQueue() { head_.next = head_.prev = &head_; }
    void PutTail(FrameRequest* r);
    void PutHead(FrameRequest* r);
    FrameRequest* TakeHead();
    bool Remove(FrameRequest* r);
    // Requests arrive from any thread while the DPC counts them.
    int Count() const { return count_.load(std::memory_order_relaxed); }
    SpinLock& Lock() { return lock_; }

private:
    SpinLock lock_;
    FrameRequest head_;
    std::atomic<int> count_{0};
};

enum CaptureState { kReleased = 0, kPrepared = 1, kConfigured = 2, kRunning = 3, kFailed = 4 };
enum CaptureKind { kSingleCapture = 1, kSinglePreview = 2, kBothFields = 3, kFieldPairs = 4, kVbiKind = 5 };

struct StreamCapture {
    int state = kReleased;
    int kind = 0;
    int stream = -1;
    FormatRecord format;
    bool firstFieldDone = false;
    int64_t frameInterval = 0;
};

struct Slot {
    bool active = false;
    bool irqAtEnd = false;
    bool spare = false;
    int stream = -1;
    FrameRequest* buffer = nullptr;
    uint32_t ownStart = 0;    // physical
    uint32_t nextTarget = 0;  // physical
    uint32_t idleTarget = 0;  // physical
    uint32_t area = 0;        // byte offset in the common buffer
    uint32_t areaBytes = 0;
    uint32_t jumpAt = 0;      // byte offset of the closing jump
};

struct StreamState {
    kernel::Stream* stream = nullptr;
    kernel::StreamState state = kernel::StreamState::Stop;
    int opened = 0;
    RequestQueue data;
    // control requests
    SpinLock controlLock;
    kernel::Request* controlHead = nullptr;
    kernel::Request* controlTail = nullptr;
    bool controlBusy = false;
    // counters
    int64_t pictureNumber = 0;
    int64_t dropCount = 0;
    bool discontinuity = false;
    uint32_t requestCounter = 0;
    bool cancelSeen = false;
    StreamCapture capture;
    ListCache built;
    uint32_t* vbiIdle = nullptr;  // pool, kVbiListBytes
    int vbiIdleWords = 0;
    uint32_t tunerInfo[4] = {};
    bool tunerChanged = false;
    bool vbiFormatChanged = false;
};

// 12.104's switching table as the driver keeps it.
struct PortEntry {
    uint32_t brightness = 5000, contrast = 5000, saturation = 5000, hue = 5000, sharpness = 5000;
    int64_t switchTime = 0;  // 0.1 ms; 64 bits so that it never wraps
};
struct SwitchTableState {
    int portCount = 1;
    int currentPort = 0;
    uint32_t mask = 1;
    std::array<PortEntry, 16> ports{};
    uint32_t written[5] = {5000, 5000, 5000, 5000, 5000};  // last values written to the decoder
    bool newTable = false;
    uint8_t seqPos = 255;
    uint8_t stagedStart = 255;
    uint8_t active[30] = {};
    uint8_t staged[30] = {};
    uint32_t mode = 0;
    bool loaded = false;  // a 4- or 16-port table came
};

struct Switching {
    SwitchTableState t;
    // A table waiting to be swapped in by ApplyPortSettings.
    SwitchTableState pending;
    bool pendingValid = false;
    int lowestPort = 0;
    int enabledCount = 0;
    int countLastSeen = 0;
    uint8_t tag[4] = {};
    uint8_t errorAcc = 0;
    int completionState = 0;
    int64_t lastVsync = 0, lastProgramEnd = 0;  // 100 ns
    uint8_t vsyncCount = 0;
    uint8_t pending8 = 0;
    int parity = 1;
    uint32_t savedStatus = 0;
};

// Per-handle kept block of property 5.
struct KeptRegisterBlock {
    uint64_t handle = 0;
    uint8_t bytes[40] = {};
    uint64_t lastUse = 0;
};

struct DeviceExtension {
    DeviceExtension(kernel::Services* k, kernel::Device* d, uint32_t xtal0, uint32_t xtal1);

    kernel::Services* k;
    kernel::Device* dev;
    Window window;
    CI2cBus i2c;
    CGpioPort gpio;
    CDecoder decoder;
    CRegisterSave saved;  // per device
    int deviceNumber = 0;
    uint8_t bobMode = 0;
    uint32_t xtal0 = 28, xtal1 = 28;
    uint32_t tvAudioMode = 2;
    kernel::PowerState power = kernel::PowerState::D0;
    uint32_t cardBase = 0;
    uint16_t vendor = 0, deviceId = 0, subVendor = 0, subDevice = 0;

    // adapter queue
    SpinLock adapterLock;
    kernel::Request* adapterHead = nullptr;
    kernel::Request* adapterTail = nullptr;
    bool adapterBusy = false;

    StreamState streams[kStreams];

    // interrupt and DPC
    bool interruptFlag = false;
    bool dpcPending = false;
    SpinLock dpcLock;  // the DPC, the table load and the engine's slot changes

    // engine
    uint8_t* common = nullptr;
    uint32_t commonPhys = 0;
    Slot slots[6];
    int order[6] = {};
    int orderCount = 0;
    int cursor = 0;
    int32_t lastProgramStatus = -1;
    int queuedAtLastCompletion = 0;

    Switching sw;

    // card control kept blocks
    uint8_t gpioBlock[328] = {};
    uint8_t i2cBlock[120] = {};
    KeptRegisterBlock registerBlocks[16];
    uint64_t useCounter = 0;
    uint8_t i2cGetAddress = 0;
    bool eepromWriteCycle = false;  // the EEPROM may still be writing
    // bus interfaces for other drivers
    uint32_t i2cHolder = 0, gpioHolder = 0;
    bool i2cHeld = false, gpioHeld = false;
    uint32_t gpioDataCopy = 0;
};

// engine.cpp
void LayoutCommonBuffer(DeviceExtension& x);
void BuildChain(DeviceExtension& x);
void EngineStart(DeviceExtension& x);
void EngineStopStream(DeviceExtension& x, int stream);
bool AdapterInterrupt(kernel::Device* d);
void DpcRoutine(kernel::Device* d, void* context);
bool ConfigureCapture(DeviceExtension& x, int stream);
// stream.cpp
void FreeRequestLists(DeviceExtension& x, FrameRequest& f);
// Frees the stream's kept lists (none may be in use: the stream is stopped).
void DropBuiltLists(DeviceExtension& x, StreamState& st);
}  // namespace sentrel
