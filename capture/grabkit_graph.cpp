// The capture graph: one device filter per capture device of the cards, each
// with a switch-port filter behind its preview pin, built by PIQ_InitCapture
// and torn down by PIQ_CloseCapture.

#include <cstring>
#include <string>

#include "capture/grabkit.h"
#include "capture/grabkit_internal.h"
#include "platform/com/runtime.h"
#include "platform/dshow/base.h"
#include "platform/dshow/media_type.h"
#include "platform/msgbox/message_box.h"

namespace grabkit {

CaptureGraph& Graph() {
    static CaptureGraph g;
    return g;
}

DeviceRecord* RecordAtPosition(int position) {
    CaptureGraph& g = Graph();
    if (position < 0 || position >= g.devices) return nullptr;
    return &g.records[g.order[size_t(position)]];
}

void ShowSentrelError(const char* text) { ShowMessageBox("Sentrel Error", text, nullptr, MB_OK); }

namespace {

using com::ComPtr;
using namespace dshow;

constexpr const char* kDefaultDeviceName = "Kestra Capture Device";
constexpr size_t kNameBytes = 80;  // with terminator

void ResetDeviceTable() {
    CaptureGraph& g = Graph();
    g.devices = g.attached = 0;
    g.mainCards = g.subCards = g.typeSubCards = g.cards = 0;
    g.channels = g.inputs = g.outputs = 0;
    g.cardType = kInvalidCardType;
    g.modelCode = g.variant = 255;
    for (DeviceRecord& r : g.records) {
        std::memset(r.friendlyName, 0, sizeof r.friendlyName);
        r.control.Reset();
        r.switchFilter.Reset();
        r.propertySet.Reset();
        r.deviceFilter.Reset();
        r.ordinal = -1;
    }
    for (auto& list : g.portLists)
        for (auto& entry : list) entry.store(kNoChannel);
}

void ReleaseRecord(DeviceRecord& r) {
    CaptureGraph& g = Graph();
    r.control.Reset();
    if (r.switchFilter && g.graph) g.graph->RemoveFilter(r.switchFilter.Get());
    r.switchFilter.Reset();
    r.propertySet.Reset();
    if (r.deviceFilter && g.graph) g.graph->RemoveFilter(r.deviceFilter.Get());
    r.deviceFilter.Reset();
}

void ReleaseCaptureGraph() {
    CaptureGraph& g = Graph();
    for (int i = 0; i < g.attached; ++i) ReleaseRecord(g.records[size_t(i)]);
    g.devices = g.attached = 0;
    g.graph.Reset();
    g.builder.Reset();
}

void UninitializeCom() {
    CaptureGraph& g = Graph();
    if (g.comInitialised) com::CoUninitialize();
    g.comInitialised = false;
}

// Every failure of the set-up after the graph exists: message, release.
int Fail(const char* message, int code) {
    if (message) ShowSentrelError(message);
    ReleaseCaptureGraph();
    UninitializeCom();
    return code;
}

int CreateCaptureGraph() {
    CaptureGraph& g = Graph();
    if (!g.builder && FAILED(com::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, com::CLSCTX_INPROC_SERVER,
                                                   IID_ICaptureGraphBuilder2, g.builder.PutVoid())))
        return Fail("Can not find sentrel card driver !!", kGrabkitNoGraph);
    if (!g.graph && FAILED(com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER,
                                                 IID_IGraphBuilder, g.graph.PutVoid())))
        return Fail("Driver error 10010006 !!", kGrabkitNoGraph);
    // Objects kept from an attempt that found no device: the builder holds
    // this graph already and is not handed it again.
    ComPtr<IGraphBuilder> held;
    if (SUCCEEDED(g.builder->GetFiltergraph(held.Put())) && held.Get() == g.graph.Get()) return kGrabkitOk;
    if (FAILED(g.builder->SetFiltergraph(g.graph.Get()))) return Fail("Driver error 10010010 !!", kGrabkitNoGraph);
    return kGrabkitOk;
}

std::string FriendlyName(IMoniker* moniker) {
    ComPtr<IPropertyBag> bag;
    char16_t name[128] = {};
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) ||
        FAILED(bag->Read(u"FriendlyName", name, 128)))
        return {};
    std::string text = FromU16(name);
    if (text.size() >= kNameBytes) text.resize(kNameBytes - 1);
    return text;
}

int EnumerateCaptureDevices(const char* deviceName) {
    CaptureGraph& g = Graph();
    ComPtr<ICreateDevEnum> devices;
    ComPtr<IEnumMoniker> monikers;
    // No enumerator, or a category without devices: the graph objects stay
    // for the next attempt.
    if (FAILED(com::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, com::CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                     devices.PutVoid())) ||
        devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) != com::S_OK || !monikers)
        return kGrabkitNoDevice;
    const std::string wanted = deviceName && *deviceName ? deviceName : kDefaultDeviceName;
    IMoniker* m = nullptr;
    com::ULONG fetched = 0;
    for (int ordinal = 0; g.attached < kMaxDevices && monikers->Next(1, &m, &fetched) == com::S_OK; ++ordinal) {
        ComPtr<IMoniker> moniker = ComPtr<IMoniker>::Adopt(m);
        const std::string name = FriendlyName(moniker.Get());
        if (name != wanted) continue;
        DeviceRecord& r = g.records[size_t(g.attached)];
        std::memcpy(r.friendlyName, name.c_str(), name.size() + 1);
        // A filter that cannot be bound keeps its record and fails below.
        moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, r.deviceFilter.PutVoid());
        r.ordinal = ordinal;
        ++g.attached;
    }
    g.devices = g.attached;
    if (g.devices == 0) return Fail("Can not find sentrel card !!", kGrabkitNoDevice);
    return kGrabkitOk;
}

