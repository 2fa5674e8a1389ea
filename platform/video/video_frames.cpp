/*
 * Decodes a video file into consecutive YUY2 pictures of one fixed size. LoadVideoFrames opens the
 * file and its first video stream, then feeds packets to the decoder; Drain collects the finished
 * pictures and Loader scales each one onto the end of the result. A state passed back through
 * these calls ends the loop: 0 to go on, 1 when enough pictures are in, negative on failure.
 */
#include "platform/video/video_frames.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

using platform::VideoFrames;

namespace {

struct InputCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct DecoderFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

constexpr int kMaxSourceSide = 8192;  // pictures larger than this are refused

class Loader {
public:
    Loader(VideoFrames& out, int maxFrames) : out_(out), max_(maxFrames) {}

    // 0 more wanted, 1 enough, negative on a failure.
    int Take(const AVFrame* f) {
        if (f->width <= 0 || f->height <= 0 || f->width > kMaxSourceSide || f->height > kMaxSourceSide)
            return AVERROR_INVALIDDATA;
        // sws_getCachedContext either reuses the old context or frees it and returns a new one, so
        // ownership is released first; keeping it would lead to a double free.
        SwsContext* s = sws_getCachedContext(scale_.release(), f->width, f->height, AVPixelFormat(f->format),
                                             VideoFrames::kWidth, VideoFrames::kHeight,
                                             AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
        scale_.reset(s);
        if (!s) return AVERROR(EINVAL);
        const size_t at = out_.bytes.size();
        // Resizing can move the buffer, so the destination pointer is taken only afterwards.
        out_.bytes.resize(at + VideoFrames::kFrameBytes);
        uint8_t* dst[4] = {out_.bytes.data() + at, nullptr, nullptr, nullptr};
        const int dstStride[4] = {VideoFrames::kWidth * 2, 0, 0, 0};
        sws_scale(s, f->data, f->linesize, 0, f->height, dst, dstStride);
        ++out_.count;
        return out_.count >= max_ ? 1 : 0;
    }

private:
    VideoFrames& out_;
    int max_;
    std::unique_ptr<SwsContext, ScaleFree> scale_;
};

// One packet may yield no picture or several, so this reads until the decoder wants more input or
// has ended. Both cases return 0, and Loader's non-zero results pass straight through.
int Drain(AVCodecContext* dec, AVFrame* frame, Loader& loader) {
    for (;;) {
        int r = avcodec_receive_frame(dec, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
        if (r < 0) return r;
        r = loader.Take(frame);
        av_frame_unref(frame);
        if (r != 0) return r;
    }
}

std::string AvText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

}  // namespace

namespace platform {

VideoFrames LoadVideoFrames(const std::string& path, int maxFrames, std::string* error,
                                std::stop_token stop) {
    VideoFrames out;
    // Returns whatever is in out, which is still empty at each place this is used.
    auto fail = [&](const std::string& what) {
        if (error) *error = path + ": " + what;
        return std::move(out);
    };
    if (maxFrames <= 0) return out;
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (r < 0) return fail(AvText(r));
    // avformat_open_input frees the context itself on failure, so ownership is taken only after it
    // succeeds.
    std::unique_ptr<AVFormatContext, InputCloser> in(raw);
    if ((r = avformat_find_stream_info(in.get(), nullptr)) < 0) return fail(AvText(r));
    int index = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i)
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            index = int(i);
            break;
        }
    if (index < 0) return fail("no video stream");
    const AVCodecParameters* par = in->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return fail("no decoder for the video stream");
    std::unique_ptr<AVCodecContext, DecoderFree> dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0) return fail("decoder set-up failed");
    dec->thread_count = 1;
    if ((r = avcodec_open2(dec.get(), codec, nullptr)) < 0) return fail(AvText(r));

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!frame || !pkt) return fail("no memory");
    // Reserves at most 16 pictures, 2,457,600 bytes, so a large maxFrames does not claim memory a
    // short file never needs.
    out.bytes.reserve(size_t(std::min(maxFrames, 16)) * VideoFrames::kFrameBytes);
    Loader loader(out, maxFrames);
    int state = 0;
    while (state == 0 && !stop.stop_requested()) {
        r = av_read_frame(in.get(), pkt.get());
        if (r < 0) break;  // end of file (or a read error: keep what decoded)
        // Packets of other streams, and those the decoder rejects, are skipped without ending the
        // load.
        if (pkt->stream_index == index && avcodec_send_packet(dec.get(), pkt.get()) >= 0)
            state = Drain(dec.get(), frame.get(), loader);
        av_packet_unref(pkt.get());
    }
    // A null packet makes the decoder hand over pictures it still holds. This is skipped once
    // enough are in, after a failure or on a stop request.
    if (state == 0 && !stop.stop_requested() && avcodec_send_packet(dec.get(), nullptr) >= 0)
        state = Drain(dec.get(), frame.get(), loader);
    // Pictures decoded before the failure are still returned along with the message. A requested
    // stop sets no message.
    if (state < 0 && error) *error = path + ": " + AvText(state);
    return out;
}

}  // namespace platform
