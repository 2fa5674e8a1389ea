// Recorded pictures against the general scaler's: the compressor converts
// its capture-format input with its own converters; the decoded pictures
// must stay what they were when the scaler converted them. The same holds
// for the decompressor's 5-5-5 output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "platform/vfw/compressor.h"
#include "tools/avref/reference_mp42.h"

using namespace platform::vfw;

namespace {

// The first picture is coded as a key frame and the other five may be predicted, so a conversion
// difference has time to build up.
constexpr int kPictures = 6;
constexpr uint32_t kQuality = 7500;  // the codec library's setting; qscale 9
// Goes to the reference encoder while kQuality goes to the compressor. The two must mean the same
// quantiser, or the byte-for-byte comparison fails for reasons unrelated to input conversion.
constexpr int kQscale = 9;

// One capture format named twice: as a bitmap header for the compressor and as a pixel format for
// the scaler. Both must describe the same bytes.
struct Kind {
    RawKind kind;
    uint32_t compression;
    uint16_t bits;
    AVPixelFormat fmt;
};

// A moving scene in 4:4:4 (Y, U, V per pixel), written into each format.
void Scene(int f, int x, int y, int w, int h, int* Y, int* U, int* V) {
    // A bright block that moves 6 pixels right per picture over a gradient. At 320x240 it covers x
    // 40 to 105 in picture 0 and 46 to 111 in picture 1, giving the encoder motion to predict.
    const bool block = x >= w / 8 + 6 * f && x < w / 3 + 6 * f && y >= h / 6 && y < h / 2;
    *Y = block ? 220 : 30 + x * 150 / w + y * 40 / h + ((x ^ y) & 3);
    *U = 128 + (x - w / 2) * 60 / w;
    *V = 128 + (y - h / 2) * 60 / h;
}

// The size must suit the kind, as the layout is used without a check. Row padding, where there is
// any, stays zero from the vector.
std::vector<uint8_t> Picture(const Kind& k, int f, int w, int h) {
    auto l = rawLayout(k.kind, w, h);
    std::vector<uint8_t> p(l->bytes);
    const uint8_t* planes[3];
    int step[3];
    planePointers(*l, p.data(), planes, step);
    auto px = [&](int x, int y, int c) {
        int v[3];
        Scene(f, x, y, w, h, &v[0], &v[1], &v[2]);
        return v[c];
    };
    auto rgb = [&](int x, int y, int* r, int* g, int* b) {
        // BT.601 video-range conversion, with black at 16. The block's Y of 220 with neutral
        // chroma gives 1.164 * 204 = 237.5, which rounds to 237 in all three channels.
        const double Y = px(x, y, 0) - 16, U = px(x, y, 1) - 128, V = px(x, y, 2) - 128;
        auto clip = [](double c) { return int(std::lround(std::fmin(255, std::fmax(0, c)))); };
        *r = clip(1.164 * Y + 1.596 * V);
        *g = clip(1.164 * Y - 0.392 * U - 0.813 * V);
        *b = clip(1.164 * Y + 2.017 * U);
    };
    for (int y = 0; y < h; ++y) {
        // The step is negative for bottom-up kinds, so the offset has to be computed signed. The
        // cast is sound because the pointer leads into the local, writable vector.
        auto* row = const_cast<uint8_t*>(planes[0] + ptrdiff_t(step[0]) * y);
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            switch (k.kind) {
                case RawKind::Yuy2:
                    row[2 * x] = uint8_t(px(x, y, 0));
                    // Each pair of pixels shares one U and one V, both sampled at the even pixel:
                    // x = 4 writes U to byte 9 and x = 5 writes V, also taken at x = 4, to byte
                    // 11.
                    row[2 * x + 1] = uint8_t(px(x & ~1, y, x % 2 ? 2 : 1));
                    break;
                case RawKind::Yvu9:
                case RawKind::I420:
                case RawKind::Yv12: {
                    const int sub = k.kind == RawKind::Yvu9 ? 4 : 2;  // chroma samples per side
                    row[x] = uint8_t(px(x, y, 0));
                    // Chroma is the scene's value at the top-left pixel of each block, not an
                    // average. planes[1] is U and planes[2] is V for all three kinds, since
                    // planePointers has already resolved the storage order.
                    if (x % sub == 0 && y % sub == 0) {
                        const_cast<uint8_t*>(planes[1])[(y / sub) * step[1] + x / sub] = uint8_t(px(x, y, 1));
                        const_cast<uint8_t*>(planes[2])[(y / sub) * step[2] + x / sub] = uint8_t(px(x, y, 2));
                    }
                    break;
                }
                case RawKind::Bgr24:
                    rgb(x, y, &r, &g, &b);
                    row[3 * x] = uint8_t(b);
                    row[3 * x + 1] = uint8_t(g);
                    row[3 * x + 2] = uint8_t(r);
                    break;
                default: {
                    rgb(x, y, &r, &g, &b);
                    // Red sits in the high bits, stored low byte first. Grey 237 becomes 29 per
                    // channel, the word 0x77BD and the bytes BD 77.
                    const int word = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                    row[2 * x] = uint8_t(word);
                    row[2 * x + 1] = uint8_t(word >> 8);
                }
            }
        }
    }
    return p;
}

