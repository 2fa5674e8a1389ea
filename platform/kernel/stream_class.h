#pragma once
// The stream class as a capture minidriver sees it: request blocks, stream
// headers, registration data and the kernel services it calls.
//
// A driver is a shared object with one C entry point, `DriverEntry`, which
// receives the services and registers the adapter (HwInitData). All calls
// into the driver go through the routines it registered; all calls out go
// through `Services`. Both sides are built by one compiler, so the records
// here are plain C++.

#include <cstddef>
#include <cstdint>
#include <string>
#include <functional>
#include <vector>

#include "platform/kernel/phys_memory.h"
#include "platform/kernel/status.h"

namespace kernel {

struct Device;
struct Stream;
struct Request;
class Services;

enum class Srb : uint32_t {
    // adapter requests
    GetStreamInfo,
    OpenStream,
    CloseStream,
    GetDeviceProperty,
    SetDeviceProperty,
    InitializeDevice,
    ChangePowerState,
    UninitializeDevice,
    UnknownCommand,
    PagingOut,
    GetDataIntersection,
    InitializationComplete,
    OpenDeviceInstance,  // never served by our drivers: answered not implemented
    // stream requests
    ReadData,
    WriteData,
    GetStreamState,
    SetStreamState,
    GetStreamProperty,
    SetStreamProperty,
    IndicateMasterClock,
    ProposeDataFormat,
    SetDataFormat,
};

enum class StreamState : uint32_t { Stop = 0, Acquire = 1, Pause = 2, Run = 3 };

// Device power states as numbered by the bus: D0 .. D3.
enum class PowerState : uint32_t { D0 = 1, D1 = 2, D2 = 3, D3 = 4 };

inline constexpr uint32_t kPropertyGet = 1;
inline constexpr uint32_t kPropertySet = 2;

// A property request: the set and id, and the caller's buffers. The data
// buffer begins with the 24-byte property header where the property's own
// layout says so (the caller reserves it).
struct PropertyInfo {
    Guid set;
    uint32_t id = 0;
    uint32_t flags = 0;  // kPropertyGet or kPropertySet
    void* instance = nullptr;
    uint32_t instanceSize = 0;
    void* data = nullptr;
    uint32_t dataSize = 0;
    // The caller's open handle on the filter (its file object): drivers
    // that keep per-client state key it by this.
    uint64_t handle = 0;
};

// Options of a stream header.
inline constexpr uint32_t kHeaderSplicePoint = 0x1;
inline constexpr uint32_t kHeaderDiscontinuity = 0x4;
inline constexpr uint32_t kHeaderTimeValid = 0x10;
inline constexpr uint32_t kHeaderDurationValid = 0x100;

// The frame information that follows a video stream header.
struct VideoFrameInfo {
    uint32_t extendedHeaderSize = 0;
    uint32_t frameFlags = 0;  // 0 frame, 1 first field, 2 second field
    int64_t pictureNumber = 0;
    int64_t dropCount = 0;
    uint8_t reserved[40] = {};
};
static_assert(sizeof(VideoFrameInfo) == 64);

// The frame information that follows a VBI stream header.
struct VbiFrameInfo {
    uint32_t extendedHeaderSize = 0;
    uint32_t frameFlags = 0;  // 1 first field, 2 second field; 0x10 tuner changed, 0x20 VBI format changed
    int64_t pictureNumber = 0;
    int64_t dropCount = 0;
    uint32_t samplingFrequency = 0;
    uint32_t tunerChangeInfo[4] = {};
    uint32_t vbiInfoHeader[11] = {};
};
static_assert(sizeof(VbiFrameInfo) == 88);

struct StreamHeader {
    void* data = nullptr;
    uint32_t frameExtent = 0;  // bytes the buffer holds
    uint32_t dataUsed = 0;
    int64_t presentationTime = 0;  // 100 ns
    int64_t duration = 0;
    uint32_t options = 0;
    uint32_t typeSpecificFlags = 0;
    union {
        VideoFrameInfo video;
        VbiFrameInfo vbi;
    } info{};
};

// A data format or range: a 64-byte header, then the type's own bytes.
struct DataFormatHeader {
    uint32_t formatSize = 0;
    uint32_t flags = 0;
    uint32_t sampleSize = 0;
    uint32_t reserved = 0;
    Guid majorFormat;
    Guid subFormat;
    Guid specifier;
};
static_assert(sizeof(DataFormatHeader) == 64);

// One medium (a pin's connection point of the installation).
struct Medium {
    Guid set;
    uint32_t id = 0;
    uint32_t flags = 0;
};

// What GetStreamInfo asks the driver to fill, per stream.
struct StreamDescriptor {
    uint32_t possibleInstances = 1;
    int direction = 1;  // 0 in, 1 out
    Guid category;
    bool dataAccessible = true;
    std::vector<const DataFormatHeader*> formats;  // ranges, owned by the driver
    std::vector<Guid> propertySets;
    std::vector<Medium> mediums;
};
struct StreamInfoTable {
    std::vector<StreamDescriptor> streams;
    std::vector<Guid> devicePropertySets;
    uint32_t descriptorSize = 0;
};

// A filter interface with pins named by medium only (installation data).
struct FilterInterface {
    Guid category;
    std::vector<int> pinDirections;  // 0 in, 1 out
    std::vector<Medium> mediums;
};

struct DataIntersection {
    uint32_t streamIndex = 0;
    const DataFormatHeader* range = nullptr;  // the caller's range
    void* buffer = nullptr;
    uint32_t size = 0;  // room in buffer
};

// A plug-and-play interface query that reaches the adapter unknown.
struct InterfaceQuery {
    Guid id;
    void* buffer = nullptr;
    uint32_t size = 0;
    uint16_t version = 0;
};

// The request block.
struct Request {
    Srb command = Srb::GetStreamInfo;
    NTSTATUS status = STATUS_PENDING;
    Device* device = nullptr;
    Stream* stream = nullptr;  // stream requests, open and close
    void* extension = nullptr;  // the driver's per-request bytes
    uint32_t actualBytes = 0;   // bytes returned

