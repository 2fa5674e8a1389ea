// Same frames, same settings, through the codec library and directly.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "bench/common/ratio_reporter.h"
#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"
#include "tools/avref/reference_mp42.h"

namespace {

// Encodes and decodes the same synthetic pictures twice, once through the codec library and once
// with libavcodec or TurboJPEG, and prints how the times compare. Both decoding sides read streams
// made beforehand by piqEncodeAll, so they work on identical bytes. The key interval equals the
// number of pictures: a loop that wraps from picture 9 to picture 0 lands on a key frame, and the
// ten coded frames can be decoded round and round. The reported benchmark names tie the
// registrations to the tables in main.
constexpr int kW = 320, kH = 240, kFrames = 10, kKeyEvery = 10;
const uint32_t kMP42 = platform::MakeFourCC("MP42");
const uint32_t kMJPG = platform::MakeFourCC("MJPG");
const uint32_t kYUY2 = platform::MakeFourCC("YUY2");
// What the codec library runs MP42 at (quality 7500) and JPEG at (75 -> 67).
constexpr int kQscale = 9;
constexpr int kJpegQuality = 67;

// A moving picture: gradient with a block that walks across.
std::vector<std::vector<uint8_t>> makeFrames(int w, int h) {
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < kFrames; ++f) {
        // YUY2 takes two bytes a pixel, 153,600 bytes for 320x240.
        std::vector<uint8_t> p(size_t(w) * h * 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A 60x60 block that moves 8 pixels a frame: columns 20 to 79 in frame 0, 92 to
                // 151 in frame 9, so it stays inside the picture at both sizes.
                const bool block = x >= 20 + 8 * f && x < 80 + 8 * f && y >= 30 && y < 90;
                // The gradient peaks at 40 + 119 + 39 + 7 = 205, below the block's 235, so the
                // block's edges stay visible everywhere. The x ^ y term adds fine texture for the
                // encoder to spend bits on.
                p[(size_t(y) * w + x) * 2] =
                    uint8_t(block ? 235 : 40 + (x * 120) / w + (y * 40) / h + ((x ^ y) & 7));
                // The odd bytes alternate between the two colour components: even columns carry U
                // and odd columns carry V.
                p[(size_t(y) * w + x) * 2 + 1] = uint8_t(x % 2 ? 120 + y / 8 : 140 - x / 8);
            }
        frames.push_back(std::move(p));
    }
    return frames;
}

// Built once and kept, so references stay valid for the whole run. Any size other than 320x240
// gets the 640x480 set, so callers may ask for just those two.
const std::vector<std::vector<uint8_t>>& frames(int w = kW, int h = kH) {
    static const auto small = makeFrames(kW, kH);
    static const auto large = makeFrames(2 * kW, 2 * kH);
    return w == kW && h == kH ? small : large;
}

// Owns one codec handle, from acquiring to releasing. Start and End are left to the caller, and
// End must come before this object goes out of scope.
struct Piq {
    CodecHandle* h = nullptr;
    CodecParams p{};
    Piq(uint32_t codec, int mode, int w = kW, int height = kH) {
        PIQ_CodecInit();
        h = PIQ_AcquireCodec4CC(codec, mode);
        p.size = sizeof p;
        // Reads the codec's current parameters first, so the fields not set below keep the
        // library's values. Callers later size their buffers from compressedSize and rawSize in
        // this same struct.
        PIQ_GetParam(h, &p);
        p.rawFormat = kYUY2;
        p.width = w;
        p.height = height;
        p.quality = 75;
        p.flags = PIQ_PARAM_QUALITY;
        PIQ_SetParam(h, &p);
    }
    ~Piq() { PIQ_ReleaseCodec(h); }
};

// Codes the ten pictures once, outside any timing, as input for the decoding benchmarks.
std::vector<std::vector<uint8_t>> piqEncodeAll(uint32_t codec) {
    Piq enc(codec, PIQ_MODE_ENCODE);
    std::vector<std::vector<uint8_t>> out;
    PIQ_EncodeStart(enc.h);
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> b(enc.p.compressedSize);
        // Size goes in as the room in the buffer and comes back as the coded length, so it is set
        // afresh for each frame. The flag is 1 for frame 0 and 0 for the other nine.
        int size = int(b.size()), flags = i % kKeyEvery == 0;
        PIQ_EncodeFrame(enc.h, frames()[i].data(), b.data(), &size, &flags);
        b.resize(size_t(size));
        out.push_back(std::move(b));
    }
    PIQ_EncodeEnd(enc.h);
    return out;
}

