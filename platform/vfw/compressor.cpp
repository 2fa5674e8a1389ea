/*
 * Offers libavcodec encoder and decoder pairs as compressors that are found by FourCC and work
 * frame by frame between caller buffers. A catalogue, built on first use and constant afterwards,
 * supplies the entry that an opened compressor points to. Frames to compress pass from the bitmap
 * header check to a picture the encoder may use, then a conversion, then one packet; frames to
 * decompress pass through a padded input buffer, the decoder and a conversion to the caller's
 * layout. Begin may be left out, since the first frame call does it, and end only clears a flag,
 * so the codec contexts outlive it until the format changes or the object goes.
 */
#include "platform/vfw/compressor.h"

#include "platform/pixels/rgb555_from420.h"
#include "platform/pixels/yuv420.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace platform::vfw {
namespace {

// One catalogue record. The tag in info.handler is unique within the list and is the key that
// open() searches by; the codec pointers refer to libavcodec's static descriptions and are not
// owned.
struct Entry {
    CompressorInfo info;
    const AVCodec* encoder = nullptr;
    const AVCodec* decoder = nullptr;
};

// I420 and Yv12 share one format because planePointers hands out Y, U, V for both storage orders,
// so the order never reaches libav. The same holds for Yvu9 and YUV410P.
AVPixelFormat pixelFormatOf(RawKind kind) {
    switch (kind) {
        case RawKind::Yuy2: return AV_PIX_FMT_YUYV422;
        case RawKind::Bgr24: return AV_PIX_FMT_BGR24;
        case RawKind::Rgb555: return AV_PIX_FMT_RGB555LE;
        case RawKind::Yvu9: return AV_PIX_FMT_YUV410P;
        case RawKind::I420:
        case RawKind::Yv12: return AV_PIX_FMT_YUV420P;
        case RawKind::None: break;
    }
    return AV_PIX_FMT_NONE;
}

// Accepts a video encoder only if swscale can write at least one of its pixel formats;
// encoderFormatFor relies on that to find a non-empty list.
bool usableEncoder(const AVCodec* c) {
    if (c->type != AVMEDIA_TYPE_VIDEO || !av_codec_is_encoder(c) || !c->pix_fmts) return false;
    // One frame in must give one frame out, without experimental or device codecs.
    if (c->capabilities & (AV_CODEC_CAP_DELAY | AV_CODEC_CAP_EXPERIMENTAL | AV_CODEC_CAP_HARDWARE))
        return false;
    for (const AVPixelFormat* f = c->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (sws_isSupportedOutput(*f)) return true;
    return false;
}

// Walks libavcodec's registered codecs and keeps those with a RIFF tag and a matching decoder.
// Where several encoders share a tag, the first one iterated wins, so the result follows
// libavcodec's registration order.
std::vector<Entry> buildCatalogue() {
    std::vector<Entry> list;
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
        if (!usableEncoder(c)) continue;
        // The result is 0 when the RIFF table has no tag for this codec; without a FourCC nobody
        // could open it, so it is left out.
        const uint32_t tag = av_codec_get_tag(tags, c->id);
        if (tag == 0 || tag == kFourccMJPG) continue;
        const bool taken =
            std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.info.handler == tag; });
        if (taken) continue;
        const AVCodec* dec = avcodec_find_decoder(c->id);
        if (!dec) continue;
        Entry e;
        e.encoder = c;
        e.decoder = dec;
        e.info.type = kTypeVideo;
        e.info.handler = tag;
        e.info.version = LIBAVCODEC_VERSION_INT;
        e.info.versionIcm = 0x0104;
        e.info.name = c->name;
        e.info.description = c->long_name ? c->long_name : c->name;
        e.info.driver = "libavcodec";
        list.push_back(std::move(e));
    }
    return list;
}

// Built once, on first call, with the language's thread-safe static initialisation. The list must
// never change afterwards: each Impl keeps a plain pointer to one of its entries.
const std::vector<Entry>& catalogue() {
    static const std::vector<Entry> list = buildCatalogue();
    return list;
}

