/*
 * WriteAvi turns pictures from a caller's draw function into an MPEG-4 AVI, and the rest supplies
 * such pictures: a street scene and a numbered test pattern. For each picture one reused frame is
 * drawn, sent to the encoder, and the finished packets are moved to the file by WritePackets.
 * Owning pointers release the FFmpeg objects on each early return, and errors travel back as text,
 * with an empty string for success. The drawing code depends only on the picture index, so any
 * picture can be drawn on its own.
 */
#include "tools/samplevideo/sample_video.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace samplevideo {

namespace {

struct CodecCtxDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FormatDeleter {
    void operator()(AVFormatContext* f) const {
        // avformat_free_context does not close the output file, so it is closed here first; pb is
        // still null when setup failed before avio_open.
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

std::string AvError(const char* what, int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

// Drains the encoder after each send. EAGAIN means it wants another frame and EOF that it is fully
// flushed; both are normal ends and return 0.
int WritePackets(AVCodecContext* enc, AVFormatContext* fmt, AVStream* st, AVPacket* pkt) {
    for (;;) {
        int r = avcodec_receive_packet(enc, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
        if (r < 0) return r;
        // The encoder counts in 1/fps, but writing the header may have given the stream another
        // time base, so the timestamps are converted.
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        r = av_interleaved_write_frame(fmt, pkt);
        if (r < 0) return r;
    }
}

}  // namespace

std::string WriteAvi(const std::string& path, const Options& o, const DrawFn& draw) {
    // Or-ing the sizes tests both for oddness at once: 321 | 240 has bit 0 set and is refused.
    // 4:2:0 chroma halves both directions, hence even sizes.
    if (o.width <= 0 || o.height <= 0 || (o.width | o.height) & 1 || o.fps <= 0 || o.frames <= 0)
        return "bad picture size, rate or count";
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return "no MPEG-4 encoder";

    AVFormatContext* rawFmt = nullptr;
    int r = avformat_alloc_output_context2(&rawFmt, nullptr, "avi", path.c_str());
    if (r < 0 || !rawFmt) return AvError("output", r);
    std::unique_ptr<AVFormatContext, FormatDeleter> fmt(rawFmt);
    fmt->flags |= AVFMT_FLAG_BITEXACT;

    std::unique_ptr<AVCodecContext, CodecCtxDeleter> enc(avcodec_alloc_context3(codec));
    if (!enc) return "no memory";
    enc->width = o.width;
    enc->height = o.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, o.fps};
    enc->framerate = AVRational{o.fps, 1};
    enc->gop_size = o.fps;
    enc->max_b_frames = 0;
    // One thread and the bit-exact flags serve the promise of identical bytes on every run.
    enc->thread_count = 1;
    enc->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
    // The encoder takes its fixed quantiser in lambda units, hence the factor. Out-of-range
    // quality is clamped, so 0 acts as 1 and 40 as 31.
    enc->global_quality = FF_QP2LAMBDA * std::clamp(o.quality, 1, 31);
    // This must be set before avcodec_open2, because the encoder decides there whether its headers
    // go into extradata. The parameters are copied to the stream after opening for the same
    // reason.
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(enc.get(), codec, nullptr)) < 0) return AvError("encoder", r);

