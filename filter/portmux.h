#pragma once
// The switch-port filter: one input pin behind a capture device's preview
// pin, sixteen output pins (one per camera port), frame routing by the
// driver's frame tag, and the run-time set-up of the driver's switching.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "filter/switch_port_control.h"
#include "filter/switch_table.h"
#include "platform/dshow/base.h"
#include "platform/kernel/ks_media.h"

namespace portmux {

class CSwitchPortFilter;
class CSwitchPortOutputPin;

// Bits per pixel and format index of a subtype.
struct FormatInfo {
    int index = 7, bits = 8;
};
FormatInfo FormatOf(const com::GUID& subtype);

// True when the frame's top line is black (the test the frame form's bit 1
// reports); never reads outside `data[0, length)`.
bool TopLineBlack(const uint8_t* data, int32_t length, int width, int height, int bits, int formatIndex);

class CSwitchPortInputPin final : public dshow::CBaseInputPin {
public:
    CSwitchPortInputPin(CSwitchPortFilter* filter, std::recursive_mutex* lock, com::HRESULT* hr);
    ~CSwitchPortInputPin() override;

    com::HRESULT CheckMediaType(const dshow::CMediaType* type) override;
    com::HRESULT SetMediaType(const dshow::CMediaType* type) override;
    com::HRESULT NotifyAllocator(dshow::IMemAllocator* allocator, int readOnly) override;
    com::HRESULT BreakConnect() override;
    com::HRESULT Receive(dshow::IMediaSample* sample) override;
    com::HRESULT EndOfStream() override;
    com::HRESULT BeginFlush() override;
    com::HRESULT EndFlush() override;
    com::HRESULT NewSegment(dshow::REFERENCE_TIME start, dshow::REFERENCE_TIME stop, double rate) override;
    com::HRESULT QueryInternalConnections(dshow::IPin** pins, com::ULONG* count) override;

    // The filter's part (11.101, 11.103).
    void ReceiveTaggedSample(dshow::IMediaSample* sample);
    void RouteSample(dshow::IMediaSample* sample, uint8_t tag0);
    bool CheckTopLine(const uint8_t* data, int32_t length) const;
    void PrepareOutputSample();
    void ReleaseOutputSample();
    void SetupSwitchOnRun();
    void SendSwitchTable();  // the busy lock held by the caller
    int ReadDriverRegister(uint16_t reg, uint32_t* value);
    com::HRESULT WriteDriverRegister(uint16_t reg, uint32_t value);
    int DetectPortCount();
    void ReleaseDriverInterfaces();

    // Whether the calling thread is the one inside the receive path.
    bool OnReceiveThread() const;
    void WaitNotDelivering(std::chrono::milliseconds step);

    CSwitchPortOutputPin* outputs[16] = {};
    CSwitchPortFilter* owner;
    dshow::IMemAllocator* keptAllocator = nullptr;  // counted (upstream's)

    // Callbacks and port buffers.
    std::atomic<int32_t> callbacksEnabled{0};
    std::atomic<PortBufferCallback> bufferCallback{nullptr};
    std::atomic<PortFrameCallback> frameCallback{nullptr};
    std::atomic<PortSampleCallback> sampleCallback{nullptr};
    std::mutex portBufferLock;  // the buffers against a copy in progress
    uint8_t* portBuffers[16] = {};
    int32_t portBufferSizes[16] = {};

    // Flags shared with application threads.
    std::atomic<int32_t> delivering{0};
    std::atomic<std::thread::id> receiveThread{};
    std::atomic<int32_t> tableChanged{0};
    std::mutex busy;  // serialises the filter's property calls to the driver

    // Format of the connection (read by the receive path; set under the pin lock).
    std::atomic<int> width{320}, height{240}, bitsPerPixel{24}, formatIndex{2};

    // Driver link (held under both the receive lock and `busy` when changed).
    dshow::IKsPropertySet* link = nullptr;
    dshow::IAMVideoProcAmp* procAmp = nullptr;

    // Picture values: 0..15 ports, 16 the device (under tableLock).
    int32_t picture[5][17];
    uint16_t connectedOutputs = 0;
    std::atomic<uint8_t> userFlag{0};

    // The table and the enabled-port mask, under tableLock.
    std::mutex tableLock;
    uint8_t table[kTableBytes] = {};
    uint16_t enabledPorts = 0;

    // Private sample (Run to Stop).
    std::mutex privateLock;
    dshow::IMediaSample* privateSample = nullptr;
    dshow::IMemAllocator* privateAllocator = nullptr;

    std::mutex receiveLock;
};

class CSwitchPortOutputPin final : public dshow::CBaseOutputPin {
public:
    CSwitchPortOutputPin(CSwitchPortFilter* filter, std::recursive_mutex* lock, com::HRESULT* hr,
                         const std::u16string& name, CSwitchPortInputPin* input);
    ~CSwitchPortOutputPin() override;

