/*
 * Adapts installed video compressors to the CCodec interface. Registration opens each compressor
 * in query mode and makes a codec from its info; stream state lives in the IcmInstance passed to
 * the calls, not in the codec. SetParam must come before any frame, as it opens the compressor and
 * builds the raw and compressed headers that the start, frame and end calls use. Without an open
 * compressor, start and end calls do nothing and still return PIQ_OK, while frame calls set the
 * size to 0 and fail.
 */
#include "codec/icm_codec.h"

#include <new>

using platform::vfw::BitmapHeader;
using platform::vfw::Compressor;
using platform::vfw::Mode;
namespace vfw = platform::vfw;

namespace {

// The compressor always runs at this quality; the record's quality is only kept.
constexpr uint32_t kCompressorQuality = 7500;

// State of one stream. The compressor stays null until SetParam opens it. The record is what
// GetParam copies out; its name points into the codec, so it must not be used after the codec is
// gone.
struct IcmInstance {
    bool encoder = false;
    BitmapHeader rawHeader{};
    BitmapHeader compressedHeader{};
    CodecParams record{};
    std::unique_ptr<Compressor> compressor;
    int32_t frameNumber = 0;
};

IcmInstance* asInstance(void* p) { return static_cast<IcmInstance*>(p); }

}  // namespace

BitmapHeader FillBitmapHeader(int32_t width, int32_t height, uint16_t bits, uint32_t fourcc) {
    BitmapHeader h{};
    h.size = sizeof(BitmapHeader);
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bitCount = bits;
    h.compression =
        (fourcc == vfw::kFourccRGB2 || fourcc == vfw::kFourccRGB3) ? vfw::kCompressionRgb : fourcc;
    // Bits to bytes: 320x240 at 12 bits gives 921600 >> 3 = 115200. Rows are not padded, and the
    // product is formed in 32 bits.
    h.sizeImage = (uint32_t(width) * uint32_t(height) * uint32_t(bits)) >> 3;
    h.xPelsPerMeter = 10000;
    h.yPelsPerMeter = 10000;
    return h;
}

CIcmCodec::CIcmCodec(const vfw::CompressorInfo& info) : info_(info) {
    name_ = info.description.substr(0, 255);
}

const char* CIcmCodec::GetName() { return name_.c_str(); }
uint32_t CIcmCodec::GetFourCC() { return info_.handler; }

int CIcmCodec::CreateInstance(void** instance, int mode) {
    auto* inst = new (std::nothrow) IcmInstance;
    if (!inst) return PIQ_NO_MEMORY;
    inst->encoder = mode == PIQ_MODE_ENCODE;
    inst->record.size = sizeof(CodecParams);
    inst->record.name = name_.c_str();
    *instance = inst;
    return PIQ_OK;
}

int CIcmCodec::DestroyInstance(void* instance) {
    delete asInstance(instance);
    return PIQ_OK;
}

int CIcmCodec::GetParam(CodecParams* p, void* instance) {
    *p = asInstance(instance)->record;
    return PIQ_OK;
}

int CIcmCodec::SetParam(CodecParams* p, void* instance) {
    IcmInstance& in = *asInstance(instance);
    // The old compressor is released before the new one is opened, so the instance never holds
    // two. If opening fails it has none, and the record keeps its former values.
    in.compressor.reset();
    in.compressor =
        Compressor::open(vfw::kTypeVideo, info_.handler, in.encoder ? Mode::Compress : Mode::Decompress);
    if (!in.compressor) return PIQ_FAILED;

    CodecParams& r = in.record;
    r.rawFormat = p->rawFormat;
    r.width = p->width;
    r.height = p->height;
    r.bitsPerPixel = BitsPerPixelOfFourCC(r.rawFormat);
    // Without the flag, the quality from an earlier call stays.
    if (p->flags & PIQ_PARAM_QUALITY) r.quality = p->quality;

    in.rawHeader = FillBitmapHeader(r.width, r.height, r.bitsPerPixel, r.rawFormat);
    in.compressedHeader = FillBitmapHeader(r.width, r.height, r.bitsPerPixel, info_.handler);
    // An encoder has the compressor fill in compressedHeader for this raw format; a decoder asks
    // whether it can turn that format into rawHeader.
    const vfw::Status s = in.encoder ? in.compressor->compressGetFormat(in.rawHeader, &in.compressedHeader)
                                     : in.compressor->decompressQuery(in.compressedHeader, &in.rawHeader);
    // Sizes are stored and copied back to p even when the format was refused, so only the return
    // value tells the two cases apart.
    r.compressedSize = in.compressedHeader.sizeImage;
    r.rawSize = in.rawHeader.sizeImage;
    r.flags = 0;
    *p = r;
    return s == vfw::kOk ? PIQ_OK : PIQ_BAD_FORMAT;
}

int CIcmCodec::EncodeStart(void* instance) {
    IcmInstance& in = *asInstance(instance);
    if (in.compressor) in.compressor->compressBegin(in.rawHeader, in.compressedHeader);
    return PIQ_OK;
}

int CIcmCodec::EncodeEnd(void* instance) {
    IcmInstance& in = *asInstance(instance);
    if (in.compressor) in.compressor->compressEnd();
    return PIQ_OK;
}

int CIcmCodec::DecodeStart(void* instance) {
    IcmInstance& in = *asInstance(instance);
    if (in.compressor) in.compressor->decompressBegin(in.compressedHeader, in.rawHeader);
    return PIQ_OK;
}

int CIcmCodec::DecodeEnd(void* instance) {
    IcmInstance& in = *asInstance(instance);
    if (in.compressor) in.compressor->decompressEnd();
    return PIQ_OK;
}