// ---- through the codec library ----

void PiqEncode(benchmark::State& state, uint32_t codec) {
    Piq enc(codec, PIQ_MODE_ENCODE);
    std::vector<uint8_t> out(enc.p.compressedSize);
    PIQ_EncodeStart(enc.h);
    int i = 0;
    for (auto _ : state) {
        // Both values are passed by pointer, so they are reset on each pass; otherwise the last
        // frame's length would be taken as the buffer's room.
        int size = int(out.size()), flags = i % kKeyEvery == 0;
        PIQ_EncodeFrame(enc.h, frames()[i % kFrames].data(), out.data(), &size, &flags);
        benchmark::DoNotOptimize(size);
        ++i;
    }
    PIQ_EncodeEnd(enc.h);
}

// From YUY2 at the given size, as the recorder encodes.
void PiqEncodeSized(benchmark::State& state, int w, int h) {
    Piq enc(kMP42, PIQ_MODE_ENCODE, w, h);
    std::vector<uint8_t> out(enc.p.compressedSize);
    PIQ_EncodeStart(enc.h);
    int i = 0;
    for (auto _ : state) {
        int size = int(out.size()), flags = i % kKeyEvery == 0;
        PIQ_EncodeFrame(enc.h, frames(w, h)[i % kFrames].data(), out.data(), &size, &flags);
        benchmark::DoNotOptimize(size);
        ++i;
    }
    PIQ_EncodeEnd(enc.h);
}

// The stream is coded before the loop, so the loop times decoding to YUY2 alone.
void PiqDecode(benchmark::State& state, uint32_t codec) {
    const auto coded = piqEncodeAll(codec);
    Piq dec(codec, PIQ_MODE_DECODE);
    std::vector<uint8_t> out(dec.p.rawSize);
    PIQ_DecodeStart(dec.h);
    int i = 0;
    for (auto _ : state) {
        const auto& f = coded[i % kFrames];
        // Here size is the length of the coded input, and the flag repeats the pattern the frames
        // were coded with: pass 10 returns to coded frame 0, again marked as a key.
        int size = int(f.size()), flags = i % kKeyEvery == 0;
        PIQ_DecodeFrame(dec.h, out.data(), f.data(), &size, &flags);
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
    PIQ_DecodeEnd(dec.h);
}

// ---- libavcodec directly ----

struct AvEncoder {
    AVCodecContext* ctx = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    // The parameters hide the file's constants of the same name; the :: in the defaults reaches
    // the outer ones.
    explicit AvEncoder(int kW = ::kW, int kH = ::kH) {
        ctx = avref::OpenReferenceMp42(kW, kH, kQscale);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kW;
        frame->height = kH;
        // Allocates the planes from the format, width and height, so those three have to be set
        // first.
        av_frame_get_buffer(frame, 0);
        // Source and target sizes match, so this changes the layout only: packed 4:2:2 to planar
        // 4:2:0, which halves the colour rows.
        sws = sws_getContext(kW, kH, AV_PIX_FMT_YUYV422, kW, kH, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                             nullptr, nullptr);
    }
    ~AvEncoder() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    // Converts and then encodes, the whole way from YUY2 that the codec library also has to go.
    int encode(const uint8_t* yuy2, uint8_t* out, bool key, int64_t pts) {
        // The encoder may still hold a reference to the last picture. This gives the frame a
        // buffer of its own in that case, so the conversion does not overwrite data in use.
        av_frame_make_writable(frame);
        const uint8_t* src[1] = {yuy2};
        const int stride[1] = {ctx->width * 2};
        sws_scale(sws, src, stride, 0, ctx->height, frame->data, frame->linesize);
        return encodePicture(frame, out, key, pts);
    }
    // The encoder's own work on a picture already in its format.
    int encodePicture(AVFrame* picture, uint8_t* out, bool key, int64_t pts) {
        picture->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        picture->quality = ctx->global_quality;
        // Timestamps must keep rising, so callers pass the running counter and not the index into
        // the ten pictures.
        picture->pts = pts;
        // One picture in and one packet out works only with an encoder that holds nothing back, so
        // the context must stay free of B-frames and frame threading.
        avcodec_send_frame(ctx, picture);
        avcodec_receive_packet(ctx, pkt);
        const int n = pkt->size;
        // The caller's buffer has to hold the largest packet; there is no length check. The
        // callers give 4 bytes a pixel plus 4096, which is 311,296 bytes at 320x240.
        std::memcpy(out, pkt->data, size_t(n));
        av_packet_unref(pkt);
        return n;
    }
};

void DirectMp42Encode(benchmark::State& state) {
    AvEncoder enc;
    std::vector<uint8_t> out(size_t(kW) * kH * 4 + 4096);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc.encode(frames()[i % kFrames].data(), out.data(), i % kKeyEvery == 0, i));
        ++i;
    }
}

