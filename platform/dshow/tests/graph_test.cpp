/*
 * Tests the memory allocator, the filter graph, the output queue and media type copies with a
 * small source and sink built on the base classes. The tests fetch a buffer from the source's
 * output pin and deliver it directly or through a COutputQueue; the sink counts what arrives and
 * notes the thread. Flags on both filters hold a call at a known point, so that a transition or a
 * delivery can be examined halfway. A held flag must be cleared before the held thread can be
 * joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/com/runtime.h"
#include "platform/dshow/base.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/tests/test_sink.h"

using namespace dshow;
using namespace com;
using namespace std::chrono_literals;

namespace {

// Declared first in each test that uses it, so it is destroyed last and COM stays initialised
// until the test's interface pointers are released.
struct Init {
    Init() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~Init() { CoUninitialize(); }
};

CMediaType Yuy2(int w, int h) { return dshowtest::VideoType(w, h); }

// A source with one output pin offering YUY2 320x240, 3 buffers.
class Source final : public CBaseFilter {
public:
    class Out final : public CBaseOutputPin {
    public:
        Out(Source* f, HRESULT* hr) : CBaseOutputPin("out", f, &f->lock, hr, u"Out") {}
        // A refusal is S_FALSE, which is not a failure code, so callers have to compare with S_OK.
        HRESULT CheckMediaType(const CMediaType* t) override {
            return t->majortype == MEDIATYPE_Video && t->subtype == MEDIASUBTYPE_YUY2 ? S_OK : S_FALSE;
        }
        // Index 0 is the only type offered; a higher index ends the enumeration.
        HRESULT GetMediaType(int i, CMediaType* t) override {
            if (i > 0) return VFW_S_NO_MORE_ITEMS;
            *t = Yuy2(320, 240);
            return S_OK;
        }
        // Ignores what the other side asks for and requests 3 buffers of 320 * 240 * 2 = 153600
        // bytes. Three are enough for the stop test below to have all of its samples out at once
        // without waiting.
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
            ALLOCATOR_PROPERTIES p{3, 320 * 240 * 2, 1, 0}, got;
            return a->SetProperties(&p, &got);
        }
    };
    // The base gets the address of `lock` before that member is constructed, so it may only store
    // it at this point. The pin is made in the body, when the lock exists.
    Source() : CBaseFilter("source", nullptr, &lock, GUID_NULL) {
        HRESULT hr = S_OK;
        out = new Out(this, &hr);
    }
    ~Source() override { delete out; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? out : nullptr; }
    // With holdPause set the call stays here before the base changes the state. `pausing` tells
    // the test that the transition has got this far; it is not reset, so it serves one hold per
    // filter.
    HRESULT Pause() override {
        if (holdPause) {
            pausing = true;
            while (holdPause) std::this_thread::sleep_for(1ms);
        }
        return CBaseFilter::Pause();
    }
    std::recursive_mutex lock;
    Out* out;
    std::atomic<bool> holdPause{false}, pausing{false};
};

class Sink final : public CBaseFilter {
public:
    class In final : public CBaseInputPin {
    public:
        In(Sink* f, HRESULT* hr) : CBaseInputPin("in", f, &f->lock, hr, u"In"), sink(f) {}
        HRESULT CheckMediaType(const CMediaType* t) override {
            return t->majortype == MEDIATYPE_Video ? S_OK : S_FALSE;
        }
        HRESULT Receive(IMediaSample* s) override {
            const HRESULT hr = CBaseInputPin::Receive(s);
            // A sample the base does not accept is not counted, and its result goes back to the
            // caller unchanged.
            if (hr != S_OK) return hr;
            if (sink->block) std::this_thread::sleep_for(20ms);
            // `entered` counts before the gate and `received` after it, so a call held at the gate
            // shows as entered 1, received 0.
            sink->entered++;
            while (sink->gate.load()) std::this_thread::sleep_for(1ms);
            sink->received++;
            sink->lastThread = std::this_thread::get_id();
            return S_OK;
        }
        // Follows the block flag, which is how a test chooses between inline delivery and a queue
        // thread.
        HRESULT ReceiveCanBlock() override { return sink->block ? S_OK : S_FALSE; }
        Sink* sink;
    };
    Sink() : CBaseFilter("sink", nullptr, &lock, GUID_NULL) {
        HRESULT hr = S_OK;
        in = new In(this, &hr);
    }
    ~Sink() override { delete in; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? in : nullptr; }
    std::recursive_mutex lock;
    In* in;
    bool block = false;
    std::atomic<bool> gate{false};  // Receive waits while it is closed
    std::atomic<int> entered{0};
    std::atomic<int> received{0};
    std::thread::id lastThread;
};

template <typename F>
ComPtr<F> Make() {
    auto* f = new F;
    ComPtr<F> p(f);
    return p;
}

ComPtr<IGraphBuilder> NewGraph() {
    ComPtr<IGraphBuilder> g;
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid()), S_OK);
    return g;
}

}  // namespace

// ComPtr<F> over a filter class: AddRef/Release reach the filter's own count.
static_assert(sizeof(ComPtr<Source>) == sizeof(void*));

TEST(MemAllocator, PropertiesCommitBuffersAndDecommitWithSamplesOut) {
    Init init;
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, a.PutVoid()),
              S_OK);
    // The refused requests have no buffers, a zero size, a zero alignment, an alignment of 3 and a
    // negative prefix. The valid request must stay last: it leaves the two buffers that the rest
    // of the test uses.
    struct Case {
        ALLOCATOR_PROPERTIES p;
        HRESULT hr;
    } cases[] = {
        {{0, 100, 1, 0}, E_INVALIDARG}, {{2, 0, 1, 0}, E_INVALIDARG}, {{2, 100, 0, 0}, E_INVALIDARG},
        {{2, 100, 3, 0}, E_INVALIDARG}, {{2, 100, 1, -1}, E_INVALIDARG}, {{2, 100, 16, 4}, S_OK},
    };
    ALLOCATOR_PROPERTIES got;
    for (auto& c : cases) EXPECT_EQ(a->SetProperties(&c.p, &got), c.hr);
    // The request of 100 bytes plus a 4-byte prefix makes 104, which is no multiple of 16, so the
    // allocator has to enlarge the buffer; the next multiple is 112.
    EXPECT_EQ((got.cbBuffer + got.cbPrefix) % 16, 0);

    IMediaSample* s[3] = {};
    EXPECT_EQ(a->GetBuffer(&s[0], nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(a->Commit(), S_OK);
    ALLOCATOR_PROPERTIES again{2, 100, 1, 0};
    EXPECT_EQ(a->SetProperties(&again, &got), VFW_E_ALREADY_COMMITTED);
    ASSERT_EQ(a->GetBuffer(&s[0], nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(a->GetBuffer(&s[1], nullptr, nullptr, 0), S_OK);
    // Both buffers are out, so without AM_GBF_NOWAIT this call would wait for one to come back.
    EXPECT_EQ(a->GetBuffer(&s[2], nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    // A fresh sample reports its whole buffer as data; one byte more than the buffer is refused.
    EXPECT_EQ(s[0]->GetActualDataLength(), s[0]->GetSize());
    EXPECT_EQ(s[0]->SetActualDataLength(s[0]->GetSize() + 1), VFW_E_BUFFER_OVERFLOW);

    // A waiting GetBuffer wakes when a sample comes back.
    std::thread waiter([&] { EXPECT_EQ(a->GetBuffer(&s[2], nullptr, nullptr, 0), S_OK); });
    // Gives the waiter time to block first. If it starts late it finds the returned buffer at
    // once, and the expected result is the same.
    std::this_thread::sleep_for(20ms);
    s[0]->Release();
    waiter.join();

    // Decommit with samples out; the allocator lives until they are back.
    EXPECT_EQ(a->Decommit(), S_OK);
    EXPECT_EQ(a->GetBuffer(&s[0], nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // Drops the test's own reference while s[1] and s[2] are still out, so only the samples can
    // keep the allocator alive.
    a = nullptr;
    uint8_t* p = nullptr;
    s[1]->GetPointer(&p);
    p[0] = 1;  // still valid memory
    s[1]->Release();
    s[2]->Release();
}

TEST(MemAllocator, SampleCarriesTimesFlagsAndType) {
    Init init;
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, a.PutVoid()),
              S_OK);
    // With a single buffer the second GetBuffer below has to reuse the sample that was just
    // marked, which is what makes the check for leftovers meaningful.
    ALLOCATOR_PROPERTIES p{1, 64, 1, 0}, got;
    a->SetProperties(&p, &got);
    a->Commit();
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME t0 = 0, t1 = 0;
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME a0 = 100, a1 = 433;
    s->SetTime(&a0, &a1);
    s->SetDiscontinuity(1);
    const CMediaType mt = Yuy2(8, 8);
    s->SetMediaType(&mt);
    EXPECT_EQ(s->GetTime(&t0, &t1), S_OK);
    EXPECT_EQ(t1, 433);
    EXPECT_EQ(s->IsDiscontinuity(), S_OK);
    AM_MEDIA_TYPE* back = nullptr;
    ASSERT_EQ(s->GetMediaType(&back), S_OK);
    EXPECT_TRUE(CMediaType(*back) == mt);
    // GetMediaType returned a task memory copy that belongs to the caller; the temporary in the
    // comparison made and freed a copy of its own.
    DeleteMediaType(back);
    s->Release();
    // The next user gets a clean sample.
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(s->GetMediaType(&back), S_FALSE);
    s->Release();
    a->Decommit();
}

TEST(FilterGraph, ConnectsRunsPausesStopsAndNamesFilters) {
    Init init;
    auto g = NewGraph();
    auto src = Make<Source>();
    auto sink = Make<Sink>();
    auto sink2 = Make<Sink>();
    EXPECT_EQ(g->AddFilter(src.Get(), u"Capture"), S_OK);
    EXPECT_EQ(g->AddFilter(sink.Get(), u"Sink"), S_OK);
    // A taken name is not an error: the filter is added under a changed name, found below as "Sink
    // 0001". Adding the same filter object again is refused, even under a new name.
    EXPECT_EQ(g->AddFilter(sink2.Get(), u"Sink"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(g->AddFilter(sink.Get(), u"Again"), E_INVALIDARG);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(g->FindFilterByName(u"Sink 0001", found.Put()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(sink2.Get()));
    EXPECT_EQ(g->FindFilterByName(u"None", found.Put()), VFW_E_NOT_FOUND);

    // Wrong directions and pins of filters outside the graph are refused.
    EXPECT_EQ(g->ConnectDirect(sink->in, src->out, nullptr), VFW_E_INVALID_DIRECTION);
    auto outside = Make<Sink>();
    EXPECT_EQ(g->ConnectDirect(src->out, outside->in, nullptr), VFW_E_NOT_IN_GRAPH);
    ASSERT_EQ(g->Connect(src->out, sink->in), S_OK);
    EXPECT_EQ(g->Connect(src->out, sink2->in), VFW_E_ALREADY_CONNECTED);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(sink->in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
    // ConnectionMediaType fills in a copy, whose format block the caller frees.
    FreeMediaType(mt);

    ComPtr<IMediaControl> mc;
    ASSERT_EQ(g.As(IID_IMediaControl, mc), S_OK);
    FILTER_STATE s;
    ASSERT_EQ(mc->Run(), S_OK);
    EXPECT_EQ(mc->GetState(100, &s), S_OK);
    EXPECT_EQ(s, FILTER_STATE::State_Running);
    EXPECT_EQ(src->State(), FILTER_STATE::State_Running);
    ComPtr<IReferenceClock> clock;
    // The test never sets a clock, so the one found here came from the graph.
    ASSERT_EQ(src->GetSyncSource(clock.Put()), S_OK);
    ASSERT_TRUE(clock);
    REFERENCE_TIME t0, t1;
    clock->GetTime(&t0);
    std::this_thread::sleep_for(2ms);
    clock->GetTime(&t1);
    EXPECT_GT(t1, t0);
    // Samples flow from the source's allocator while running.
    IMediaSample* sample = nullptr;
    ASSERT_EQ(src->out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(src->out->Deliver(sample), S_OK);
    sample->Release();
    // Needs no wait: Deliver called the sink's Receive on this thread.
    EXPECT_EQ(sink->received.load(), 1);
    EXPECT_EQ(sink->in->Disconnect(), VFW_E_NOT_STOPPED);

    ASSERT_EQ(mc->Pause(), S_OK);
    EXPECT_EQ(sink->State(), FILTER_STATE::State_Paused);
    ASSERT_EQ(mc->StopWhenReady(), S_OK);
    // The zero timeout shows that the stop is already complete when StopWhenReady returns.
    EXPECT_EQ(mc->GetState(0, &s), S_OK);
    EXPECT_EQ(s, FILTER_STATE::State_Stopped);
    EXPECT_EQ(src->out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // E_POINTER depends on the failed GetDeliveryBuffer having set `sample` to null; before that
    // call it still held the released pointer.
    EXPECT_EQ(sink->in->Receive(sample), E_POINTER);

    EXPECT_EQ(g->RemoveFilter(sink.Get()), S_OK);
    // Removing the sink must also disconnect the pin at the other end, in a filter that stays in
    // the graph.
    EXPECT_FALSE(src->out->IsConnected());
    EXPECT_EQ(g->RemoveFilter(sink.Get()), VFW_E_NOT_FOUND);
}

TEST(FilterGraph, GetStateAnswersIntermediateWhileATransitionRuns) {
    Init init;
    auto g = NewGraph();
    auto src = Make<Source>();
    auto sink = Make<Sink>();
    g->AddFilter(src.Get(), u"Capture");
    g->AddFilter(sink.Get(), u"Sink");
    ASSERT_EQ(g->Connect(src->out, sink->in), S_OK);
    ComPtr<IMediaControl> mc;
    g.As(IID_IMediaControl, mc);
    src->holdPause = true;
    // Run needs its own thread because it stays inside the source's Pause until holdPause is
    // cleared.
    std::thread runner([&] { mc->Run(); });
    while (!src->pausing) std::this_thread::sleep_for(1ms);
    FILTER_STATE s;
    // GetState has to answer after its 10 ms although Run is still busy in the other thread;
    // waiting for Run to finish would hang here, since the hold is cleared only afterwards.
    EXPECT_EQ(mc->GetState(10, &s), VFW_S_STATE_INTERMEDIATE);
    src->holdPause = false;
    runner.join();
    EXPECT_EQ(mc->GetState(1000, &s), S_OK);
    EXPECT_EQ(s, FILTER_STATE::State_Running);
    mc->Stop();
}

TEST(FilterGraph, RefusedTypesLeaveBothPinsFree) {
    Init init;
    auto g = NewGraph();
    auto src = Make<Source>();
    auto sink = Make<Sink>();
    g->AddFilter(src.Get(), u"Capture");
    g->AddFilter(sink.Get(), u"Sink");
    // A complete type is offered as it stands, and the pins refuse its major type.
    CMediaType audio;
    audio.majortype = MakeGuid(0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
    audio.subtype = MEDIASUBTYPE_YUY2;
    audio.formattype = FORMAT_VideoInfo;
    EXPECT_EQ(g->ConnectDirect(src->out, sink->in, &audio), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(src->out->IsConnected());
    EXPECT_FALSE(sink->in->IsConnected());
    // The format type stays null, which makes this a partial type: it filters what the source
    // offers instead of being proposed itself. No offered type passes the filter, hence the
    // different error.
    CMediaType partial;
    partial.majortype = MEDIATYPE_Video;
    partial.subtype = MEDIASUBTYPE_RGB24;  // the source offers YUY2 only
    EXPECT_EQ(g->ConnectDirect(src->out, sink->in, &partial), VFW_E_NO_ACCEPTABLE_TYPES);
    // Connecting now shows that the two refusals left nothing behind on the pins.
    EXPECT_EQ(g->ConnectDirect(src->out, sink->in, nullptr), S_OK);
}

// Source to sink in a running graph, for the output queue to deliver into.
struct RunningPair {
    // The flag is set before a queue can ask ReceiveCanBlock. The result of Connect is kept in
    // `connected` for the test to check, since fatal gtest assertions cannot be used in a
    // constructor.
    explicit RunningPair(bool block) {
        sink->block = block;
        g->AddFilter(src.Get(), u"Capture");
        g->AddFilter(sink.Get(), u"Sink");
        connected = g->Connect(src->out, sink->in) == S_OK;
        g.As(IID_IMediaControl, mc);
        mc->Run();
    }
    // Stops the graph while the members still hold it and its filters.
    ~RunningPair() { mc->Stop(); }
    ComPtr<IGraphBuilder> g = NewGraph();
    ComPtr<Source> src = Make<Source>();
    ComPtr<Sink> sink = Make<Sink>();
    ComPtr<IMediaControl> mc;
    bool connected = false;
};

TEST(OutputQueue, AutoModeDeliversInlineOrOnItsThreadWhenReceiveCanBlock) {
    Init init;
    // The first round expects delivery on the calling thread, the second on the queue's thread.
    for (bool block : {false, true}) {
        RunningPair pair(block);
        ASSERT_TRUE(pair.connected);
        auto& src = pair.src;
        auto& sink = pair.sink;
        HRESULT hr = S_OK;
        {
            COutputQueue q(sink->in, &hr, true, false, 1, false, 2, 0);
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(q.IsQueued(), block);
            int sent = 0;
            for (int i = 0; i < 3; ++i) {
                IMediaSample* s = nullptr;
                ASSERT_EQ(src->out->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
                // The queue takes over the caller's reference, so there is no Release here, unlike
                // after Deliver on the pin.
                sent += q.Receive(s) == S_OK;
            }
            // Bounds the wait, so a lost sample fails the check below instead of hanging the test.
            const auto bound = std::chrono::steady_clock::now() + 30s;
            while (sink->received < sent && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(1ms);
            EXPECT_EQ(sink->received.load(), sent);
            if (!block) {
                EXPECT_EQ(sent, 3);
                EXPECT_EQ(sink->lastThread, std::this_thread::get_id());
            } else {
                EXPECT_GE(sent, 2);  // a list of two: a third may find it full
                // A sample is either accepted or counted as dropped: with two accepted, Dropped
                // must be 1.
                EXPECT_EQ(sent + q.Dropped(), 3);
                EXPECT_NE(sink->lastThread, std::this_thread::get_id());
            }
        }
    }
}

TEST(OutputQueue, AStopDoesNotHangOnAReceiveThatNeverReturns) {
    Init init;
    RunningPair pair(true);
    ASSERT_TRUE(pair.connected);
    auto& src = pair.src;
    auto& sink = pair.sink;
    // The count is shared by all queues, so the test compares against its value at the start
    // rather than with zero.
    const size_t lateBefore = COutputQueue::LateThreads();
    {
        HRESULT hr = S_OK;
        // A list of 4 has room for all three samples, so each Receive must return S_OK. The
        // unique_ptr lets the test choose the moment of destruction.
        auto q = std::make_unique<COutputQueue>(sink->in, &hr, true, false, 1, false, 4, 0);
        ASSERT_EQ(hr, S_OK);
        ASSERT_TRUE(q->IsQueued());
        // Closed before anything is sent, so the first delivery is certain to get stuck.
        sink->gate = true;
        for (int i = 0; i < 3; ++i) {
            IMediaSample* s = nullptr;
            ASSERT_EQ(src->out->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
            ASSERT_EQ(q->Receive(s), S_OK);
        }
        // Waits until the queue's thread is inside the sink; destroying the queue earlier could
        // end the thread before it had anything to get stuck in.
        const auto inside = std::chrono::steady_clock::now() + 30s;
        while (sink->entered == 0 && std::chrono::steady_clock::now() < inside) std::this_thread::sleep_for(1ms);
        // Exactly one: the other two samples wait behind the first.
        ASSERT_EQ(sink->entered.load(), 1);
        q.reset();  // returns after its bound, the thread stuck downstream
    }
    EXPECT_EQ(COutputQueue::LateThreads(), lateBefore + 1);
    EXPECT_EQ(sink->received.load(), 0);
    // Once Receive returns the thread ends, is joined, and every sample it
    // held goes back to the allocator.
    sink->gate = false;
    const auto bound = std::chrono::steady_clock::now() + 30s;
    while (COutputQueue::LateThreads() > lateBefore && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(COutputQueue::LateThreads(), lateBefore);
    EXPECT_EQ(sink->received.load(), 1) << "the sample in delivery arrives, the queued ones are released";
    for (int i = 0; i < 3; ++i) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(src->out->GetDeliveryBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK) << i;
        s->Release();
    }
}

TEST(MediaType, CopiesOwnTheirFormatAndPartialTypesMatch) {
    const CMediaType a = Yuy2(320, 240);
    CMediaType b = a;
    EXPECT_NE(a.pbFormat, b.pbFormat);
    EXPECT_TRUE(a == b);
    // Writes into b's own block. The two types then differ only in format bytes, 352 against 320,
    // which operator== must notice.
    VideoBitmapHeader(b)->width = 352;
    EXPECT_FALSE(a == b);
    AM_MEDIA_TYPE partial;
    partial.majortype = MEDIATYPE_Video;
    EXPECT_TRUE(a.MatchesPartial(partial));
    partial.subtype = MEDIASUBTYPE_RGB24;
    EXPECT_FALSE(a.MatchesPartial(partial));
    CMediaType shortFormat = a;
    // 40 bytes are fewer than the 88 of VIDEOINFOHEADER, so the lookup must return null instead of
    // pointing past the block.
    shortFormat.SetFormat(a.pbFormat, 40);
    EXPECT_EQ(VideoBitmapHeader(shortFormat), nullptr);
    // Makes the next task allocation fail, which in CopyMediaType is the one for the format block.
    // The target must then have neither a pointer nor a size, so that freeing it later does no
    // harm.
    CoTaskMemFailNext(1);
    AM_MEDIA_TYPE c;
    EXPECT_EQ(CopyMediaType(&c, &a), E_OUTOFMEMORY);
    EXPECT_EQ(c.pbFormat, nullptr);
    EXPECT_EQ(c.cbFormat, 0u);
}