    // by command
    PropertyInfo* property = nullptr;
    StreamInfoTable* streamInfo = nullptr;
    const DataFormatHeader* format = nullptr;  // open, propose, set format
    StreamState state = StreamState::Stop;
    PowerState power = PowerState::D0;
    DataIntersection* intersection = nullptr;
    InterfaceQuery* query = nullptr;
    void* masterClock = nullptr;  // indicate master clock
    StreamHeader* header = nullptr;  // read and write
    std::vector<PhysPiece> pieces;   // the header's buffer, physically
    uint32_t timeoutCounter = 0;
    uint32_t timeoutOriginal = 0;

    // the kernel's own
    void* kernelContext = nullptr;
    std::function<void(Request&)> completion;  // of a submitted data request
    alignas(16) uint8_t extensionSpace[256] = {};  // backs `extension`
};

struct HwInitData {
    bool (*interrupt)(Device*) = nullptr;
    void (*receivePacket)(Request*) = nullptr;
    void (*cancelPacket)(Request*) = nullptr;
    void (*timeoutPacket)(Request*) = nullptr;
    uint32_t deviceExtensionSize = 0;
    uint32_t perRequestExtensionSize = 0;
    uint32_t perStreamExtensionSize = 0;
    uint32_t filterExtensionSize = 0;
    bool busMasterDma = false;
    bool dma24BitAddresses = false;
    uint32_t bufferAlignment = 0;
    bool turnOffSynchronization = false;
    uint32_t dmaBufferSize = 0;
};

// The device a driver serves (one per chip), made by the kernel.
struct Device {
    Services* services = nullptr;
    void* extension = nullptr;  // zeroed, deviceExtensionSize bytes
    int index = 0;              // on the bus
    bool hasMemoryRange = false;
    uint64_t memoryRangePhys = 0;
    uint32_t memoryRangeLength = 0;
    uint32_t interruptLevel = 0;
    void* physicalDevice = nullptr;
};

// A stream the driver opened; the driver installs its routines here.
struct Stream {
    Device* device = nullptr;
    uint32_t index = 0;
    void* extension = nullptr;
    void (*receiveData)(Request*) = nullptr;
    void (*receiveControl)(Request*) = nullptr;
    bool dma = false;
    bool pio = false;
    uint32_t extendedHeaderSize = 0;
    void* masterClock = nullptr;
};

// A configuration-space access sent down to the bus driver.
struct BusRequest {
    bool write = false;
    uint32_t offset = 0;
    void* buffer = nullptr;
    uint32_t length = 0;
};

using DpcRoutine = void (*)(Device*, void* context);
using SyncRoutine = bool (*)(void* context);

class Services {
public:
    virtual ~Services() = default;

    // DriverEntry: registers the adapter.
    virtual NTSTATUS RegisterAdapter(const HwInitData& init) = 0;

    // Registers of the device's memory window (the mapped window).
    virtual uint32_t ReadRegister(Device* d, uint32_t offset, int bytes) = 0;
    virtual void WriteRegister(Device* d, uint32_t offset, int bytes, uint32_t value) = 0;

    // Notifications: a request is done (its status set).
    virtual void CompleteDeviceRequest(Request* r) = 0;
    virtual void CompleteStreamRequest(Request* r) = 0;

    // The device's DMA common buffer (dmaBufferSize bytes, physically
    // contiguous), or null.
    virtual void* CommonBuffer(Device* d, uint64_t* phys) = 0;

    // Deferred procedure call of the device and its interrupt lock.
    virtual void InitializeDpc(Device* d, DpcRoutine routine, void* context) = 0;
    virtual bool QueueDpc(Device* d) = 0;   // false when already queued
    virtual bool RemoveDpc(Device* d) = 0;  // true when one was queued
    virtual bool SynchronizeWithInterrupt(Device* d, SyncRoutine routine, void* context) = 0;

    // Time: the performance counter and the system time in 100 ns units;
    // a busy wait.
    virtual int64_t ReadPerfTime() = 0;
    virtual int64_t SystemTime() = 0;
    virtual void Stall(uint32_t microseconds) = 0;
    // A stream's master clock, 100 ns.
    virtual int64_t QueryMasterClock(void* clock) = 0;

    // DriverData values of the device's registry key: DWORD and byte values.
    virtual bool RegistryReadDword(Device* d, const char* name, uint32_t* value) = 0;
    virtual bool RegistryReadByte(Device* d, const char* name, uint8_t* value) = 0;
    virtual bool RegistryWriteDword(Device* d, const char* name, uint32_t value) = 0;

    // Synchronous request to the bus driver below (configuration space).
    virtual NTSTATUS CallBus(Device* d, BusRequest& request) = 0;

    // Pool memory (null when none is left).
    virtual void* AllocatePool(size_t bytes) = 0;
    virtual void FreePool(void* p) = 0;

    virtual NTSTATUS RegisterFilterInterface(Device* d, const FilterInterface& fi) = 0;
};

// The driver's one entry point.
using DriverEntryFn = NTSTATUS (*)(Services* services);
inline constexpr const char* kDriverEntryName = "DriverEntry";

}  // namespace kernel