// The same pictures converted to 4:2:0 before the clock starts.
void OwnCostMp42Encode(benchmark::State& state, int w, int h) {
    AvEncoder enc(w, h);
    // Each picture has a frame of its own, because all ten must stay intact for the whole loop.
    std::vector<AVFrame*> pictures;
    for (const auto& f : frames(w, h)) {
        AVFrame* p = av_frame_alloc();
        p->format = AV_PIX_FMT_YUV420P;
        p->width = w;
        p->height = h;
        av_frame_get_buffer(p, 0);
        const uint8_t* src[1] = {f.data()};
        const int stride[1] = {w * 2};
        sws_scale(enc.sws, src, stride, 0, h, p->data, p->linesize);
        pictures.push_back(p);
    }
    std::vector<uint8_t> out(size_t(w) * h * 4 + 4096);
    int i = 0;
    for (auto _ : state) {
        // Times encodePicture without the conversion. The pictures are reused every ten passes
        // with only their type, quality and timestamp rewritten.
        benchmark::DoNotOptimize(enc.encodePicture(pictures[size_t(i % kFrames)], out.data(), i % kKeyEvery == 0, i));
        ++i;
    }
    // Taken by reference because av_frame_free also clears the pointer it is given.
    for (AVFrame*& p : pictures) av_frame_free(&p);
}