// Frames as the compressor makes them now.
std::vector<std::vector<uint8_t>> ThroughCompressor(const Kind& k, int w, int h) {
    auto c = Compressor::open(kTypeVideo, platform::MakeFourCC("MP42"), Mode::Compress);
    EXPECT_TRUE(c);
    BitmapHeader in{};
    in.size = sizeof in;
    in.width = w;
    in.height = h;
    in.planes = 1;
    in.bitCount = k.bits;
    in.compression = k.compression;
    // The layout's size includes row padding, which the compressor's format check counts as well.
    in.sizeImage = uint32_t(rawLayout(k.kind, w, h)->bytes);
    BitmapHeader out{};
    EXPECT_EQ(c->compressGetFormat(in, &out), kOk);
    EXPECT_EQ(c->compressBegin(in, out), kOk);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < kPictures; ++f) {
        const auto pic = Picture(k, f, w, h);
        std::vector<uint8_t> buf(out.sizeImage);
        BitmapHeader o = out;
        uint32_t index = 0;
        // Only picture 0 is forced to be a key frame, matching the picture types ThroughScaler
        // asks for.
        EXPECT_EQ(c->compress(f == 0 ? kCompressKeyFrame : 0, o, buf.data(), in, pic.data(), &index, f, 0, kQuality,
                              nullptr, nullptr),
                  kOk);
        buf.resize(o.sizeImage);
        frames.push_back(std::move(buf));
    }
    return frames;
}