// The raw picture a header describes, checked against the header's own size.
std::optional<RawLayout> layoutOf(const BitmapHeader& h) {
    // INT32_MIN is refused before the sign is dropped, because negating it overflows. A negative
    // height is measured by its absolute value, so -240 gives the layout of 240 rows.
    const RawKind kind = rawKindOf(h.compression, h.bitCount);
    if (kind == RawKind::None || h.height == INT32_MIN) return std::nullopt;
    auto l = rawLayout(kind, h.width, h.height < 0 ? -h.height : h.height);
    if (!l) return std::nullopt;
    // A sizeImage of 0 means the header leaves the size unstated and passes; a stated size smaller
    // than the layout needs is refused, since the planes would run past the picture.
    if (h.sizeImage != 0 && h.sizeImage < l->bytes) return std::nullopt;
    return l;
}

// Room for one compressed frame: generous for intra frames of any codec here.
uint32_t frameBound(int width, int height) { return uint32_t(uint64_t(width) * uint64_t(height) * 4 + 4096); }

// Maps quality linearly to a quantiser from 31 (quality 0) to 2 (quality 10000), then to
// libavcodec's lambda scale. For 7500: 2500 * 29 / 10000 is 7 in whole numbers, so the quantiser
// is 9. Larger values are clamped to 10000, which also keeps the subtraction from wrapping.
int lambdaOf(uint32_t quality) {
    const uint32_t q = std::min<uint32_t>(quality, 10000);
    const int qscale = 2 + int((10000 - q) * 29 / 10000);
    return qscale * FF_QP2LAMBDA;
}

constexpr uint32_t kDefaultQuality = 7500;
constexpr size_t kMaxPacket = 64u << 20;
// A decoder's input buffer at least: most frames fit, so it is seldom made again.
constexpr size_t kInputBytes = 64u << 10;

}  // namespace

// Callers list compressors by raising index until false comes back; out is left untouched then.
bool compressorInfo(uint32_t type, uint32_t index, CompressorInfo& out) {
    if (type != kTypeVideo) return false;
    const auto& list = catalogue();
    if (index >= list.size()) return false;
    out = list[index].info;
    return true;
}

// State behind one Compressor. The encoder and decoder halves are separate, each made by its
// prepare function when first needed, so an object opened for one direction doesn't pay for the
// other.
struct Compressor::Impl {
    const Entry* entry = nullptr;
    Mode mode = Mode::Query;

    // Encoder side: the context stays open across end/begin of the same format.
    AVCodecContext* enc = nullptr;
    // Describes the open encoder, so it means something only while enc is set. prepareEncoder
    // compares against it to keep the context, and nextPicture to refuse input of another shape.
    RawLayout encLayout;
    AVPixelFormat encSrcFmt = AV_PIX_FMT_NONE;
    SwsContext* encSws = nullptr;  // only for input our own converters do not take
    // The encoder may keep a reference to the picture it was given until the
    // next one arrives; two pictures in turn mean neither is ever copied or
    // allocated anew while the format stays.
    AVFrame* encFrames[2] = {};
    AVPacket* packet = nullptr;
    bool encBegun = false;
    // Set by begin and cleared only once a packet has reached the caller, so a first frame that
    // fails leaves the next one a key frame too.
    bool forceKey = true;
    // Counts up by one per frame in units of the 1/25 time base. It isn't reset by begin, because
    // a context kept open across end and begin must go on seeing rising timestamps.
    int64_t pts = 0;
    uint32_t capacity = 0;

    // Decoder side.
    AVCodecContext* dec = nullptr;
    BitmapHeader decIn{};
    // The last output header accepted, kept whole: decompress compares it byte for byte to notice
    // a new output format.
    BitmapHeader decOut{};
    RawLayout decLayout;
    SwsContext* decSws = nullptr;
    AVFrame* decFrame = nullptr;
    AVPacket* decPacket = nullptr;
    bool decBegun = false;
    // Tells whether decFrame has been filled since the last begin, which a null frame needs in
    // order to repeat it.
    bool havePicture = false;
    // The packet's bytes, padded, in a reference-counted buffer: the decoder
    // takes a reference instead of a copy of its own, and the buffer is
    // written again once the decoder has let it go.
    AVBufferRef* input = nullptr;