void DirectMp42Decode(benchmark::State& state) {
    const auto coded = piqEncodeAll(kMP42);
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    // An MS-MPEG4 v2 stream does not carry its picture size, so the decoder has to be told before
    // it is opened.
    ctx->width = kW;
    ctx->height = kH;
    // One thread keeps the CPU time comparable, and without frame threading a picture comes out
    // for the packet just sent.
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx, c, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> out(size_t(kW) * kH * 2);
    std::vector<uint8_t> padded;
    int i = 0;
    for (auto _ : state) {
        const auto& f = coded[i % kFrames];
        // libavcodec may read past the end of its input and requires zeroed padding there. The
        // packet's size below leaves the padding out.
        padded.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(padded.data(), f.data(), f.size());
        std::memset(padded.data() + f.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
        pkt->data = padded.data();
        pkt->size = int(f.size());
        avcodec_send_packet(ctx, pkt);
        if (avcodec_receive_frame(ctx, frame) == 0) {
            // The first pass creates the scaler, once the decoder has told the picture format;
            // later passes get the same one back while nothing changes.
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kW, kH,
                                       AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* dst[1] = {out.data()};
            const int stride[1] = {kW * 2};
            sws_scale(sws, frame->data, frame->linesize, 0, kH, dst, stride);
        }
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
    sws_freeContext(sws);
    // The bytes belong to the vector, so the packet drops its pointer before it is freed.
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

// ---- TurboJPEG directly ----

void DirectMjpgEncode(benchmark::State& state) {
    tjhandle tj = tjInitCompress();
    // Planar 4:2:2: 76,800 bytes of Y, then 38,400 each of U and V, together two bytes a pixel.
    std::vector<uint8_t> planes(size_t(kW) * kH * 2);
    // The worst case for this size and sampling. TJFLAG_NOREALLOC forbids the library to grow the
    // buffer, so it needs this much from the start.
    unsigned long room = tjBufSize(kW, kH, TJSAMP_422);
    std::vector<uint8_t> out(room);
    int i = 0;
    for (auto _ : state) {
        const uint8_t* s = frames()[i % kFrames].data();
        uint8_t* y = planes.data();
        uint8_t* u = y + kW * kH;
        uint8_t* v = u + kW / 2 * kH;
        // Each step splits four bytes, Y U Y V, which cover two pixels. Rows have no padding, so
        // one loop of 38,400 steps runs through the whole picture.
        for (int p = 0; p < kW * kH / 2; ++p) {
            y[2 * p] = s[4 * p];
            u[p] = s[4 * p + 1];
            y[2 * p + 1] = s[4 * p + 2];
            v[p] = s[4 * p + 3];
        }
        const unsigned char* src[3] = {y, u, v};
        const int strides[3] = {kW, kW / 2, kW / 2};
        unsigned char* dst = out.data();
        // In and out again: the room before the call, the coded length after it.
        unsigned long size = room;
        tjCompressFromYUVPlanes(tj, src, kW, strides, kH, TJSAMP_422, &dst, &size, kJpegQuality,
                                TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(size);
        ++i;
    }
    tjDestroy(tj);
}

void DirectMjpgDecode(benchmark::State& state) {
    const auto coded = piqEncodeAll(kMJPG);
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> planes(size_t(kW) * kH * 2), out(size_t(kW) * kH * 2);
    int i = 0;
    for (auto _ : state) {
        const auto& f = coded[i % kFrames];
        int w, h, sub, cs;
        tjDecompressHeader3(tj, f.data(), f.size(), &w, &h, &sub, &cs);
        uint8_t* y = planes.data();
        uint8_t* u = y + kW * kH;
        uint8_t* v = u + kW / 2 * kH;
        // The planes are laid out for 4:2:2 at 320x240, so the coded frames have to use that
        // sampling and size.
        unsigned char* dst[3] = {y, u, v};
        int strides[3] = {kW, kW / 2, kW / 2};
        tjDecompressToYUVPlanes(tj, f.data(), f.size(), dst, kW, strides, kH, 0);
        uint8_t* d = out.data();
        // Packs the planes back into YUY2, so both decoding sides end with the same kind of
        // picture.
        for (int p = 0; p < kW * kH / 2; ++p) {
            d[4 * p] = y[2 * p];
            d[4 * p + 1] = u[p];
            d[4 * p + 2] = y[2 * p + 1];
            d[4 * p + 3] = v[p];
        }
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
    tjDestroy(tj);
}

// The second argument becomes the part after the slash, "PiqEncode/MP42". The tables in main use
// these names, so rename both together.
BENCHMARK_CAPTURE(PiqEncode, MP42, kMP42);
BENCHMARK(DirectMp42Encode);
BENCHMARK_CAPTURE(PiqEncodeSized, 320x240, kW, kH);
BENCHMARK_CAPTURE(OwnCostMp42Encode, 320x240, kW, kH);
BENCHMARK_CAPTURE(PiqEncodeSized, 640x480, 2 * kW, 2 * kH);
BENCHMARK_CAPTURE(OwnCostMp42Encode, 640x480, 2 * kW, 2 * kH);
BENCHMARK_CAPTURE(PiqDecode, MP42, kMP42);
BENCHMARK(DirectMp42Decode);
BENCHMARK_CAPTURE(PiqEncode, MJPG, kMJPG);
BENCHMARK(DirectMjpgEncode);
BENCHMARK_CAPTURE(PiqDecode, MJPG, kMJPG);
BENCHMARK(DirectMjpgDecode);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Time per frame on the CPU for the ratios printed at the end.
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct {
        const char* what;
        const char* piq;
        const char* direct;
    } rows[] = {
        {"MP42 encode", "PiqEncode/MP42", "DirectMp42Encode"},
        {"MP42 decode", "PiqDecode/MP42", "DirectMp42Decode"},
        {"MJPG encode", "PiqEncode/MJPG", "DirectMjpgEncode"},
        {"MJPG decode", "PiqDecode/MJPG", "DirectMjpgDecode"},
    };
    std::printf("\ndirect time / codec library time (goal: 0.95 or better)\n");
    for (const auto& r : rows) {
        // Direct time goes on top here, so higher is better: 1.9 ms direct against 2.0 ms through
        // the library gives 0.95.
        const double ratio = reporter.Ratio(r.direct, r.piq);
        // A filter on the command line can leave out one side; the ratio is then negative and the
        // row is dropped.
        if (ratio >= 0) std::printf("  %-12s %.3f\n", r.what, ratio);
    }
    std::printf("\ncodec library from YUY2 / encoder alone on 4:2:0 (goal: 1.10 or less)\n");
    for (const char* size : {"320x240", "640x480"}) {
        // Turned round from the table above: library time goes on top, so lower is better.
        const double ratio = reporter.Ratio(std::string("PiqEncodeSized/") + size,
                                            std::string("OwnCostMp42Encode/") + size);
        if (ratio >= 0) std::printf("  MP42 encode %-8s %.3f\n", size, ratio);
    }
    // Comes after the benchmarks, whose local Piq objects have released their handles by then.
    PIQ_CodecClose();
    return 0;
}