    com::HRESULT CheckMediaType(const dshow::CMediaType* type) override;
    com::HRESULT SetMediaType(const dshow::CMediaType* type) override;
    com::HRESULT EnumMediaTypes(dshow::IEnumMediaTypes** out) override;
    com::HRESULT DecideBufferSize(dshow::IMemAllocator* allocator, dshow::ALLOCATOR_PROPERTIES* request) override;
    com::HRESULT DecideAllocator(dshow::IMemInputPin* pin, dshow::IMemAllocator** allocator) override;
    com::HRESULT Active() override;
    com::HRESULT Inactive() override;
    com::HRESULT Deliver(dshow::IMediaSample* sample) override;
    com::HRESULT DeliverEndOfStream() override;
    com::HRESULT DeliverBeginFlush() override;
    com::HRESULT DeliverEndFlush() override;
    com::HRESULT DeliverNewSegment(dshow::REFERENCE_TIME start, dshow::REFERENCE_TIME stop, double rate) override;
    com::HRESULT Notify(dshow::IBaseFilter* sender, dshow::Quality q) override;

    // Frames this pin dropped because its list was full (tests).
    long Dropped();

private:
    CSwitchPortInputPin* input_;
    std::mutex queueLock_;  // the queue against deliveries from the streaming thread
    std::unique_ptr<dshow::COutputQueue> queue_;
};

class CSwitchPortFilter final : public dshow::CBaseFilter,
                                public ISwitchPortControl,
                                public dshow::ISpecifyPropertyPages {
public:
    CSwitchPortFilter(IUnknown* outer, com::HRESULT* hr);
    ~CSwitchPortFilter() override;
    static com::CUnknown* CreateInstance(IUnknown* outer, com::HRESULT* hr);

    DECLARE_IUNKNOWN
    com::HRESULT NonDelegatingQueryInterface(com::REFIID iid, void** out) override;

    int GetPinCount() override { return 17; }
    dshow::CBasePin* GetPin(int n) override;
    com::HRESULT Stop() override;
    com::HRESULT Pause() override;
    com::HRESULT Run(dshow::REFERENCE_TIME start) override;

    // ISpecifyPropertyPages
    com::HRESULT GetPages(dshow::CAUUID* pages) override;

    // ISwitchPortControl
    com::HRESULT EnableCallback(int32_t enable) override;
    com::HRESULT SetPortBuffer(uint8_t* buffer, int32_t size, int32_t port) override;
    com::HRESULT SetBufferCallback(PortBufferCallback cb) override;
    com::HRESULT SetFrameCallback(PortFrameCallback cb) override;
    com::HRESULT SetSampleCallback(PortSampleCallback cb) override;
    com::HRESULT ReadRegister(uint16_t reg, uint32_t* value) override;
    com::HRESULT WriteRegister(uint16_t reg, uint32_t value) override;
    com::HRESULT EnablePort(uint16_t port) override;
    com::HRESULT DisablePort(uint16_t port) override;
    com::HRESULT SetPortMask(uint16_t mask) override;
    com::HRESULT GetPortMask(uint16_t* mask) override;
    com::HRESULT SetUserPortSequence(const uint8_t* ports30) override;
    com::HRESULT ClearUserPortSequence() override;
    com::HRESULT SetBrightness(uint16_t index, int32_t value) override;
    com::HRESULT SetContrast(uint16_t index, int32_t value) override;
    com::HRESULT SetSaturation(uint16_t index, int32_t value) override;
    com::HRESULT SetHue(uint16_t index, int32_t value) override;
    com::HRESULT SetSharpness(uint16_t index, int32_t value) override;
    com::HRESULT GetBrightness(uint16_t index, int32_t* value) override;
    com::HRESULT GetContrast(uint16_t index, int32_t* value) override;
    com::HRESULT GetSaturation(uint16_t index, int32_t* value) override;
    com::HRESULT GetHue(uint16_t index, int32_t* value) override;
    com::HRESULT GetSharpness(uint16_t index, int32_t* value) override;
    com::HRESULT GetConnectedOutputMask(uint16_t* mask) override;
    com::HRESULT SetUserFlag(uint8_t value) override;
    com::HRESULT GetUserFlag(uint8_t* value) override;
    com::HRESULT DisableAgc() override;
    com::HRESULT ApplyNewSwitchPort() override;

    CSwitchPortInputPin* Input() const { return input_; }
    CSwitchPortOutputPin* Output(int port) const { return outputs_[port]; }
    // A copy of the table as it stands (tests).
    void TableCopy(uint8_t* out480);
    bool TableChangedFlag() const { return input_->tableChanged.load() != 0; }

private:
    com::HRESULT SetPicture(uint16_t index, int32_t value, Picture field);
    com::HRESULT GetPicture(uint16_t index, int32_t* value, Picture field);

    std::recursive_mutex lock_;
    CSwitchPortInputPin* input_ = nullptr;
    CSwitchPortOutputPin* outputs_[16] = {};
};

// Whether any filter of the process holds a driver link (the pages' test).
bool DriverLinkExists();

}  // namespace portmux
