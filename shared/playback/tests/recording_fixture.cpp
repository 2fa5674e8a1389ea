#include "shared/playback/tests/recording_fixture.h"

#include "codec/pictran.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

using platform::MakeFourCC;

namespace pbtest {

std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    return platform::Clock::fromLocal(y, mo, d, h, mi, s);
}

namespace {

// A YUY2 picture that moves with the frame and differs per camera.
std::vector<uint8_t> picture(int camera, int index, int width, int height) {
    std::vector<uint8_t> p(size_t(width) * size_t(height) * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            uint8_t* q = p.data() + (size_t(y) * size_t(width) + size_t(x)) * 2;
            const int bx = (index * 7 + camera * 13) % (width - 40);
            const bool block = x >= bx && x < bx + 40 && y >= 20 && y < 80;
            const uint8_t luma = block ? 235 : uint8_t(16 + (x + y + camera * 20) % 200);
            q[0] = q[2] = luma;
            q[1] = uint8_t(128 + camera * 5);
            q[3] = uint8_t(128 - camera * 3);
        }
    }
    return p;
}

struct Encoder {
    CodecHandle* h = nullptr;
    std::vector<uint8_t> out;
    Encoder(uint32_t fourcc, int width) {
        h = PIQ_AcquireCodec4CC(fourcc, PIQ_MODE_ENCODE);
        EXPECT_NE(h, nullptr);
        if (!h) return;
        CodecParams p{};
        p.size = sizeof p;
        PIQ_GetParam(h, &p);
        p.rawFormat = MakeFourCC("YUY2");
        p.width = width;
        p.height = 240;
        p.quality = 80;
        p.flags |= PIQ_PARAM_QUALITY;
        EXPECT_EQ(PIQ_SetParam(h, &p), 0);
        out.resize(p.compressedSize + 1024);
        PIQ_EncodeStart(h);
    }
    ~Encoder() {
        if (h) {
            PIQ_EncodeEnd(h);
            PIQ_ReleaseCodec(h);
        }
    }
    std::vector<uint8_t> encode(const std::vector<uint8_t>& raw, bool key) {
        int size = int(out.size());
        int flags = key ? PIQ_FRAME_KEY : 0;
        EXPECT_EQ(PIQ_EncodeFrame(h, raw.data(), out.data(), &size, &flags), 0);
        return {out.begin(), out.begin() + std::max(0, size)};
    }
};

}  // namespace

void RecordingWriter::Video(const std::string& root, int camera, uint32_t fourcc, std::time_t start, int startMs,
                            int count, int intervalMs, int keyEvery, int width, const std::string& names) {
    const bool jpeg = fourcc != MakeFourCC("MP42");
    Encoder enc(jpeg ? MakeFourCC("MJPG") : fourcc, width);
    CStorage s(camera, start, root, true);
    std::time_t lastHour = 0;
    auto& list = frames[camera];
    const int firstIndex = int(list.size());
    for (int i = 0; i < count; ++i) {
        const int64_t ms = int64_t(startMs) + int64_t(i) * intervalMs;
        const FixtureTime t = FixtureTime::At(start, ms);
        const std::time_t hour = LocalHourStart(std::time_t(t.seconds));
        // Every hour file starts with a key frame, as the recorder's do.
        const bool newHour = hour != lastHour;
        if (newHour && !names.empty()) {
            LogFont font{};
            font.height = 14;
            font.weight = 400;
            std::strcpy(font.faceName, "DejaVu Sans");
            EXPECT_TRUE(s.AppendText(names, font, 0x00FFFF, 1, 200, std::time_t(t.seconds),
                                     nullptr, true));
        }
        lastHour = hour;
        const bool key = jpeg || i % keyEvery == 0 || newHour;
        WrittenFrame f;
        f.time = t;
        f.key = key;
        f.fourcc = fourcc;
        f.width = width;
        f.bytes = enc.encode(picture(camera, firstIndex + i, width, 240), key);
        std::tm tm{};
        const std::time_t secs = std::time_t(t.seconds);
        localtime_r(&secs, &tm);
        const HourStamp stamp = MakeHourStamp(unsigned(tm.tm_min), unsigned(tm.tm_sec), unsigned(t.ms));
        EXPECT_TRUE(s.AppendVideoFrame(f.bytes.data(), uint16_t(width), 240, 16, fourcc, uint32_t(f.bytes.size()),
                                       key, secs, &stamp, true));
        list.push_back(std::move(f));
    }
    s.Close();
    std::sort(list.begin(), list.end(),
              [](const WrittenFrame& a, const WrittenFrame& b) { return a.time.TotalMs() < b.time.TotalMs(); });
}