namespace {

// One frame through `compress(icFlags, &indexFlags)`; a key frame asked for
// ends and begins the compression first. `refused`: the result when the
// compressor does not take the call.
template <class Compress>
int encodeWith(IcmInstance& in, int* size, int* flags, int refused, Compress compress) {
    if (!in.compressor) {
        *size = 0;
        return PIQ_FAILED;
    }
    uint32_t icFlags = 0;
    if (*flags & PIQ_FRAME_KEY) {
        in.compressor->compressEnd();
        in.compressor->compressBegin(in.rawHeader, in.compressedHeader);
        icFlags = vfw::kCompressKeyFrame;
    }
    uint32_t indexFlags = 0;
    // The call is handed in.compressedHeader, whose sizeImage is read below as the frame's length,
    // so it has to leave the byte count there.
    const vfw::Status s = compress(icFlags, &indexFlags);
    if (s != vfw::kOk) {
        *size = 0;
        return s == vfw::kUnsupported ? refused : PIQ_FAILED;
    }
    *flags = (indexFlags & vfw::kIndexKeyFrame) ? 1 : 0;
    *size = int(in.compressedHeader.sizeImage);
    // Only frames that succeeded are counted, painted ones included; a key frame restart does not
    // reset the number.
    ++in.frameNumber;
    return PIQ_OK;
}

}  // namespace

int CIcmCodec::EncodeFrame(void* instance, const void* raw, void* out, int* size, int* flags) {
    IcmInstance& in = *asInstance(instance);
    return encodeWith(in, size, flags, PIQ_FAILED, [&](uint32_t icFlags, uint32_t* indexFlags) {
        return in.compressor->compress(icFlags, in.compressedHeader, out, in.rawHeader, raw, indexFlags,
                                       in.frameNumber, 0, kCompressorQuality, nullptr, nullptr);
    });
}

int CIcmCodec::EncodePainted(void* instance, PIQ_PaintPicture paint, void* user, void* out, int* size,
                             int* flags) {
    IcmInstance& in = *asInstance(instance);
    // An unsupported call gives PIQ_BAD_FORMAT, the same answer as CCodec's default, which sets it
    // apart from a frame that failed.
    return encodeWith(in, size, flags, PIQ_BAD_FORMAT, [&](uint32_t icFlags, uint32_t* indexFlags) {
        return in.compressor->compressPainted(icFlags, in.compressedHeader, out, in.rawHeader, paint, user,
                                              indexFlags, kCompressorQuality);
    });
}

int CIcmCodec::DecodeFrame(void* instance, void* raw, const void* in, int* size, int* flags) {
    IcmInstance& ins = *asInstance(instance);
    // A negative size is refused here because it would turn into a huge unsigned sizeImage below.
    if (!ins.compressor || *size < 0) {
        *size = 0;
        return PIQ_FAILED;
    }
    uint32_t dcFlags = 0;
    if (!(*flags & PIQ_FRAME_KEY)) dcFlags |= vfw::kDecompressNotKeyFrame;
    if (*flags & PIQ_FRAME_HURRY) dcFlags |= vfw::kDecompressHurryUp;
    // Size 0 marks a null frame; when the caller sets no flags, it carries the not-key flag as
    // well.
    if (*size == 0) dcFlags |= vfw::kDecompressNullFrame;
    // A copy, so the length of one frame does not change the header SetParam built.
    BitmapHeader compressed = ins.compressedHeader;
    compressed.sizeImage = uint32_t(*size);
    const vfw::Status s = ins.compressor->decompress(dcFlags, compressed, in, ins.rawHeader, raw);
    if (s != vfw::kOk) {
        *size = 0;
        return PIQ_FAILED;
    }
    *size = int(ins.rawHeader.sizeImage);
    return PIQ_OK;
}

uint16_t CIcmCodec::GetPixelFormats(uint32_t* list, uint16_t capacity) {
    static constexpr uint32_t kProbe[] = {vfw::kFourccRGB2, vfw::kFourccRGB3, vfw::kFourccYVU9,
                                          vfw::kFourccI420, vfw::kFourccYUY2, vfw::kFourccYV12};
    auto c = Compressor::open(vfw::kTypeVideo, info_.handler, Mode::Compress);
    if (!c || !list) return 0;
    uint16_t n = 0;
    // The capacity limits the probes tried, so list cannot overflow: with 2, only RGB2 and RGB3
    // are asked about.
    for (uint16_t i = 0; i < capacity && i < std::size(kProbe); ++i) {
        const BitmapHeader in = FillBitmapHeader(320, 240, BitsPerPixelOfFourCC(kProbe[i]), kProbe[i]);
        BitmapHeader out = FillBitmapHeader(320, 240, 0, 0);
        if (c->compressGetFormat(in, &out) == vfw::kOk) list[n++] = kProbe[i];
    }
    return n;
}

int RegisterIcmCodecs(std::vector<std::unique_ptr<CCodec>>& codecs) {
    int added = 0;
    vfw::CompressorInfo info;
    for (uint32_t i = 0; vfw::compressorInfo(vfw::kTypeVideo, i, info); ++i) {
        auto query = Compressor::open(vfw::kTypeVideo, info.handler, Mode::Query);
        if (!query) continue;
        // CIcmCodec keeps its own copy of this info, so it does not depend on query, which is
        // closed at the end of the pass.
        const vfw::CompressorInfo& full = query->info();
        if (full.description.empty()) continue;
        codecs.push_back(std::make_unique<CIcmCodec>(full));
        ++added;
    }
    return added;
}