// Frames as the general scaler and the same encoder settings made them.
std::vector<std::vector<uint8_t>> ThroughScaler(const Kind& k, int w, int h) {
    AVCodecContext* ctx = avref::OpenReferenceMp42(w, h, kQscale);
    EXPECT_NE(ctx, nullptr);
    // Source and target sizes are equal, so the scaler changes only the pixel format and the
    // chroma resolution.
    SwsContext* sws = sws_getContext(w, h, k.fmt, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVPacket* pkt = av_packet_alloc();
    std::vector<std::vector<uint8_t>> frames;
    const auto l = rawLayout(k.kind, w, h);
    for (int f = 0; f < kPictures; ++f) {
        // Picture depends on nothing but its arguments, so both encoders start from identical
        // input bytes.
        const auto pic = Picture(k, f, w, h);
        AVFrame* fr = av_frame_alloc();
        fr->format = AV_PIX_FMT_YUV420P;
        fr->width = w;
        fr->height = h;
        // The format and size must be set first, because the buffer is allocated from them.
        av_frame_get_buffer(fr, 0);
        const uint8_t* p[3];
        int step[3];
        planePointers(*l, pic.data(), p, step);
        const uint8_t* src[4] = {p[0], p[1], p[2], nullptr};
        // Bottom-up pictures go in with a negative step and so reach the encoder top-down.
        const int srcStep[4] = {step[0], step[1], step[2], 0};
        sws_scale(sws, src, srcStep, 0, h, fr->data, fr->linesize);
        fr->pict_type = f == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        // libavcodec's MPEG-4 family encoders take the quantiser from the frame when it is fixed,
        // so the context's setting is copied to each one.
        fr->quality = ctx->global_quality;
        fr->pts = f;
        EXPECT_EQ(avcodec_send_frame(ctx, fr), 0);
        // Expects one packet for each frame sent, so the encoder must work without delay.
        EXPECT_EQ(avcodec_receive_packet(ctx, pkt), 0);
        frames.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
        av_frame_free(&fr);
    }
    av_packet_free(&pkt);
    sws_freeContext(sws);
    avcodec_free_context(&ctx);
    return frames;
}

// Luma planes libavcodec decodes from the frames.
std::vector<std::vector<uint8_t>> Decode(const std::vector<std::vector<uint8_t>>& frames, int w, int h) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // MP42 frames do not carry the picture size, so the decoder needs it before it is opened.
    ctx->width = w;
    ctx->height = h;
    // Frame threading would hold pictures back, while the loop below expects one straight after
    // each packet.
    ctx->thread_count = 1;
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    std::vector<std::vector<uint8_t>> lumas;
    for (const auto& f : frames) {
        // The packet is allocated by libavcodec because decoders may read a little past the data;
        // av_new_packet adds the padding a plain vector lacks.
        av_new_packet(pkt, int(f.size()));
        std::memcpy(pkt->data, f.data(), f.size());
        EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
        EXPECT_EQ(avcodec_receive_frame(ctx, fr), 0);
        std::vector<uint8_t> y(size_t(w) * h);
        // Decoded rows can be wider than the picture, so they are copied one at a time to leave
        // the padding out.
        for (int r = 0; r < h; ++r) std::memcpy(y.data() + size_t(r) * w, fr->data[0] + fr->linesize[0] * r, size_t(w));
        lumas.push_back(std::move(y));
        av_packet_unref(pkt);
    }
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return lumas;
}

// Both planes must have the same length. A difference of 1 in every sample gives about 48.1 dB; 30
// dB corresponds to a mean squared error of about 65, or roughly 8 levels.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Identical planes would divide by zero; 99 stands for a perfect match and clears the bar.
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

}  // namespace

// The codec check's bar is 30 dB of luma PSNR; the recorder's own format
// (YUY2) and pictures already in 4:2:0 must come out byte for byte as before.
TEST(CompressorInput, RecordedPicturesStayWhatTheScalerMade) {
    const Kind kinds[] = {
        {RawKind::Yuy2, kFourccYUY2, 16, AV_PIX_FMT_YUYV422},
        {RawKind::Yvu9, kFourccYVU9, 9, AV_PIX_FMT_YUV410P},
        {RawKind::Bgr24, kCompressionRgb, 24, AV_PIX_FMT_BGR24},
        {RawKind::Rgb555, kCompressionRgb, 16, AV_PIX_FMT_RGB555LE},
        {RawKind::I420, kFourccI420, 12, AV_PIX_FMT_YUV420P},
        {RawKind::Yv12, kFourccYV12, 12, AV_PIX_FMT_YUV420P},
    };
    // All sides are multiples of 4, which YVU9 requires, so each kind can run at each size.
    for (auto [w, h] : {std::pair{320, 240}, std::pair{640, 480}, std::pair{176, 144}})
        for (const Kind& k : kinds) {
            const auto now = ThroughCompressor(k, w, h);
            const auto before = ThroughScaler(k, w, h);
            ASSERT_EQ(now.size(), before.size());
            // The encoded frames themselves are compared here. YVU9 and the RGB kinds may differ
            // in rounding or filtering and are held only to the PSNR bar.
            if (k.kind == RawKind::Yuy2 || k.kind == RawKind::I420 || k.kind == RawKind::Yv12) {
                EXPECT_EQ(now, before) << w << "x" << h;
            }
            // The same decoder handles both streams, so a difference in luma comes from the
            // encoded frames and not from decoding.
            const auto a = Decode(now, w, h), b = Decode(before, w, h);
            for (size_t i = 0; i < a.size(); ++i)
                EXPECT_GT(Psnr(a[i], b[i]), 30.0) << int(k.kind) << " " << w << "x" << h << " frame " << i;
        }
}

