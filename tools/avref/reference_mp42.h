#pragma once
// libavcodec's MP42 encoder opened with the settings the compressor uses
// (one thread, no B-frames, a key frame every 300, a fixed quantiser): the
// baseline that tests and benches hold the project's encoder against.
// Null when the encoder does not open; free with avcodec_free_context.

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace avref {

inline AVCodecContext* OpenReferenceMp42(int width, int height, int qscale) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MSMPEG4V2);
    if (!codec) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 25};
    ctx->thread_count = 1;
    ctx->gop_size = 300;
    ctx->max_b_frames = 0;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = qscale * FF_QP2LAMBDA;
    if (avcodec_open2(ctx, codec, nullptr) != 0) avcodec_free_context(&ctx);
    return ctx;
}

}  // namespace avref