    ~Impl() {
        closeEncoder();
        closeDecoder();
    }

    // Works on a half-built encoder as well, since the libav free calls accept null;
    // prepareEncoder uses it for every failure. sws_freeContext doesn't clear the caller's
    // pointer, hence the explicit null, which also matters because a null encSws selects our own
    // converters.
    void closeEncoder() {
        avcodec_free_context(&enc);
        sws_freeContext(encSws);
        encSws = nullptr;
        for (AVFrame*& f : encFrames) av_frame_free(&f);
        av_packet_free(&packet);
        encBegun = false;
    }

    void closeDecoder() {
        avcodec_free_context(&dec);
        sws_freeContext(decSws);
        decSws = nullptr;
        av_frame_free(&decFrame);
        av_packet_free(&decPacket);
        av_buffer_unref(&input);
        decBegun = false;
        havePicture = false;
    }

    // Lets libavcodec choose, from the encoder's formats that swscale can write, the one that
    // loses least from src. The list must end with AV_PIX_FMT_NONE, which is its terminator.
    AVPixelFormat encoderFormatFor(AVPixelFormat src) const {
        std::vector<AVPixelFormat> fmts;
        for (const AVPixelFormat* f = entry->encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
            if (sws_isSupportedOutput(*f)) fmts.push_back(*f);
        fmts.push_back(AV_PIX_FMT_NONE);
        return avcodec_find_best_pix_fmt_of_list(fmts.data(), src, 0, nullptr);
    }

    // Opens (or keeps) an encoder for pictures of this layout.
    Status prepareEncoder(const RawLayout& l) {
        // Kind counts as well as size: going from I420 to Yv12 opens a new encoder even though
        // both map to the same pixel format.
        if (enc && encLayout.kind == l.kind && encLayout.width == l.width && encLayout.height == l.height)
            return kOk;
        closeEncoder();
        const AVPixelFormat src = pixelFormatOf(l.kind);
        const AVPixelFormat dst = encoderFormatFor(src);
        if (dst == AV_PIX_FMT_NONE) return kBadFormat;
        enc = avcodec_alloc_context3(entry->encoder);
        for (AVFrame*& f : encFrames) f = av_frame_alloc();
        packet = av_packet_alloc();
        if (!enc || !encFrames[0] || !encFrames[1] || !packet) {
            closeEncoder();
            return kNoMemory;
        }
        enc->width = l.width;
        enc->height = l.height;
        enc->pix_fmt = dst;
        enc->time_base = AVRational{1, 25};
        enc->framerate = AVRational{25, 1};
        enc->codec_tag = entry->info.handler;
        // Frame threads would add delay, and encode() expects a packet straight after each
        // picture. B-frames are off for the same reason: they need a later picture first.
        enc->thread_count = 1;
        enc->max_b_frames = 0;
        // Key frames come when asked for; the codec adds one now and then.
        enc->gop_size = 300;
        // Selects fixed-quantiser coding, which is what makes the quality set on each frame in
        // encode() count. The value set here on the context is only the starting one.
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = lambdaOf(kDefaultQuality);
        // Extradata can be judged only after opening, because that is when the encoder fills it
        // in.
        if (avcodec_open2(enc, entry->encoder, nullptr) < 0 || enc->extradata_size > 0) {
            closeEncoder();
            return kBadFormat;
        }
        // With steps, the pictures mirror the encoder's own row layout; without them
        // av_frame_get_buffer picks the layout. Both give reference-counted buffers, which
        // writableFrame depends on.
        const auto steps = encoderPictureSteps(enc, dst);
        for (AVFrame* f : encFrames) {
            f->format = dst;
            f->width = l.width;
            f->height = l.height;
            if ((steps ? allocatePicture(f, *steps) : av_frame_get_buffer(f, 0)) < 0) {
                closeEncoder();
                return kNoMemory;
            }
        }
        if (!ownConversion(l.kind, dst))
            encSws = sws_getContext(l.width, l.height, src, l.width, l.height, dst, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr);
        if (!ownConversion(l.kind, dst) && !encSws) {
            closeEncoder();
            return kBadFormat;
        }
        encLayout = l;
        encSrcFmt = src;
        return kOk;
    }

    // The row steps of the pictures the MPEG-family encoders keep (their
    // buffers carry a 16-pixel border on every side). A 4:2:0 input picture
    // with the same steps is read in place; any other is first copied into
    // one of the encoder's own, which then takes the reconstruction on the
    // same cache lines. Measured (codec bench, 16-channel pipeline): in
    // place takes 5 % less CPU at 640 x 480 but 3-5 % more at 320 x 240,
    // where the copy pays for itself; so only pictures of 256 KiB and more
    // are given in place.
    static std::optional<std::array<int, 3>> encoderPictureSteps(AVCodecContext* c, AVPixelFormat fmt) {
        constexpr int64_t kInPlaceBytes = 256 * 1024;
        // Counts 4:2:0 bytes in 64 bits: 640 x 480 gives 460800 and passes the 262144 limit, while
        // 320 x 240 gives 115200 and keeps the default layout.
        if (fmt != AV_PIX_FMT_YUV420P || int64_t(c->width) * c->height * 3 / 2 < kInPlaceBytes)
            return std::nullopt;
        // A throwaway frame, allocated just to read the row steps libavcodec picks for the
        // bordered size, for example 672 x 512 for a 640 x 480 picture. If it fails, the caller
        // falls back to the default layout, so this is not an error.
        AVFrame* probe = av_frame_alloc();
        if (!probe) return std::nullopt;
        constexpr int kBorder = 16;
        probe->format = fmt;
        probe->width = c->width + 2 * kBorder;
        probe->height = c->height + 2 * kBorder;
        std::optional<std::array<int, 3>> steps;
        if (avcodec_default_get_buffer2(c, probe, 0) == 0)
            steps = std::array<int, 3>{probe->linesize[0], probe->linesize[1], probe->linesize[2]};
        av_frame_free(&probe);
        return steps;
    }

    // A 4:2:0 picture with the given row steps in one aligned buffer.
    static int allocatePicture(AVFrame* f, const std::array<int, 3>& steps) {
        // Chroma rows round up, so 241 luma rows give 121. With steps 672, 336, 336 and 480 rows
        // the planes take 322560, 80640 and 80640 bytes, laid one after another. The frame's
        // height must be set before the call.
        const size_t lumaRows = size_t(f->height), chromaRows = size_t((f->height + 1) / 2);
        const size_t sizes[3] = {size_t(steps[0]) * lumaRows, size_t(steps[1]) * chromaRows,
                                 size_t(steps[2]) * chromaRows};
        // The encoders' vector loads may read a little past the last row.
        f->buf[0] = av_buffer_alloc(sizes[0] + sizes[1] + sizes[2] + AV_INPUT_BUFFER_PADDING_SIZE);
        if (!f->buf[0]) return AVERROR(ENOMEM);
        uint8_t* p = f->buf[0]->data;
        for (int i = 0; i < 3; ++i) {
            f->data[i] = p;
            f->linesize[i] = steps[size_t(i)];
            p += sizes[i];
        }
        return 0;
    }

    // Must agree with the switch in convertInput: a kind accepted here but not handled there would
    // reach sws_scale with a null context.
    static bool ownConversion(RawKind kind, AVPixelFormat dst) {
        return dst == AV_PIX_FMT_YUV420P &&
               (kind == RawKind::Yuy2 || kind == RawKind::Yvu9 || kind == RawKind::Bgr24 ||
                kind == RawKind::Rgb555 || kind == RawKind::I420 || kind == RawKind::Yv12);
    }

    Status begin(const BitmapHeader& in, const BitmapHeader& out);
    // Begins when not begun, checks the input format against the encoder's
    // and gives the picture the next frame goes into.
    Status nextPicture(const BitmapHeader& outHeader, const BitmapHeader& inHeader, RawLayout* layout,
                       AVFrame** f);
    // Encodes the filled picture into `out`.
    Status encode(AVFrame* f, uint32_t flags, BitmapHeader& outHeader, void* out, uint32_t* indexFlags,
                  uint32_t quality);

    // The picture for the next frame: one the encoder holds no reference to.
    AVFrame* writableFrame() {
        // Writable means that the frame holds the only reference to its buffer. If the encoder
        // still holds both, the first frame gets a fresh buffer and the encoder keeps the old one.
        for (AVFrame* f : encFrames)
            if (av_frame_is_writable(f)) return f;
        return av_frame_make_writable(encFrames[0]) < 0 ? nullptr : encFrames[0];
    }

    void convertInput(const RawLayout& l, const uint8_t* const src[3], const int step[3], AVFrame* f) {
        if (!encSws) {
            pixels::Planes420 p;
            p.y = f->data[0];
            p.u = f->data[1];
            p.v = f->data[2];
            p.yStride = f->linesize[0];
            p.uStride = f->linesize[1];
            p.vStride = f->linesize[2];
            switch (l.kind) {
                case RawKind::Yuy2: pixels::Yuy2To420(src[0], step[0], l.width, l.height, p); return;
                // planePointers gives Y, U, V; YVU9 stores V first, the offsets say where.
                case RawKind::Yvu9:
                    pixels::Yvu9To420(src[0], step[0], src[2], src[1], step[1], l.width, l.height, p);
                    return;
                case RawKind::Bgr24: pixels::Bgr24To420(src[0], step[0], l.width, l.height, p); return;
                case RawKind::Rgb555: pixels::Rgb555To420(src[0], step[0], l.width, l.height, p); return;
                // Already 4:2:0: copied as it stands (planePointers gives Y, U, V for both orders).
                case RawKind::I420:
                case RawKind::Yv12:
                    for (int i = 0; i < 3; ++i)
                        av_image_copy_plane(f->data[i], f->linesize[i], src[i], step[i], i ? l.width / 2 : l.width,
                                            i ? l.height / 2 : l.height);
                    return;
                default: break;
            }
        }
        // swscale reads four plane pointers and steps, while planePointers fills three, hence the
        // padded copies.
        const uint8_t* srcPlanes[4] = {src[0], src[1], src[2], nullptr};
        int srcStep[4] = {step[0], step[1], step[2], 0};
        sws_scale(encSws, srcPlanes, srcStep, 0, l.height, f->data, f->linesize);
    }

    // Checks both headers against the entry, then opens a decoder or keeps the one that is open.
    // Only the stream's size decides that: a new output format alone changes decOut and decLayout,
    // and the decoder's reference pictures survive.
    Status prepareDecoder(const BitmapHeader& in, const BitmapHeader& out) {
        auto l = layoutOf(out);
        if (!l || !SameFourCCIgnoringCase(in.compression, entry->info.handler) || in.width != l->width ||
            std::abs(int64_t(in.height)) != l->height)
            return kBadFormat;
        const bool sameStream = dec && decIn.width == in.width && decIn.height == in.height;
        if (!sameStream) {
            closeDecoder();
            dec = avcodec_alloc_context3(entry->decoder);
            decFrame = av_frame_alloc();
            decPacket = av_packet_alloc();
            if (!dec || !decFrame || !decPacket) {
                closeDecoder();
                return kNoMemory;
            }
            dec->width = in.width;
            dec->height = l->height;
            dec->codec_tag = entry->info.handler;
            dec->thread_count = 1;
            dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
            if (avcodec_open2(dec, entry->decoder, nullptr) < 0) {
                closeDecoder();
                return kBadFormat;
            }
        }
        // Recorded only once the decoder is ready. After a refused format the old headers stay, so
        // the next frame with the refused one is checked again rather than taken as known.
        decIn = in;
        decOut = out;
        decLayout = *l;
        return kOk;
    }

    Status convertPicture(void* out) {
        const uint8_t* planes[3];
        int step[3];
        // planePointers deals in const pointers; the casts below only undo that, as out is the
        // caller's writable buffer.
        planePointers(decLayout, static_cast<const uint8_t*>(out), planes, step);
        // 4:2:0 to 5-5-5 (the viewers' 'RGB2'): the scaler's words by our own
        // converter, in half the scaler's time where its vector form runs.
        if (decLayout.kind == RawKind::Rgb555 && pixels::HasI420Rgb555VectorForm() &&
            decFrame->format == AV_PIX_FMT_YUV420P &&
            decFrame->width == decLayout.width && decFrame->height == decLayout.height &&
            pixels::I420ToRgb555Fits(decLayout.width, decLayout.height)) {
            const pixels::Planes420In in{decFrame->data[0],     decFrame->data[1],     decFrame->data[2],
                                         decFrame->linesize[0], decFrame->linesize[1], decFrame->linesize[2]};
            pixels::I420ToRgb555(in, decLayout.width, decLayout.height, const_cast<uint8_t*>(planes[0]), step[0]);
            return kOk;
        }
        // Returns the same context while sizes and formats match and otherwise replaces it, so a
        // changed output layout or decoded pixel format needs no handling elsewhere. A decoded
        // size that differs from the output is scaled to it.
        decSws = sws_getCachedContext(decSws, decFrame->width, decFrame->height,
                                      AVPixelFormat(decFrame->format), decLayout.width, decLayout.height,
                                      pixelFormatOf(decLayout.kind), SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!decSws) return kBadFormat;
        uint8_t* dst[4] = {const_cast<uint8_t*>(planes[0]), const_cast<uint8_t*>(planes[1]),
                           const_cast<uint8_t*>(planes[2]), nullptr};
        int dstStep[4] = {step[0], step[1], step[2], 0};
        sws_scale(decSws, decFrame->data, decFrame->linesize, 0, decFrame->height, dst, dstStep);
        return kOk;
    }
};

Compressor::Compressor(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
Compressor::~Compressor() = default;

// Only looks up the entry; no codec is opened until a format is queried or a run begins. The
// handler is matched without regard to letter case.
std::unique_ptr<Compressor> Compressor::open(uint32_t type, uint32_t handler, Mode mode) {
    if (type != kTypeVideo) return nullptr;
    for (const Entry& e : catalogue()) {
        if (!SameFourCCIgnoringCase(e.info.handler, handler)) continue;
        auto impl = std::make_unique<Impl>();
        impl->entry = &e;
        impl->mode = mode;
        return std::unique_ptr<Compressor>(new Compressor(std::move(impl)));
    }
    return nullptr;
}

const CompressorInfo& Compressor::info() const { return d->entry->info; }
Mode Compressor::mode() const { return d->mode; }

// Opens the encoder for real, so an unusable format is refused here, and a following compressBegin
// with the same layout finds it ready. A null out makes it a pure check.
Status Compressor::compressGetFormat(const BitmapHeader& in, BitmapHeader* out) {
    if (d->mode == Mode::Decompress) return kUnsupported;
    auto l = layoutOf(in);
    if (!l) return kBadFormat;
    if (const Status s = d->prepareEncoder(*l); s != kOk) return s;
    if (out) {
        *out = BitmapHeader{};
        out->size = sizeof(BitmapHeader);
        out->width = l->width;
        out->height = l->height;
        out->planes = 1;
        out->bitCount = 24;
        out->compression = d->entry->info.handler;
        // The same bound that begin stores as capacity and encode() enforces: 320 x 240 gives
        // 311296 bytes.
        out->sizeImage = frameBound(l->width, l->height);
        out->xPelsPerMeter = in.xPelsPerMeter;
        out->yPelsPerMeter = in.yPelsPerMeter;
    }
    return kOk;
}

Status Compressor::compressBegin(const BitmapHeader& in, const BitmapHeader& out) {
    return d->begin(in, out);
}

// Heights are compared without sign, so a top-down input header matches a bottom-up output header.
// encBegun is set last, because prepareEncoder may close the old encoder and clear it.
Status Compressor::Impl::begin(const BitmapHeader& in, const BitmapHeader& out) {
    if (mode != Mode::Compress) return kUnsupported;
    auto l = layoutOf(in);
    if (!l || !SameFourCCIgnoringCase(out.compression, entry->info.handler) || out.width != l->width ||
        std::abs(int64_t(out.height)) != l->height)
        return kBadFormat;
    if (const Status s = prepareEncoder(*l); s != kOk) return s;
    capacity = frameBound(l->width, l->height);
    forceKey = true;
    encBegun = true;
    return kOk;
}

Status Compressor::compressEnd() {
    d->encBegun = false;
    return kOk;
}

// The previous picture, frame number and size limit are ignored: the encoder keeps its own
// reference picture, and quality alone steers the size.
Status Compressor::compress(uint32_t flags, BitmapHeader& outHeader, void* out, const BitmapHeader& inHeader,
                            const void* in, uint32_t* indexFlags, int32_t /*frameNumber*/,
                            uint32_t /*frameSize*/, uint32_t quality, const BitmapHeader* /*prevHeader*/,
                            const void* /*prev*/) {
    if (!in || !out) return kBadParam;
    AVFrame* f = nullptr;
    RawLayout l;
    if (const Status s = d->nextPicture(outHeader, inHeader, &l, &f); s != kOk) return s;
    const uint8_t* src[3];
    int step[3];
    planePointers(l, static_cast<const uint8_t*>(in), src, step);
    d->convertInput(l, src, step, f);
    return d->encode(f, flags, outHeader, out, indexFlags, quality);
}

Status Compressor::compressPainted(uint32_t flags, BitmapHeader& outHeader, void* out,
                                   const BitmapHeader& inHeader, Painter paint, void* user,
                                   uint32_t* indexFlags, uint32_t quality) {
    if (!paint || !out) return kBadParam;
    AVFrame* f = nullptr;
    RawLayout l;
    if (const Status s = d->nextPicture(outHeader, inHeader, &l, &f); s != kOk) return s;
    // Refused before paint is called and before a timestamp is used, so the caller can turn to
    // compress() with the same frame.
    if ((l.kind != RawKind::I420 && l.kind != RawKind::Yv12) || d->encSws || f->format != AV_PIX_FMT_YUV420P)
        return kUnsupported;
    // The picture may still hold an earlier frame, so paint has to write every visible pixel of
    // all three planes.
    paint(user, f->data, f->linesize);
    return d->encode(f, flags, outHeader, out, indexFlags, quality);
}

Status Compressor::Impl::nextPicture(const BitmapHeader& outHeader, const BitmapHeader& inHeader,
                                     RawLayout* layout, AVFrame** f) {
    if (!encBegun) {
        if (const Status s = begin(inHeader, outHeader); s != kOk) return s;
    }
    // Once begun, the input layout is fixed; another one gives kBadFormat until compressEnd lets
    // the next call begin anew.
    auto l = layoutOf(inHeader);
    if (!l || l->kind != encLayout.kind || l->width != encLayout.width || l->height != encLayout.height)
        return kBadFormat;
    *layout = *l;
    *f = writableFrame();
    return *f ? kOk : kNoMemory;
}

Status Compressor::Impl::encode(AVFrame* f, uint32_t flags, BitmapHeader& outHeader, void* out,
                                uint32_t* indexFlags, uint32_t quality) {
    const bool key = forceKey || (flags & kCompressKeyFrame);
    f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->quality = lambdaOf(quality);
    f->pts = pts++;
    if (avcodec_send_frame(enc, f) < 0) return kError;
    AVPacket* p = packet;
    // The catalogue excludes codecs with delay, so a packet is due at once and "try again" counts
    // as a failure here.
    if (avcodec_receive_packet(enc, p) < 0) return kError;
    Status result = kOk;
    // Checked before copying, since the caller's buffer is only promised to hold capacity bytes.
    // Neither the output header nor forceKey changes on this path.
    if (p->size < 0 || uint32_t(p->size) > capacity) {
        result = kBadSize;
    } else {
        std::memcpy(out, p->data, size_t(p->size));
        outHeader.sizeImage = uint32_t(p->size);
        if (indexFlags) *indexFlags = (p->flags & AV_PKT_FLAG_KEY) ? kIndexKeyFrame : 0;
        forceKey = false;
    }
    av_packet_unref(p);
    return result;
}

Status Compressor::decompressQuery(const BitmapHeader& in, const BitmapHeader* out) {
    if (d->mode == Mode::Compress) return kUnsupported;
    // INT32_MIN is ruled out here because std::abs of it below would overflow. Unlike
    // compressGetFormat, this query opens no codec.
    if (!SameFourCCIgnoringCase(in.compression, d->entry->info.handler) || in.width <= 0 || in.height == 0 ||
        in.height == INT32_MIN)
        return kBadFormat;
    if (out) {
        auto l = layoutOf(*out);
        if (!l || l->width != in.width || l->height != std::abs(in.height)) return kBadFormat;
    }
    return kOk;
}

Status Compressor::decompressBegin(const BitmapHeader& in, const BitmapHeader& out) {
    if (d->mode != Mode::Decompress) return kUnsupported;
    if (const Status s = d->prepareDecoder(in, out); s != kOk) return s;
    // A kept decoder still holds pictures of the previous run; flushing drops them, so the new run
    // has to start from its own key frame.
    avcodec_flush_buffers(d->dec);
    d->havePicture = false;
    d->decBegun = true;
    return kOk;
}

Status Compressor::decompressEnd() {
    d->decBegun = false;
    return kOk;
}

Status Compressor::decompress(uint32_t flags, const BitmapHeader& inHeader, const void* in,
                              const BitmapHeader& outHeader, void* out) {
    if (!out) return kBadParam;
    if (!d->decBegun) {
        if (const Status s = decompressBegin(inHeader, outHeader); s != kOk) return s;
    } else if (std::memcmp(&outHeader, &d->decOut, sizeof outHeader) != 0 ||
               inHeader.width != d->decIn.width || inHeader.height != d->decIn.height) {
        // Another picture format mid-run: the decoder state carries over when
        // the stream size is the same.
        if (const Status s = d->prepareDecoder(inHeader, outHeader); s != kOk) return s;
    }
    const bool hurry = flags & kDecompressHurryUp;
    const size_t size = inHeader.sizeImage;
    // Repeats the last picture in the current output format. With hurry-up, or before anything has
    // been decoded, it succeeds and leaves out untouched.
    if ((flags & kDecompressNullFrame) || size == 0) {
        if (d->havePicture && !hurry) return d->convertPicture(out);
        return kOk;
    }
    if (!in) return kBadParam;
    // The 64 MiB limit also keeps the size within the int that the packet takes below.
    if (size > kMaxPacket) return kBadSize;
    // The decoder reads a little past the end of its input.
    const size_t padded = size + AV_INPUT_BUFFER_PADDING_SIZE;
    // The buffer is reused only if it is large enough and the decoder has dropped its reference;
    // writing while it is shared would change data still in use. A 1000-byte frame gets the 64 KiB
    // minimum, so somewhat larger ones later fit as well.
    if (!d->input || size_t(d->input->size) < padded || !av_buffer_is_writable(d->input)) {
        av_buffer_unref(&d->input);
        d->input = av_buffer_alloc(std::max<size_t>(padded, kInputBytes));
        if (!d->input) return kNoMemory;
    }
    std::memcpy(d->input->data, in, size);
    std::memset(d->input->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    AVPacket* pkt = d->decPacket;
    pkt->buf = d->input;  // lent: the packet gives it back below
    pkt->data = d->input->data;
    pkt->size = int(size);
    pkt->flags = (flags & kDecompressNotKeyFrame) ? 0 : AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(d->dec, pkt);
    // Cleared before the result is looked at, so the packet never releases a reference that
    // belongs to input, even when sending fails. The decoder has taken its own reference if it
    // needs one.
    pkt->buf = nullptr;
    pkt->data = nullptr;
    pkt->size = 0;
    if (sent < 0) return kError;
    const int r = avcodec_receive_frame(d->dec, d->decFrame);
    // The packet was accepted but gave no picture yet; this counts as success and out is not
    // written.
    if (r == AVERROR(EAGAIN)) return kOk;
    if (r < 0) return kError;
    // Set before the hurry-up return, so a frame decoded without output can still be shown by a
    // later null frame.
    d->havePicture = true;
    if (hurry) return kOk;
    return d->convertPicture(out);
}

}  // namespace platform::vfw