// Asks for 8-bit RGB on the preview pin; nothing depends on the outcome.
void ForcePreviewSubtype(DeviceRecord& r) {
    ComPtr<IAMStreamConfig> config;
    if (FAILED(Graph().builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, r.deviceFilter.Get(),
                                              IID_IAMStreamConfig, config.PutVoid())))
        return;
    AM_MEDIA_TYPE* type = nullptr;
    if (FAILED(config->GetFormat(&type)) || !type) return;
    if (type->majortype == MEDIATYPE_Video) {
        type->subtype = MEDIASUBTYPE_RGB8;
        config->SetFormat(type);
    }
    DeleteMediaType(type);
}

int PrepareDeviceStreams() {
    CaptureGraph& g = Graph();
    for (int i = 0; i < g.devices; ++i) {
        DeviceRecord& r = g.records[size_t(i)];
        ForcePreviewSubtype(r);
        if (FAILED(g.builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, r.deviceFilter.Get(),
                                            IID_IKsPropertySet, r.propertySet.PutVoid())) ||
            !r.propertySet)
            return Fail("Driver error 10010005 !!", kGrabkitNoPropertySet);
    }
    return kGrabkitOk;
}

// The n-th pin of a filter (counted), or null.
ComPtr<IPin> NthPin(IBaseFilter* filter, int n) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())) || !pins) return {};
    if (n > 0) pins->Skip(com::ULONG(n));
    IPin* p = nullptr;
    com::ULONG fetched = 0;
    if (pins->Next(1, &p, &fetched) != com::S_OK) return {};
    return ComPtr<IPin>::Adopt(p);
}

// The device's second pin (preview: capture, preview, VBI, analog in) to the
// switch filter's first (its input). The result is not checked.
void ConnectDeviceToSwitchFilter(DeviceRecord& r) {
    ComPtr<IPin> preview = NthPin(r.deviceFilter.Get(), 1);
    ComPtr<IPin> input = NthPin(r.switchFilter.Get(), 0);
    if (preview && input) Graph().graph->Connect(preview.Get(), input.Get());
}

int AttachSwitchFilters() {
    CaptureGraph& g = Graph();
    for (int i = 0; i < g.devices; ++i) {
        DeviceRecord& r = g.records[size_t(i)];
        if (!r.deviceFilter) return Fail("Driver error 10010002 !!", kGrabkitNoSwitchFilter);
        if (FAILED(g.graph->AddFilter(r.deviceFilter.Get(), u"Capture")))
            return Fail("Driver error 10010003 !!", kGrabkitNoSwitchFilter);
        if (FAILED(com::CoCreateInstance(portmux::CLSID_SwitchPortFilter, nullptr, com::CLSCTX_INPROC_SERVER,
                                         IID_IBaseFilter, r.switchFilter.PutVoid())) ||
            !r.switchFilter)
            return Fail("Can not find sentrel sdk driver !!", kGrabkitNoSwitchFilter);
        if (FAILED(g.graph->AddFilter(r.switchFilter.Get(), u"Switch Port Filter"))) {
            r.switchFilter.Reset();  // not in the graph: nothing to remove
            return Fail("Driver error 10010007 !!", kGrabkitNoSwitchFilter);
        }
        if (FAILED(r.switchFilter.As(portmux::IID_ISwitchPortControl, r.control)) || !r.control)
            return Fail("Driver error 10010008 !!", kGrabkitNoSwitchFilter);
        ConnectDeviceToSwitchFilter(r);
    }
    return kGrabkitOk;
}

}  // namespace

}  // namespace grabkit

using namespace grabkit;

int PIQ_InitCapture(int /*reserved*/, const char* deviceName, int subCards) {
    CaptureGraph& g = Graph();
    if (g.initialised) return kGrabkitOk;
    ResetDeviceTable();
    // Balanced by PIQ_CloseCapture or a failed set-up; a thread already
    // initialised in the other mode is left as it is.
    if (!g.comInitialised) g.comInitialised = SUCCEEDED(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED));
    int code = CreateCaptureGraph();
    if (code == kGrabkitOk) code = EnumerateCaptureDevices(deviceName);
    if (code == kGrabkitOk) code = PrepareDeviceStreams();
    if (code == kGrabkitOk) code = AttachSwitchFilters();
    if (code == kGrabkitOk && !ReadCardTopology()) code = Fail(nullptr, kGrabkitBadTopology);
    if (code != kGrabkitOk) return code;
    // Devices past the maps' caps stay unused.
    for (int i = g.devices; i < g.attached; ++i) ReleaseRecord(g.records[size_t(i)]);
    g.attached = g.devices;
    SortDevices();
    BuildChannelMap();
    BuildIoMaps();
    if ((subCards & 0xFF) != 0xFF) PIQ_SetSubCardCount(subCards);
    PIQ_SetNewSwitchPort();
    PIQ_SetAGCEnabled();
    g.initialised = true;
    return kGrabkitOk;
}

int PIQ_CloseCapture(void) {
    CaptureGraph& g = Graph();
    if (g.initialised) {
        StopWatchdogForClose();
        PIQ_StopCapture();
        g.callback.store(nullptr);
        g.initialised = false;
    }
    // Also what a set-up that found no device left behind.
    ReleaseCaptureGraph();
    UninitializeCom();
    ResetDeviceTable();
    g.running.store(false);
    return kGrabkitOk;
}
