#pragma once
// libavcodec's own decode of recorded or sent frames, in the raw forms the
// codec library hands out: MP42 to RGB555 bottom-up, MJPG to YUY2 top-down,
// JPEG for RGB (201) to BGR24 bottom-up; rows padded to four bytes. The
// baseline that tests hold the project's decoding against. A key frame (or
// a change of format) starts a fresh decoder, as a player's seek does.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

namespace avref {

struct CodedFrame {
    uint32_t fourcc = 0;  // "MP42", "MJPG" or 201
    bool key = false;
    int width = 320;
    int height = 240;
    std::vector<uint8_t> bytes;
};

inline constexpr uint32_t kMp42 = uint32_t('M') | uint32_t('P') << 8 | uint32_t('4') << 16 | uint32_t('2') << 24;
inline constexpr uint32_t kMjpg = uint32_t('M') | uint32_t('J') << 8 | uint32_t('P') << 16 | uint32_t('G') << 24;

// One picture per frame (empty when libavcodec gave none).
inline std::vector<std::vector<uint8_t>> DecodeReference(const std::vector<CodedFrame>& frames) {
    std::vector<std::vector<uint8_t>> out;
    AVCodecContext* ctx = nullptr;
    uint32_t ctxFourcc = 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    SwsContext* sws = nullptr;
    for (const CodedFrame& f : frames) {
        const bool mp42 = f.fourcc == kMp42;
        if (!ctx || ctxFourcc != f.fourcc || f.key) {
            if (ctx) avcodec_free_context(&ctx);
            const AVCodec* c = avcodec_find_decoder(mp42 ? AV_CODEC_ID_MSMPEG4V2 : AV_CODEC_ID_MJPEG);
            ctx = avcodec_alloc_context3(c);
            ctx->width = f.width;
            ctx->height = f.height;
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
            const AVPixelFormat dst =
                mp42 ? AV_PIX_FMT_RGB555LE : (f.fourcc == kMjpg ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGR24);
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
            sws = sws_getCachedContext(sws, w, h, src, w, h, dst, SWS_BILINEAR, nullptr, nullptr, nullptr);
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

}  // namespace avref
