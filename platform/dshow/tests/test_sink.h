/*
 * Samples arrive in In::Receive on the delivering thread, which lets the base class accept them,
 * copies a few facts into a Received and appends it under framesLock. The test thread polls with
 * WaitFrames and takes a copy with Frames. The filter's own lock is separate, so reading the
 * records does not hold up state changes. Type changes are counted in an atomic and need neither
 * lock.
 */
#pragma once
// A renderer for tests: one input pin that takes any video type and records
// what each sample carried.

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/base.h"

namespace dshowtest {

// A video type of the given size (video info, sample size set).
inline dshow::CMediaType VideoType(int w, int h, const com::GUID& sub = dshow::MEDIASUBTYPE_YUY2, int bits = 16) {
    dshow::CMediaType mt;
    mt.majortype = dshow::MEDIATYPE_Video;
    mt.subtype = sub;
    mt.formattype = dshow::FORMAT_VideoInfo;
    dshow::VIDEOINFOHEADER v;
    v.bmiHeader.width = w;
    v.bmiHeader.height = h;
    v.bmiHeader.bitCount = uint16_t(bits);
    // Widened before multiplying so that large sizes do not overflow int; 320 x 240 at 16 bits
    // gives 153600.
    v.bmiHeader.sizeImage = uint32_t(int64_t(w) * h * bits / 8);
    mt.SetFormat(&v, sizeof v);
    mt.lSampleSize = v.bmiHeader.sizeImage;
    return mt;
}

// Holds plain values only, so no record keeps a media sample or its buffer in use.
struct Received {
    uint8_t tag[4] = {};
    int32_t length = 0;
    bool timed = false, discontinuity = false;
    dshow::REFERENCE_TIME start = 0;
};

class TestSink final : public dshow::CBaseFilter {
public:
    class In final : public dshow::CBaseInputPin {
    public:
        In(TestSink* f, com::HRESULT* hr) : CBaseInputPin("test in", f, &f->lock, hr, u"In"), sink(f) {}
        com::HRESULT CheckMediaType(const dshow::CMediaType* t) override {
            // S_FALSE refuses the type yet counts as success to SUCCEEDED, so callers must compare
            // with S_OK.
            return t->majortype == dshow::MEDIATYPE_Video ? com::S_OK : com::S_FALSE;
        }
        com::HRESULT SetMediaType(const dshow::CMediaType* t) override {
            ++sink->typeChanges;
            return CBaseInputPin::SetMediaType(t);
        }
        com::HRESULT Receive(dshow::IMediaSample* s) override {
            // The base class decides first; anything but S_OK, S_FALSE included, is passed back
            // and leaves no record.
            const com::HRESULT hr = CBaseInputPin::Receive(s);
            if (hr != com::S_OK) return hr;
            Received r;
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            r.length = s->GetActualDataLength();
            // A sample shorter than four bytes leaves the tag zero.
            if (r.length >= 4) std::memcpy(r.tag, p, 4);
            dshow::REFERENCE_TIME e;
            // A sample with a start but no stop time answers with another success code, so it
            // counts as untimed.
            r.timed = s->GetTime(&r.start, &e) == com::S_OK;
            r.discontinuity = s->IsDiscontinuity() == com::S_OK;
            std::lock_guard g(sink->framesLock);
            sink->frames.push_back(r);
            return com::S_OK;
        }
        TestSink* sink;
    };
    TestSink() : CBaseFilter("test sink", nullptr, &lock, com::GUID_NULL) {
        com::HRESULT hr = com::S_OK;
        in = new In(this, &hr);
    }
    // The filter owns its pin through a plain pointer.
    ~TestSink() override { delete in; }
    int GetPinCount() override { return 1; }
    dshow::CBasePin* GetPin(int n) override { return n == 0 ? in : nullptr; }

    std::vector<Received> Frames() {
        std::lock_guard g(framesLock);
        return frames;
    }
    // Waits (generously) until `n` frames arrived; false when they did not.
    bool WaitFrames(size_t n, std::chrono::seconds bound = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            {
                // The inner scope drops the lock before the sleep, so Receive can append
                // meanwhile.
                std::lock_guard g(framesLock);
                if (frames.size() >= n) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::recursive_mutex lock;
    In* in;
    std::mutex framesLock;
    std::vector<Received> frames;
    std::atomic<int> typeChanges{0};
};

}  // namespace dshowtest
