/*
 * Stands in for the capture card upstream of the filter: a test pushes chosen frame bytes through
 * a connected pin and then inspects the register commands, switch tables and proc amp calls that
 * came back. A register access takes two steps, because the property Set works out an answer and
 * keeps it in result, and the following Get hands that out. Whatever the property and proc amp
 * methods record is guarded by propLock, while pin and filter state use lock. Tests change the
 * switches and the register and EEPROM contents directly, so they do that while nothing is calling
 * into the device.
 */
#pragma once
// An upstream capture device for the filter's tests: one output pin with a
// video type, the register command of the card-control set answered from a
// small register file and EEPROM, and a proc amp that records its calls.

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "filter/portmux.h"
#include "platform/bytes/little_endian.h"
#include "platform/dshow/tests/test_sink.h"

namespace portmuxtest {

using namespace com;
using namespace dshow;
using namespace portmux;

using dshowtest::VideoType;

class FakeDevice final : public CBaseFilter, public IKsPropertySet, public IAMVideoProcAmp {
public:
    class Out final : public CBaseOutputPin {
    public:
        Out(FakeDevice* f, HRESULT* hr) : CBaseOutputPin("fake out", f, &f->lock, hr, u"Preview"), dev(f) {}
        HRESULT CheckMediaType(const CMediaType* t) override {
            return t->majortype == MEDIATYPE_Video && VideoBitmapHeader(*t) ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int i, CMediaType* t) override {
            // One type is offered, and it is read from the device at the time of the call, so the
            // value given to the constructor decides what a connection negotiates.
            if (i > 0) return VFW_S_NO_MORE_ITEMS;
            *t = dev->type;
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
            // Four buffers with a floor of 1327104 bytes: a 320 x 240 YUY2 frame needs 153600, so
            // the floor wins and Push has room to spare.
            ALLOCATOR_PROPERTIES p{4, int32_t(std::max<uint32_t>(mt_.lSampleSize, 1327104)), 1, 0}, got;
            return a->SetProperties(&p, &got);
        }
        FakeDevice* dev;
    };

    explicit FakeDevice(CMediaType t = VideoType(320, 240)) : CBaseFilter("fake device", nullptr, &lock, GUID_NULL), type(t) {
        HRESULT hr = S_OK;
        out = new Out(this, &hr);
        regs[0x118] = 0x00C0;
        // The bits of 0x820003 start set and 0x40 lies outside them, so a test sees both that they
        // get cleared and that the rest survives: 0x00820043 & 0xFF7DFFFC leaves 0x40.
        regs[0x200] = 0x00820003 | 0x40;
        regs[0x068] = 0x0001;
        eeprom[4] = 27;
    }
    ~FakeDevice() override { delete out; }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** o) override {
        if (iid == IID_IKsPropertySet) {
            // Counted before the refusal, so the number covers attempts as well as successes and
            // shows whether a second Run asked again.
            ++ksQueries;
            if (!offerKs) return E_NOINTERFACE;
            return GetInterface(static_cast<IKsPropertySet*>(this), o);
        }
        if (iid == IID_IAMVideoProcAmp) {
            if (!offerProcAmp) return E_NOINTERFACE;
            return GetInterface(static_cast<IAMVideoProcAmp*>(this), o);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, o);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? out : nullptr; }

    // The card-control register command (property 5).
    HRESULT Set(REFGUID set, uint32_t id, void*, uint32_t, void* data, uint32_t bytes) override {
        std::lock_guard g(propLock);
        if (!(set == kernel::ks::kPropCardControl) || id != 5 || bytes < 40) return E_INVALIDARG;
        auto* d = static_cast<uint8_t*>(data);
        const uint32_t cmd = platform::le::get32(d + 24), reg = platform::le::get32(d + 28),
                       value = platform::le::get32(d + 32);
        // Logged before the failure switch is looked at, so a command that fails still shows up in
        // the log.
        log.push_back({cmd, reg, value});
        if (failRegister) return E_FAIL;
        // A switch table arrives as a read of its own register with a longer buffer, so this case
        // has to come before the plain read. The table is the 480 bytes from 40 to 520.
        if (cmd == CC_READ_REGISTER && reg == PREG_SWITCH_TABLE && bytes >= 520) {
            tables.emplace_back(d + 40, d + 520);
            result = 1;
        } else if (cmd == CC_READ_REGISTER && reg == PREG_EEPROM) {
            // The address sits in the top byte: value 0x04004000 gives a = 4, and with 27 stored
            // there the answer is 0x041B4000.
            const uint32_t a = value >> 24;
            result = a << 24 | uint32_t(eeprom[a & 0xFF]) << 16 | 0x4000;
        } else if (cmd == CC_READ_REGISTER) {
            result = regs[reg];
        } else if (cmd == CC_WRITE_REGISTER) {
            regs[reg] = value;
            writes.push_back({reg, value});
            result = 1;
        }
        return S_OK;
    }
    HRESULT Get(REFGUID, uint32_t, void*, uint32_t, void* data, uint32_t bytes, uint32_t* returned) override {
        std::lock_guard g(propLock);
        if (bytes < 40) return E_INVALIDARG;
        // The answer goes at offset 36, straight after the command, register and value that Set
        // reads at 24, 28 and 32.
        platform::le::put32(static_cast<uint8_t*>(data) + 36, result);
        if (returned) *returned = 40;
        return S_OK;
    }
    HRESULT QuerySupported(REFGUID, uint32_t, uint32_t* s) override {
        *s = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
        return S_OK;
    }
    HRESULT GetRange(int32_t, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*) override { return E_NOTIMPL; }
    HRESULT Set(int32_t prop, int32_t value, int32_t flags) override {
        std::lock_guard g(propLock);
        procAmp.push_back({prop, value, flags});
        return S_OK;
    }
    HRESULT Get(int32_t, int32_t*, int32_t*) override { return E_NOTIMPL; }

    // Delivers a frame whose first bytes are `head` (the rest `fill`).
    void Push(const std::vector<uint8_t>& head, int32_t length = -1, uint8_t fill = 0x80) {
        IMediaSample* s = nullptr;
        // Without a delivery buffer the frame is silently skipped, so a test that expects a
        // callback sees none.
        if (out->GetDeliveryBuffer(&s, nullptr, nullptr, 0) != S_OK) return;
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        const int32_t n = length < 0 ? int32_t(type.lSampleSize) : length;
        std::memset(p, fill, size_t(n));
        std::memcpy(p, head.data(), std::min(head.size(), size_t(n)));
        s->SetActualDataLength(n);
        // Delivery runs the filter's receive code on the calling thread, so the results can be
        // checked as soon as Push returns.
        out->Deliver(s);
        s->Release();
    }

    struct Command {
        uint32_t cmd, reg, value;
    };
    struct ProcAmpCall {
        int32_t prop, value, flags;
    };
    std::recursive_mutex lock;
    Out* out;
    CMediaType type;
    std::mutex propLock;
    std::map<uint32_t, uint32_t> regs;
    uint8_t eeprom[256] = {};
    uint32_t result = 0;
    std::vector<Command> log;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::vector<std::vector<uint8_t>> tables;
    std::vector<ProcAmpCall> procAmp;
    bool offerKs = true, offerProcAmp = true, failRegister = false;
    int ksQueries = 0;

    size_t TableCount() {
        std::lock_guard g(propLock);
        return tables.size();
    }
    std::vector<uint8_t> LastTable() {
        std::lock_guard g(propLock);
        return tables.empty() ? std::vector<uint8_t>() : tables.back();
    }
};

}  // namespace portmuxtest
