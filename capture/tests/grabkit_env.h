#pragma once
// The capture library's surroundings for tests: simulated cards on the
// kernel, the driver, the switch filter registered in a private store, and
// faults put in the way of the library (class objects missing or replaced,
// a capture graph builder whose property sets refuse chosen registers).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capture/grabkit.h"
#include "driver/tests/rig.h"
#include "platform/bytes/little_endian.h"
#include "platform/com/runtime.h"
#include "platform/dshow/ks_proxy.h"
#include "platform/msgbox/message_box.h"

namespace grabtest {

using namespace com;
using namespace dshow;

inline sim::CardDesc Card(int model, int variant, int chips = 0, uint32_t base = 0) {
    sim::CardDesc c;
    c.model = model;
    c.variant = variant;
    c.chips = chips;
    c.base = base;
    return c;
}

// Message boxes the library showed (caption and text).
class Boxes {
public:
    Boxes() {
        setMessageBoxHandlerForTesting([this](const std::string& caption, const std::string& text, unsigned) {
            std::lock_guard g(lock_);
            shown_.push_back(caption + ": " + text);
            return IDOK;
        });
    }
    ~Boxes() { setMessageBoxHandlerForTesting(nullptr); }
    std::vector<std::string> Take() {
        std::lock_guard g(lock_);
        return std::exchange(shown_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::string> shown_;
};

// Cards, driver, kernel and switch filter; closes the library before they go.
class Env {
public:
    explicit Env(std::vector<sim::CardDesc> cards, bool portmux = true, bool kernel = true)
        : rig_(std::move(cards), kernel::Machine::Mode::Threaded) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        SetClassStore(&store_);
        if (!rig_.installed) return;
        rig_.M().StartThreads();
        if (kernel) SetKernelSystem(&rig_.M(), &rig_.Mem());
        std::string message;
        if (portmux && FAILED(RegisterServerModule(std::getenv("KX_PORTMUX"), false, &message)))
            ADD_FAILURE() << message;
    }
    ~Env() {
        PIQ_CloseCapture();
        SetKernelSystem(nullptr, nullptr);
        SetClassStore(nullptr);
        CoUninitialize();
    }
    bool Ready() const { return rig_.installed; }
    drvtest::Rig& Rig() { return rig_; }
    sim::SimCard& CardAt(int i) { return rig_.Bus().CardAt(i); }

private:
    platform::test::TempDir dir_{"kx_grabkit"};
    platform::Registry store_{dir_ / "registry.dat"};
    drvtest::Rig rig_;
};

// A class factory that makes objects with a function.
class FnFactory final : public IClassFactory {
public:
    using Make = std::function<HRESULT(REFIID iid, void** out)>;
    explicit FnFactory(Make make) : make_(std::move(make)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) return GetInterface(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return make_(iid, out);
    }
    HRESULT LockServer(int) override { return S_OK; }

private:
    ~FnFactory() = default;
    Make make_;
    std::atomic<ULONG> refs_{0};
};

// Replaces (or, with no factory, removes) the process's built-in class
// object of `clsid` until the end of the scope.
class ClassSwap {
public:
    ClassSwap(const CLSID& clsid, IClassFactory* replacement) : clsid_(clsid) {
        IClassFactory* f = nullptr;
        CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, IID_IClassFactory, reinterpret_cast<void**>(&f));
        saved_ = ComPtr<IClassFactory>::Adopt(f);
        builtIn_ = SUCCEEDED(RevokeClassObject(clsid));
        if (replacement) RegisterClassObject(clsid, replacement);
    }
    ~ClassSwap() {
        RevokeClassObject(clsid_);
        if (builtIn_) RegisterClassObject(clsid_, saved_.Get());
    }
    // The class object that was in place (to make the real objects).
    IClassFactory* Saved() const { return saved_.Get(); }

private:
    CLSID clsid_;
    ComPtr<IClassFactory> saved_;
    bool builtIn_ = false;
};

// What the faulty property sets do, per device record (enumeration order).
struct RegisterFaults {
    std::mutex lock;
    std::map<int, std::set<uint32_t>> refuse;        // record -> registers whose commands fail
    std::map<int, std::map<uint32_t, uint32_t>> answer;  // record -> register -> result field
};

// A property set that passes register commands on, refusing or answering
// some as told.
class FaultyPropertySet final : public CUnknown, public IKsPropertySet {
public:
    FaultyPropertySet(ComPtr<IKsPropertySet> inner, RegisterFaults* faults, int record)
        : CUnknown(nullptr), inner_(std::move(inner)), faults_(faults), record_(record) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT Set(REFGUID set, uint32_t id, void* instance, uint32_t instanceBytes, void* data,
                uint32_t dataBytes) override {
        if (Refused(data, dataBytes)) return E_FAIL;
        return inner_->Set(set, id, instance, instanceBytes, data, dataBytes);
    }
    HRESULT Get(REFGUID set, uint32_t id, void* instance, uint32_t instanceBytes, void* data, uint32_t dataBytes,
                uint32_t* returned) override {
        if (Refused(data, dataBytes)) return E_FAIL;
        const HRESULT hr = inner_->Get(set, id, instance, instanceBytes, data, dataBytes, returned);
        if (SUCCEEDED(hr) && dataBytes >= 40) {
            auto* b = static_cast<uint8_t*>(data);
            std::lock_guard g(faults_->lock);
            auto& answers = faults_->answer[record_];
            auto it = answers.find(platform::le::get32(b + 28) & 0xFFFF);
            if (it != answers.end()) platform::le::put32(b + 36, it->second);
        }
        return hr;
    }
    HRESULT QuerySupported(REFGUID set, uint32_t id, uint32_t* support) override {
        return inner_->QuerySupported(set, id, support);
    }

private:
    bool Refused(void* data, uint32_t bytes) {
        if (bytes < 40) return false;
        const uint32_t reg = platform::le::get32(static_cast<uint8_t*>(data) + 28) & 0xFFFF;
        std::lock_guard g(faults_->lock);
        return faults_->refuse[record_].count(reg) > 0;
    }
    ComPtr<IKsPropertySet> inner_;
    RegisterFaults* faults_;
    int record_;
};

// A capture graph builder over the real one: it may refuse the graph, give
// no property set for chosen devices, and hands out faulty property sets.
struct BuilderFaults {
    bool refuseGraph = false;
    std::set<int> noPropertySet;  // device records (in the order first asked)
    RegisterFaults registers;
};

class FaultyBuilder final : public CUnknown, public ICaptureGraphBuilder2 {
public:
    FaultyBuilder(ComPtr<ICaptureGraphBuilder2> inner, BuilderFaults* faults)
        : CUnknown(nullptr), inner_(std::move(inner)), faults_(faults) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_ICaptureGraphBuilder2) return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT SetFiltergraph(IGraphBuilder* graph) override {
        return faults_->refuseGraph ? E_FAIL : inner_->SetFiltergraph(graph);
    }
    HRESULT GetFiltergraph(IGraphBuilder** graph) override { return inner_->GetFiltergraph(graph); }
    HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                          void** out) override {
        if (!(iid == IID_IKsPropertySet)) return inner_->FindInterface(category, type, filter, iid, out);
        const int record = RecordOf(filter);
        if (faults_->noPropertySet.count(record)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ComPtr<IKsPropertySet> real;
        const HRESULT hr = inner_->FindInterface(category, type, filter, iid, real.PutVoid());
        if (FAILED(hr)) return hr;
        auto* wrapped = new FaultyPropertySet(real, &faults_->registers, record);
        wrapped->NonDelegatingAddRef();
        const HRESULT q = wrapped->NonDelegatingQueryInterface(IID_IKsPropertySet, out);
        wrapped->NonDelegatingRelease();
        return q;
    }
    HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, int unconnected,
                    int index, IPin** pin) override {
        return inner_->FindPin(source, dir, category, type, unconnected, index, pin);
    }

private:
    int RecordOf(IBaseFilter* f) {
        for (size_t i = 0; i < seen_.size(); ++i)
            if (seen_[i] == f) return int(i);
        seen_.push_back(f);
        return int(seen_.size() - 1);
    }
    ComPtr<ICaptureGraphBuilder2> inner_;
    BuilderFaults* faults_;
    std::vector<IBaseFilter*> seen_;
};

// Installs the faulty builder as the process's capture graph builder class.
class FaultyBuilderClass {
public:
    FaultyBuilderClass()
        : swap_(CLSID_CaptureGraphBuilder2, new FnFactory([this](REFIID iid, void** out) {
              ComPtr<ICaptureGraphBuilder2> real;
              HRESULT hr = swap_.Saved()->CreateInstance(nullptr, IID_ICaptureGraphBuilder2, real.PutVoid());
              if (FAILED(hr)) return hr;
              auto* b = new FaultyBuilder(real, &faults);
              b->NonDelegatingAddRef();
              hr = b->NonDelegatingQueryInterface(iid, out);
              b->NonDelegatingRelease();
              return hr;
          })) {}
    BuilderFaults faults;

private:
    ClassSwap swap_;
};

}  // namespace grabtest