void RecordingWriter::Audio(const std::string& root, std::time_t start, int count, int blockMs) {
    CStorage s(0, start, root, true);
    platform::WaveFormat fmt;
    fmt.channels = 1;
    fmt.sampleRate = 22050;
    fmt.bitsPerSample = 16;
    for (int i = 0; i < count; ++i) {
        const FixtureTime t = FixtureTime::At(start, int64_t(i) * blockMs);
        const FixtureTime e = FixtureTime::At(start, int64_t(i + 1) * blockMs);
        std::vector<uint8_t> pcm(size_t(fmt.bytesPerSecond()) * size_t(blockMs) / 1000);
        for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = uint8_t(k * 7 + size_t(i) * 31);
        WrittenBlock b;
        b.time = t;
        b.wave = platform::makeWave(fmt, pcm.data(), pcm.size());
        auto stampOf = [](const FixtureTime& x) {
            std::tm tm{};
            const std::time_t secs = std::time_t(x.seconds);
            localtime_r(&secs, &tm);
            return MakeHourStamp(unsigned(tm.tm_min), unsigned(tm.tm_sec), unsigned(x.ms));
        };
        const HourStamp a = stampOf(t), z = stampOf(e);
        EXPECT_TRUE(s.AppendAudioBlock(b.wave.data(), 0x10001, uint32_t(b.wave.size()), std::time_t(t.seconds),
                                       &a, &z, true));
        blocks.push_back(std::move(b));
    }
    s.Close();
}

std::vector<std::vector<uint8_t>> ReferencePictures(const std::vector<WrittenFrame>& frames) {
    std::vector<std::vector<uint8_t>> out;
    AVCodecContext* ctx = nullptr;
    uint32_t ctxFourcc = 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    SwsContext* sws = nullptr;
    for (const WrittenFrame& f : frames) {
        const bool mp42 = f.fourcc == MakeFourCC("MP42");
        if (!ctx || ctxFourcc != f.fourcc || f.key) {
            if (ctx) avcodec_free_context(&ctx);
            const AVCodec* c = avcodec_find_decoder(mp42 ? AV_CODEC_ID_MSMPEG4V2 : AV_CODEC_ID_MJPEG);
            ctx = avcodec_alloc_context3(c);
            ctx->width = f.width;
            ctx->height = 240;
            ctx->thread_count = 1;
            ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
            avcodec_open2(ctx, c, nullptr);
            ctxFourcc = f.fourcc;
        }
        av_packet_unref(pkt);
        av_new_packet(pkt, int(f.bytes.size()));
        std::memcpy(pkt->data, f.bytes.data(), f.bytes.size());
        std::vector<uint8_t> pic;
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
            const int w = frame->width, h = frame->height;
            AVPixelFormat dst = mp42 ? AV_PIX_FMT_RGB555LE
                                     : (f.fourcc == MakeFourCC("MJPG") ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGR24);
            const int bpp = dst == AV_PIX_FMT_BGR24 ? 3 : 2;
            const int stride = (w * bpp + 3) & ~3;
            pic.assign(size_t(stride) * size_t(h), 0);
            AVPixelFormat src = AVPixelFormat(frame->format);
            // The JPEG codec hands its YUV samples over as they are stored.
            if (dst == AV_PIX_FMT_YUYV422) {
                if (src == AV_PIX_FMT_YUVJ422P) src = AV_PIX_FMT_YUV422P;
                if (src == AV_PIX_FMT_YUVJ420P) src = AV_PIX_FMT_YUV420P;
                if (src == AV_PIX_FMT_YUVJ444P) src = AV_PIX_FMT_YUV444P;
            }
            sws = sws_getCachedContext(sws, w, h, src, w, h, dst, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr);
            uint8_t* planes[4] = {pic.data(), nullptr, nullptr, nullptr};
            int steps[4] = {stride, 0, 0, 0};
            if (dst != AV_PIX_FMT_YUYV422) {  // RGB pictures are stored bottom-up
                planes[0] = pic.data() + size_t(stride) * size_t(h - 1);
                steps[0] = -stride;
            }
            sws_scale(sws, frame->data, frame->linesize, 0, h, planes, steps);
        }
        out.push_back(std::move(pic));
    }
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    if (ctx) avcodec_free_context(&ctx);
    return out;
}

}  // namespace pbtest