namespace {

// 5-5-5 bottom-up pictures of the frames: libavcodec's decoding turned by the
// general scaler, as the decompressor gave them before it converted itself.
std::vector<std::vector<uint8_t>> ScalerRgb555(const std::vector<std::vector<uint8_t>>& frames, int w, int h) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = w;
    ctx->height = h;
    ctx->thread_count = 1;
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    SwsContext* sws =
        sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_RGB555LE, SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    const auto l = rawLayout(RawKind::Rgb555, w, h);
    std::vector<std::vector<uint8_t>> pictures;
    for (const auto& f : frames) {
        av_new_packet(pkt, int(f.size()));
        std::memcpy(pkt->data, f.data(), f.size());
        EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
        EXPECT_EQ(avcodec_receive_frame(ctx, fr), 0);
        // The test fills its own output with 0xA5 too, so a byte that only one side writes can
        // show up as a mismatch.
        std::vector<uint8_t> p(l->bytes, 0xA5);
        const uint8_t* planes[3];
        int step[3];
        planePointers(*l, p.data(), planes, step);
        // Points at the last stored row; with the negative step below, the scaler writes the
        // picture bottom-up.
        uint8_t* dst[4] = {const_cast<uint8_t*>(planes[0]), nullptr, nullptr, nullptr};
        const int dstStep[4] = {step[0], 0, 0, 0};
        sws_scale(sws, fr->data, fr->linesize, 0, h, dst, dstStep);
        pictures.push_back(std::move(p));
        av_packet_unref(pkt);
    }
    av_frame_free(&fr);
    av_packet_free(&pkt);
    sws_freeContext(sws);
    avcodec_free_context(&ctx);
    return pictures;
}

}  // namespace

// The viewers' 5-5-5 pictures ('RGB2') stay what the scaler made of them.
TEST(CompressorOutput, Rgb555PicturesStayWhatTheScalerMade) {
    // One input format is enough, as only the output side is under test and both decoders read the
    // same frames.
    const Kind yuy2{RawKind::Yuy2, kFourccYUY2, 16, AV_PIX_FMT_YUYV422};
    for (auto [w, h] : {std::pair{320, 240}, std::pair{176, 144}, std::pair{352, 288}}) {
        const auto frames = ThroughCompressor(yuy2, w, h);
        const auto expected = ScalerRgb555(frames, w, h);
        auto d = Compressor::open(kTypeVideo, platform::MakeFourCC("MP42"), Mode::Decompress);
        ASSERT_TRUE(d);
        BitmapHeader comp{};
        comp.size = sizeof comp;
        comp.width = w;
        comp.height = h;
        comp.planes = 1;
        comp.bitCount = 24;
        comp.compression = platform::MakeFourCC("MP42");
        // Starts as a copy to keep the size equal, then becomes a 16-bit uncompressed header,
        // which rawKindOf reads as 5-5-5.
        BitmapHeader raw = comp;
        raw.bitCount = 16;
        raw.compression = kCompressionRgb;
        raw.sizeImage = uint32_t(rawLayout(RawKind::Rgb555, w, h)->bytes);
        ASSERT_EQ(d->decompressBegin(comp, raw), kOk);
        for (size_t i = 0; i < frames.size(); ++i) {
            std::vector<uint8_t> out(raw.sizeImage, 0xA5);
            comp.sizeImage = uint32_t(frames[i].size());
            // ThroughCompressor forces a key frame at index 0 only, so the later frames are
            // flagged as depending on earlier ones.
            ASSERT_EQ(d->decompress(i == 0 ? 0 : kDecompressNotKeyFrame, comp, frames[i].data(), raw, out.data()),
                      kOk);
            EXPECT_EQ(out, expected[i]) << w << "x" << h << " frame " << i;
        }
    }
}
