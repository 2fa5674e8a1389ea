// Farlook's live path: datagrams of 16 slots handed to the live view, which
// decodes them through the codec library (MPEG-4 through each slot's group
// of pictures, key frames every 10) and draws them into the tiles, against
// libavcodec decoding the same frames alone, one decoder per slot (goal: 2x
// or less).
#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "client/core/live_layout.h"
#include "client/ui/live_view.h"
#include "codec/pictran.h"
#include "codec/testing/test_encoder.h"
#include "platform/bytes/fourcc.h"
#include "platform/testing/temp_dir.h"
#include "platform/msgbox/message_box.h"
#include "shared/protocol/remote_records.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

constexpr int kSlots = 16;
constexpr int kFramesPerSlot = 30;
constexpr int kKeyEvery = 10;
const uint32_t kMP42 = platform::MakeFourCC("MP42");

// One directory for the whole run, created by the first call, which main makes before anything
// else.
platform::test::TempDir& Dir() {
    static platform::test::TempDir dir{"fl-bench-live"};
    return dir;
}

// Per slot, the frames and their datagrams.
struct Frames {
    std::vector<std::vector<std::vector<uint8_t>>> data;       // [slot][frame]
    std::vector<std::vector<std::vector<uint8_t>>> datagrams;  // [slot][frame]
};

// The encoding happens once, on the first call. Both benchmarks call this before their timed loop,
// so neither pays for it, and both decode the same bytes.
const Frames& TheFrames() {
    static const Frames frames = [] {
        Frames f;
        f.data.resize(kSlots);
        f.datagrams.resize(kSlots);
        for (int s = 0; s < kSlots; ++s) {
            // Each slot has its own encoder, because a frame between two key frames builds on the
            // earlier pictures of the same slot.
            codectest::TestEncoder enc(kMP42, 320);
            for (int i = 0; i < kFramesPerSlot; ++i) {
                // Frames 0, 10 and 20 are key frames. The header flag below uses the same test and
                // has to agree with it.
                std::vector<uint8_t> frame = enc.Encode(codectest::MovingPicture(s, i, 320, 240), i % kKeyEvery == 0);
                std::vector<uint8_t> d(rproto::kVideoHeaderBytes);
                // Ten frames make a second: frame 13 gets second 1 and 300 milliseconds.
                const platform::SystemTime t{2024, 5, 1, 6, 10, 0, uint16_t(i / 10), uint16_t(i % 10 * 100)};
                // The length field has 16 bits, so an encoded frame must stay below 65,536 bytes
                // for the header to tell its true size.
                rproto::EncodeVideoHeader(d.data(), {uint16_t(s), 320, 240, uint16_t(frame.size()), kMP42,
                                                     i % kKeyEvery == 0 ? 1u : 0u, t});
                // The frame is copied into the datagram first; the next line moves it away and
                // leaves it empty.
                d.insert(d.end(), frame.begin(), frame.end());
                f.data[size_t(s)].push_back(std::move(frame));
                f.datagrams[size_t(s)].push_back(std::move(d));
            }
        }
        return f;
    }();
    return frames;
}