    AVStream* st = avformat_new_stream(fmt.get(), nullptr);
    if (!st) return "no memory";
    st->time_base = enc->time_base;
    if ((r = avcodec_parameters_from_context(st->codecpar, enc.get())) < 0) return AvError("stream", r);
    if ((r = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return AvError(("open " + path).c_str(), r);
    if ((r = avformat_write_header(fmt.get(), nullptr)) < 0) return AvError("header", r);

    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
    if (!frame || !pkt) return "no memory";
    // av_frame_get_buffer sizes the planes from these three fields, so they come first.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = o.width;
    frame->height = o.height;
    if ((r = av_frame_get_buffer(frame.get(), 0)) < 0) return AvError("frame", r);
    for (int i = 0; i < o.frames; ++i) {
        // The encoder may still hold a reference to the last picture's buffer. This call may swap
        // in a new one, so the plane pointers are read only afterwards.
        if ((r = av_frame_make_writable(frame.get())) < 0) return AvError("frame", r);
        draw(i, frame->data[0], frame->linesize[0], frame->data[1], frame->data[2], frame->linesize[1]);
        frame->pts = i;
        if ((r = avcodec_send_frame(enc.get(), frame.get())) < 0 ||
            (r = WritePackets(enc.get(), fmt.get(), st, pkt.get())) < 0)
            return AvError("encode", r);
    }
    // A null frame tells the encoder that no more input follows; WritePackets then runs until EOF.
    if ((r = avcodec_send_frame(enc.get(), nullptr)) < 0 ||
        (r = WritePackets(enc.get(), fmt.get(), st, pkt.get())) < 0)
        return AvError("flush", r);
    if ((r = av_write_trailer(fmt.get())) < 0) return AvError("trailer", r);
    return {};
}

// ---- the bundled scene ----

namespace {

struct Canvas {
    int w, h;
    uint8_t* y;
    int ys;
    uint8_t* u;
    uint8_t* v;
    int cs;

    // Fills the half-open box [x0, x1) by [y0, y1) after clipping, so a box wholly outside draws
    // nothing. Chroma bounds round outwards: x from 3 to 7 covers chroma samples 1 to 3.
    void Fill(int x0, int y0, int x1, int y1, uint8_t Y, uint8_t U, uint8_t V) {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, w), y1 = std::min(y1, h);
        for (int j = y0; j < y1; ++j)
            for (int i = x0; i < x1; ++i) y[j * ys + i] = Y;
        for (int j = y0 / 2; j < (y1 + 1) / 2; ++j)
            for (int i = x0 / 2; i < (x1 + 1) / 2; ++i) u[j * cs + i] = U, v[j * cs + i] = V;
    }
    void Disc(int cx, int cy, int rad, uint8_t Y, uint8_t U, uint8_t V) {
        for (int j = std::max(cy - rad, 0); j < std::min(cy + rad + 1, h); ++j)
            for (int i = std::max(cx - rad, 0); i < std::min(cx + rad + 1, w); ++i)
                if ((i - cx) * (i - cx) + (j - cy) * (j - cy) <= rad * rad) {
                    y[j * ys + i] = Y;
                    u[(j / 2) * cs + i / 2] = U;
                    v[(j / 2) * cs + i / 2] = V;
                }
    }
};

void Background(Canvas& c) {
    const int horizon = c.h * 5 / 12;
    for (int j = 0; j < c.h; ++j) {
        // Sky brightens towards the horizon, the street darkens towards us.
        const int base = j < horizon ? 110 + 40 * j / std::max(horizon, 1)
                                     : 140 - 30 * (j - horizon) / std::max(c.h - horizon, 1);
        // An 8-pixel checkerboard adds 0 or 6 to the shade. The shade stays between 110 and 150,
        // so the sum fits a byte.
        for (int i = 0; i < c.w; ++i) c.y[j * c.ys + i] = uint8_t(base + ((i / 8 + j / 8) & 1) * 6);
    }
    for (int j = 0; j < (c.h + 1) / 2; ++j)
        for (int i = 0; i < (c.w + 1) / 2; ++i) {
            const bool sky = 2 * j < horizon;
            c.u[j * c.cs + i] = sky ? 150 : 122;
            c.v[j * c.cs + i] = sky ? 112 : 130;
        }
    // Houses along the street, with windows.
    for (int k = 0; k < 4; ++k) {
        // At width 320 the houses start at 12, 86, 160 and 233 and are 45 wide, which leaves gaps
        // between them.
        const int x0 = c.w * (1 + 6 * k) / 26, x1 = x0 + c.w / 7;
        const int top = horizon - c.h / 6 - (k % 2) * c.h / 16;
        c.Fill(x0, top, x1, horizon, uint8_t(90 + 15 * k), 118, 140);
        for (int wy = top + 6; wy + 8 < horizon; wy += 14)
            for (int wx = x0 + 5; wx + 8 < x1; wx += 14) c.Fill(wx, wy, wx + 8, wy + 8, 200, 110, 150);
    }
}

void Walker(Canvas& c, int x, uint8_t shirtU) {
    // At height 240 the feet stand on row 220 and the body starts at row 160; the head, centred on
    // row 154 with radius 7, just overlaps it.
    const int foot = c.h * 11 / 12, height = c.h / 4;
    c.Disc(x + 8, foot - height - 6, 7, 170, 115, 150);                    // head
    c.Fill(x, foot - height, x + 16, foot - height / 2, 45, shirtU, 120);  // body
    c.Fill(x + 1, foot - height / 2, x + 7, foot, 30, 128, 128);           // legs
    c.Fill(x + 9, foot - height / 2, x + 15, foot, 30, 128, 128);
}

}  // namespace

// The upper bounds are one past the last picture with objects: the ball drawn in 203 vanishes in
// 204, which is a change too.
bool SceneMoves(int index) { return (index >= 48 && index <= 108) || (index >= 156 && index <= 204); }

void DrawScene(int index, int width, int height, uint8_t* y, int yStride, uint8_t* u, uint8_t* v,
               int cStride) {
    Canvas c{width, height, y, yStride, u, v, cStride};
    // Repainting the whole background erases whatever the reused frame held before.
    Background(c);
    if (index >= 48 && index < 108) {
        // Left to right across the whole picture in 60 frames.
        Walker(c, -16 + (index - 48) * (width + 16) / 59, 90);
    } else if (index >= 156 && index < 204) {
        // t runs from 0 to 47, which takes the walker from x = width to -16, just outside the
        // picture at both ends.
        const int t = index - 156;
        Walker(c, width - (t * (width + 16)) / 47, 170);
        // A ball bouncing on the roofs: a parabola per 16 frames.
        const int p = t % 16;
        const int bx = width / 10 + t * width * 8 / 10 / 47;
        // The product p * (16 - p) peaks at 64 for p = 8, so the ball rises by height / 6: at
        // height 240 from row 60 to row 20.
        const int by = height / 4 - (p * (16 - p)) * height / 6 / 64;
        c.Disc(bx, by, 9, 235, 90, 200);
    }
}

// The sizes in the lambda rely on the 320x240 defaults of Options. Picture 5 has bits 0 and 2 set,
// so the first and third bars are white. Only eight bits are shown, so picture 256 looks like
// picture 0.
std::string WriteNumberedAvi(const std::string& path, int frames) {
    Options o;
    o.frames = frames;
    o.quality = 2;
    return WriteAvi(path, o, [](int i, uint8_t* y, int ys, uint8_t* u, uint8_t* v, int cs) {
        for (int j = 0; j < 240; ++j)
            for (int x = 0; x < 320; ++x) y[j * ys + x] = (i >> (x / 40)) & 1 ? 235 : 16;
        for (int j = 0; j < 120; ++j)
            for (int x = 0; x < 160; ++x) u[j * cs + x] = v[j * cs + x] = 128;
    });
}

}  // namespace samplevideo