void BM_LivePath16Slots(benchmark::State& state) {
    const Frames& f = TheFrames();
    std::vector<fl::CCameraSetup> setups(kSlots);
    for (auto& s : setups) s.display = 1;
    // The view is a child of this widget and is declared after it, so it is destroyed first and
    // leaves its parent. In the other order the parent would try to delete a view that lives on
    // the stack. setups, to which the view gets a pointer, outlives both.
    QWidget frame;
    frame.resize(1024, 768);
    fl::CLiveView view(&frame, nullptr, &setups);
    view.setGeometry(0, 0, 1024, 768);
    view.OnViewSixteen();
    for (auto _ : state) {
        // Time runs in the outer loop and slots in the inner one, so the slots' streams are
        // interleaved while each slot still gets its frames in order. A new iteration starts again
        // at frame 0, a key frame, and so needs nothing from the pass before.
        for (int i = 0; i < kFramesPerSlot; ++i)
            for (int s = 0; s < kSlots; ++s) {
                const auto& d = f.datagrams[size_t(s)][size_t(i)];
                view.ShowFullFrame(s, d, uint32_t(d.size() - rproto::kVideoHeaderBytes));
            }
        // Part of the timed work: events that the view has queued are handled here, once per 480
        // datagrams.
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * kSlots * kFramesPerSlot);
}
BENCHMARK(BM_LivePath16Slots)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LibavcodecDecodeAlone(benchmark::State& state) {
    const Frames& f = TheFrames();
    std::vector<AVCodecContext*> ctx(kSlots);
    // This is libavcodec's decoder for the MP42 format that the test encoder produced.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
    for (auto& c : ctx) {
        c = avcodec_alloc_context3(codec);
        // The size is set before the open, because this format does not carry it in its stream.
        c->width = 320;
        c->height = 240;
        // One thread keeps the comparison to plain decoding work and avoids the delay of frame
        // threading, so a packet's picture can be fetched right after the packet is sent.
        c->thread_count = 1;
        avcodec_open2(c, codec, nullptr);
    }
    AVFrame* picture = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerSlot; ++i)
            for (int s = 0; s < kSlots; ++s) {
                const auto& data = f.data[size_t(s)][size_t(i)];
                // av_new_packet also allocates the zeroed padding that decoders may read past the
                // end of the data; handing over the vector's own memory would lack it.
                av_new_packet(pkt, int(data.size()));
                std::memcpy(pkt->data, data.data(), data.size());
                avcodec_send_packet(ctx[size_t(s)], pkt);
                avcodec_receive_frame(ctx[size_t(s)], picture);
                // Releases the packet's buffer, so that the same AVPacket can take the next frame
                // without leaking this one.
                av_packet_unref(pkt);
            }
    }
    state.SetItemsProcessed(state.iterations() * kSlots * kFramesPerSlot);
    av_packet_free(&pkt);
    av_frame_free(&picture);
    for (auto& c : ctx) avcodec_free_context(&c);
}
BENCHMARK(BM_LibavcodecDecodeAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // The settings and the program directory are pointed at the temporary directory before any
    // client code runs, so the benchmark works on its own files.
    setenv("KX_REGISTRY_FILE", (Dir().path() / "registry.dat").c_str(), 1);
    setenv("KX_APPDIR", (Dir().path().string() + "/").c_str(), 1);
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    {
        // The block closes the file, and so writes it out completely, before a view is created.
        std::ofstream layout(Dir().path() / "fllayo.bin");
        layout << "[ViewHex1]\n";
        // Sixteen tiles of 256 x 192 fill the 1024 x 768 view in four rows, each given as left,
        // top, right, bottom. Tile 5 becomes "f=256,192,512,384".
        for (int i = 0; i < kSlots; ++i)
            layout << char('a' + i) << "=" << (i % 4) * 256 << "," << (i / 4) * 192 << "," << (i % 4 + 1) * 256
                   << "," << (i / 4 + 1) * 192 << "\n";
    }
    // Message boxes are answered with OK at once, so none can stop the run while waiting for a
    // user.
    setMessageBoxHandlerForTesting([](const std::string&, const std::string&, unsigned) { return IDOK; });
    QApplication app(argc, argv);
    // The codec library is opened before the first benchmark decodes with it and closed only after
    // the last one has finished.
    PIQ_CodecInit();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("live path of 16 slots / libavcodec decode alone: %.2f (goal 2 or less)\n",
                reporter.Ratio("BM_LivePath16Slots/min_time:2.000", "BM_LibavcodecDecodeAlone/min_time:2.000"));
    benchmark::Shutdown();
    PIQ_CodecClose();
    return 0;
}
