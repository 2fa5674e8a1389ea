/*
 * Encodes and decodes MJPG frames for raw DIB pictures through a TurboJPEG library opened at run
 * time. RegisterJpegCodec loads the library into a table of function pointers and hands it to a
 * CJpegCodec, whose instances share it and so must be destroyed before the codec goes. SetParam
 * stores format, size and quality in a JpegInstance, and EncodeFrame and DecodeFrame derive the
 * picture layout from those settings and pick a route by raw kind. Both resize scratch buffers
 * kept in the instance, so calls on one instance must not overlap.
 */
#include "codec/jpeg_codec.h"

#include <climits>

#include <dlfcn.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>

#include "platform/vfw/raw_format.h"

namespace vfw = platform::vfw;

// The library's functions, bound by name.
struct TurboJpegApi {
    void* module = nullptr;
    decltype(&tjInitCompress) initCompress = nullptr;
    decltype(&tjInitDecompress) initDecompress = nullptr;
    decltype(&tjDestroy) destroy = nullptr;
    decltype(&tjCompress2) compress = nullptr;
    decltype(&tjCompressFromYUVPlanes) compressFromPlanes = nullptr;
    decltype(&tjDecompressHeader3) decompressHeader = nullptr;
    decltype(&tjDecompress2) decompress = nullptr;
    decltype(&tjDecompressToYUVPlanes) decompressToPlanes = nullptr;
    decltype(&tjBufSize) bufSize = nullptr;
    decltype(&tjPlaneWidth) planeWidth = nullptr;
    decltype(&tjPlaneHeight) planeHeight = nullptr;
    decltype(&tjAlloc) alloc = nullptr;
    decltype(&tjFree) free = nullptr;
    decltype(&tjGetErrorStr2) errorStr = nullptr;
    std::string version;

    // Closing the module leaves the pointers above dangling, so handles and buffers obtained
    // through them have to be given back first.
    ~TurboJpegApi() {
        if (module) dlclose(module);
    }

    static std::unique_ptr<TurboJpegApi> load(const char* library) {
        // RTLD_NOW resolves the library's own references here, so a library that cannot run fails
        // at load instead of in the middle of a frame. RTLD_LOCAL keeps its symbols out of the
        // lookup of libraries loaded later.
        void* m = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (!m) return nullptr;
        auto api = std::make_unique<TurboJpegApi>();
        // Stored before binding, so the early return for an absent function closes the library
        // through the destructor.
        api->module = m;
        bool ok = true;
        // Casts the symbol to the type of the field it fills. Once one lookup gives null, ok stays
        // false whatever the later ones find.
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(m, name));
            ok = ok && fn;
        };
        bind(api->initCompress, "tjInitCompress");
        bind(api->initDecompress, "tjInitDecompress");
        bind(api->destroy, "tjDestroy");
        bind(api->compress, "tjCompress2");
        bind(api->compressFromPlanes, "tjCompressFromYUVPlanes");
        bind(api->decompressHeader, "tjDecompressHeader3");
        bind(api->decompress, "tjDecompress2");
        bind(api->decompressToPlanes, "tjDecompressToYUVPlanes");
        bind(api->bufSize, "tjBufSize");
        bind(api->planeWidth, "tjPlaneWidth");
        bind(api->planeHeight, "tjPlaneHeight");
        bind(api->alloc, "tjAlloc");
        bind(api->free, "tjFree");
        bind(api->errorStr, "tjGetErrorStr2");
        // All or nothing: the codec calls these pointers without testing them for null.
        if (!ok) return nullptr;
        // The address of a bound function serves to find the file it came from.
        api->version = versionOf(reinterpret_cast<void*>(api->initCompress));
        return api;
    }

    // The version the loaded file carries in its name ("libturbojpeg.so.0.2.0").
    static std::string versionOf(void* symbol) {
        // dladdr gives the path under which the file was loaded, which may be a symbolic link such
        // as libturbojpeg.so.0 without the full version.
        Dl_info info{};
        if (!dladdr(symbol, &info) || !info.dli_fname) return {};
        std::error_code ec;
        // Follows links to the real file. The error_code form does not throw when the path cannot
        // be resolved, and the next line then falls back to the loaded name.
        const auto real = std::filesystem::canonical(info.dli_fname, ec);
        const std::string file = (ec ? std::filesystem::path(info.dli_fname) : real).filename();
        const auto at = file.find(".so.");
        // Skips the four characters of ".so.", so libturbojpeg.so.0.2.0 gives 0.2.0. A name that
        // ends in plain .so gives an empty version.
        return at == std::string::npos ? std::string() : file.substr(at + 4);
    }
};

namespace {

// Colour codes of the DIB and JPEG sides.
enum : int { kColorRgb = 1, kColorBgr = 2, kColorYCbCr = 3, kColorRgb555 = 7 };
// DIB subsampling: 0 none, 1 4:1:1 (YVU9), 2 4:2:2 (YUY2).
enum : int { kSubNone = 0, kSub411 = 1, kSub422 = 2 };

// The state behind one handle: CreateInstance makes it, SetParam fills in the picture settings,
// and both frame calls read them.
struct JpegInstance {
    int dibWidth = 0;
    int dibHeight = 0;  // negative: top-down
    int dibPadBytes = 0;
    int dibChannels = 3;
    int dibColor = kColorBgr;
    int dibSubsampling = kSubNone;
    int jpgWidth = 0;
    int jpgHeight = 0;
    int jpgChannels = 3;
    int jpgColor = kColorYCbCr;
    int jpgSubsampling = kSub422;
    // On the library's 1 to 100 scale, not that of CodecParams. SetParam and GetParam convert, so
    // this default reads back as 90.
    int jquality = 75;
    // The height as the caller gave it, while dibHeight holds it negated. GetParam and the layout
    // calculation use this one.
    int heightSet = 0;

    tjhandle compressor = nullptr;
    tjhandle decompressor = nullptr;
    // Scratch kept between frames: planes, converted pictures, and room for
    // the worst-case output when the caller's buffer is smaller than that.
    std::vector<uint8_t> planes;
    std::vector<uint8_t> picture;
    unsigned char* jpeg = nullptr;
    // Bytes available at jpeg, 0 when nothing is allocated. The two must change together, since
    // EncodeFrame decides from this value whether to allocate.
    unsigned long jpegRoom = 0;
};

// Gives 0 for an unknown code, which makes the image size computed from it 0 as well.
int bitsOfColor(int color) {
    switch (color) {
        case 1:
        case 2: return 24;
        case 3:
        case 6:
        case kColorRgb555: return 16;
        case 4: return 8;
        case 5: return 32;
        default: return 0;
    }
}

// Rows are rounded up to 4 bytes: 24-bit at width 5 is 15 bytes, padded to 16, so 240 rows take
// 3840. The sum runs in 64 bits, the sign of the height is dropped, a negative width counts as 0,
// and a total beyond 32 bits gives 0 instead of a wrapped value.
uint32_t dibImageSize(const JpegInstance& j) {
    const uint64_t bytes = uint64_t((bitsOfColor(j.dibColor) + 7) / 8);
    const uint64_t line = (bytes * uint64_t(std::max(j.dibWidth, 0)) + 3) & ~uint64_t(3);
    const uint64_t total = uint64_t(std::abs(int64_t(j.dibHeight))) * line;
    return total > UINT32_MAX ? 0 : uint32_t(total);
}

// Maps the stored colour back to a FourCC for GetParam. Both 24-bit orders report RGB3, and an
// unknown code gives 0.
uint32_t rawFormatOf(const JpegInstance& j) {
    switch (j.dibColor) {
        case kColorRgb:
        case kColorBgr: return vfw::kFourccRGB3;
        case kColorYCbCr: return vfw::kFourccYUY2;
        case kColorRgb555: return vfw::kFourccRGB2;
        default: return 0;
    }
}

// The picture the DIB settings describe; YVU9 input is read as what it is.
vfw::RawKind rawKindOf(const JpegInstance& j) {
    // YVU9 and YUY2 share one colour code, so only dibSubsampling tells them apart.
    switch (j.dibColor) {
        case kColorRgb:
        case kColorBgr: return vfw::RawKind::Bgr24;
        case kColorRgb555: return vfw::RawKind::Rgb555;
        case kColorYCbCr: return j.dibSubsampling == kSub411 ? vfw::RawKind::Yvu9 : vfw::RawKind::Yuy2;
        default: return vfw::RawKind::None;
    }
}

// SetParam stores the mapped quality unchecked, so the range is enforced here: a caller's 300
// becomes 180 there and 100 here.
int clampQuality(int q) { return std::clamp(q, 1, 100); }

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255,
// 16 gives 132, and 0 stays 0. A plain shift would stop at 248.
uint8_t expand5(unsigned v) { return uint8_t((v << 3) | (v >> 2)); }

// One row of YUY2 to and from its 4:2:2 planes; kept free of aliasing so
// that the compiler can vectorise them.
void splitYuy2Row(const uint8_t* __restrict s, uint8_t* __restrict y, uint8_t* __restrict u,
                  uint8_t* __restrict v, int pairs) {
    // Four bytes hold two pixels as Y, U, Y, V, the pair sharing its chroma, so pairs is half the
    // width. The __restrict promise means that source and planes must not overlap.
    for (int x = 0; x < pairs; ++x) {
        y[2 * x] = s[4 * x];
        u[x] = s[4 * x + 1];
        y[2 * x + 1] = s[4 * x + 2];
        v[x] = s[4 * x + 3];
    }
}

void joinYuy2Row(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
                 uint8_t* __restrict d, int pairs) {
    // The inverse of splitYuy2Row, with the same rule that planes and destination must not
    // overlap.
    for (int x = 0; x < pairs; ++x) {
        d[4 * x] = y[2 * x];
        d[4 * x + 1] = u[x];
        d[4 * x + 2] = y[2 * x + 1];
        d[4 * x + 3] = v[x];
    }
}

}  // namespace

CJpegCodec::CJpegCodec(std::unique_ptr<TurboJpegApi> api) : api_(std::move(api)) {
    // Built once; the text stays put for as long as the codec lives.
    name_ = "TurboJPEG " + api_->version;
    // Caps the name at 67 characters, however long the version part of the file name is.
    if (name_.size() > 67) name_.resize(67);
}

// Defined here because the header only declares TurboJpegApi, and unique_ptr needs the complete
// type to delete it.
CJpegCodec::~CJpegCodec() = default;

const char* CJpegCodec::GetName() { return name_.c_str(); }
uint32_t CJpegCodec::GetFourCC() { return vfw::kFourccMJPG; }

uint16_t CJpegCodec::GetPixelFormats(uint32_t* list, uint16_t capacity) {
    // SetParam also accepts YVU9 and RGB2, which are not offered in this list.
    static constexpr uint32_t kFormats[] = {vfw::kFourccRGB3, vfw::kFourccYUY2};
    return CopyPixelFormats(kFormats, 2, list, capacity);
}

int CJpegCodec::CreateInstance(void** instance, int mode) {
    auto* j = new (std::nothrow) JpegInstance;
    if (!j) return PIQ_NO_MEMORY;
    // Any mode other than encode gets a decompressor. The handle for the other direction is made
    // by the first frame call that needs it.
    if (mode == PIQ_MODE_ENCODE)
        j->compressor = api_->initCompress();
    else
        j->decompressor = api_->initDecompress();
    // The library returns null when it cannot set up a handle. *instance is then left unwritten.
    if (!j->compressor && !j->decompressor) {
        delete j;
        return PIQ_FAILED;
    }
    *instance = j;
    return PIQ_OK;
}

int CJpegCodec::DestroyInstance(void* instance) {
    auto* j = static_cast<JpegInstance*>(instance);
    int refused = 0;
    if (j->compressor) refused |= api_->destroy(j->compressor);
    if (j->decompressor) refused |= api_->destroy(j->decompressor);
    if (refused) return PIQ_BAD_HANDLE;
    // This memory came from the library's own allocator, so it must go back through the matching
    // free.
    if (j->jpeg) api_->free(j->jpeg);
    delete j;
    return PIQ_OK;
}

int CJpegCodec::SetParam(CodecParams* p, void* instance) {
    JpegInstance& j = *static_cast<JpegInstance*>(instance);
    // The height is negated below: INT_MIN has no negation.
    if (p->height == INT_MIN) return PIQ_FAILED;
    // An unlisted FourCC keeps the colour and subsampling set before, and the sizes computed below
    // follow those.
    switch (p->rawFormat) {
        case vfw::kFourccYUY2:
            j.dibColor = kColorYCbCr;
            j.dibSubsampling = kSub422;
            break;
        case vfw::kFourccRGB3:
            j.dibColor = kColorBgr;
            j.dibSubsampling = kSubNone;
            break;
        case vfw::kFourccYVU9:
            j.dibColor = kColorYCbCr;
            j.dibSubsampling = kSub411;
            break;
        case vfw::kFourccRGB2:
            j.dibColor = kColorRgb555;
            j.dibSubsampling = kSubNone;
            break;
        default: break;
    }
    j.dibChannels = 3;
    j.jpgChannels = 3;
    j.jpgColor = kColorYCbCr;
    j.jpgSubsampling = kSub422;

    const int bytes = (bitsOfColor(j.dibColor) + 7) / 8;
    j.dibWidth = p->width;
    j.dibHeight = -p->height;
    j.heightSet = p->height;
    const int64_t line = int64_t(bytes) * p->width;
    j.dibPadBytes = int(((line + 3) & ~int64_t(3)) - line);
    j.jpgWidth = p->width;
    j.jpgHeight = p->height;

    p->bitsPerPixel = BitsPerPixelOfFourCC(p->rawFormat);
    // The compressed size reported is that of the raw picture. It can be below the encoder's worst
    // case, which is why EncodeFrame has a staging buffer.
    p->compressedSize = p->rawSize = dibImageSize(j);
    // Maps 0..100 onto 30..80, so 80 becomes 70. Without the flag the former quality stays.
    if (p->flags & PIQ_PARAM_QUALITY) j.jquality = p->quality / 2 + 30;
    return PIQ_OK;
}

int CJpegCodec::GetParam(CodecParams* p, void* instance) {
    const JpegInstance& j = *static_cast<JpegInstance*>(instance);
    p->name = GetName();
    p->rawFormat = rawFormatOf(j);
    p->width = j.dibWidth;
    p->height = j.heightSet;
    p->bitsPerPixel = BitsPerPixelOfFourCC(p->rawFormat);
    p->compressedSize = p->rawSize = dibImageSize(j);
    p->flags = (p->flags & ~0x1Eu) | PIQ_PARAM_QUALITY;
    // Undoes SetParam's mapping: 70 gives 80. The halving there drops a remainder, so an odd 75 is
    // stored as 67 and reads back as 74.
    p->quality = j.jquality * 2 - 60;
    return PIQ_OK;
}

int CJpegCodec::EncodeFrame(void* instance, const void* raw, void* out, int* size, int* flags) {
    JpegInstance& j = *static_cast<JpegInstance*>(instance);
    // size carries the output capacity in and the frame length out. It is read before being
    // cleared, so every failure below reports 0 bytes.
    const int capacity = *size;
    *size = 0;
    *flags = 0;
    const auto layout = vfw::rawLayout(rawKindOf(j), j.dibWidth, j.heightSet);
    if (!raw || !out || capacity <= 0 || !layout) return PIQ_FAILED;
    if (!j.compressor) j.compressor = api_->initCompress();
    if (!j.compressor) return PIQ_FAILED;

    const int w = layout->width, h = layout->height;
    const int quality = clampQuality(j.jquality);
    const auto* src = static_cast<const uint8_t*>(raw);
    // Straight into the caller's buffer when it can take the worst case;
    // otherwise into our own worst-case buffer and copied only when it fits.
    // The library never grows either buffer.
    const unsigned long worst = api_->bufSize(w, h, TJSAMP_422);
    // tjBufSize signals an error as -1 cast to unsigned long, which would otherwise look like an
    // enormous size.
    if (worst == (unsigned long)-1) return PIQ_FAILED;
    // TJFLAG_NOREALLOC requires a buffer of at least the tjBufSize result, so a smaller caller
    // buffer cannot be handed to the library even if the frame would fit.
    const bool direct = uint64_t(capacity) >= worst;
    if (!direct && j.jpegRoom < worst) {
        if (j.jpeg) api_->free(j.jpeg);
        // Cleared before allocating, so a failed allocation leaves a null pointer with no room and
        // the next frame tries again.
        j.jpegRoom = 0;
        // tjAlloc takes an int, so a larger worst case is treated as a failed allocation.
        j.jpeg = worst <= unsigned(INT32_MAX) ? api_->alloc(int(worst)) : nullptr;
        if (!j.jpeg) return PIQ_FAILED;
        j.jpegRoom = worst;
    }
    unsigned char* dst = direct ? static_cast<unsigned char*>(out) : j.jpeg;
    // Passed by address: on success the library replaces it with the number of bytes written.
    unsigned long dstSize = direct ? (unsigned long)capacity : j.jpegRoom;
    const int noRealloc = TJFLAG_NOREALLOC;

    // Starts as a failure, so a kind without a case below ends in PIQ_FAILED.
    int rc = -1;
    switch (layout->kind) {
        case vfw::RawKind::Yuy2:
        case vfw::RawKind::Yvu9: {
            // 4:2:2 planes straight from the picture's own samples: no colour round trip.
            const size_t cw = size_t(w / 2);
            // One block holds Y, then U, then V without row padding. At 320x240, cw is 160, U
            // starts at 76800, V at 115200, and the total is 153600.
            j.planes.resize(size_t(w) * h + 2 * cw * h);
            uint8_t* py = j.planes.data();
            uint8_t* pu = py + size_t(w) * h;
            uint8_t* pv = pu + cw * h;
            if (layout->kind == vfw::RawKind::Yuy2) {
                for (int y = 0; y < h; ++y)
                    splitYuy2Row(src + size_t(y) * layout->stride[0], py + size_t(y) * w, pu + size_t(y) * cw,
                                 pv + size_t(y) * cw, int(cw));
            } else {
                std::memcpy(py, src, size_t(w) * h);
                // Offsets go by component, 1 for U and 2 for V, although YVU9 stores V first.
                const uint8_t* sv = src + layout->offset[2];
                const uint8_t* su = src + layout->offset[1];
                const int qw = w / 4;
                for (int y = 0; y < h; ++y)
                    for (size_t x = 0; x < cw; ++x) {
                        // A YVU9 sample covers 4x4 pixels and a 4:2:2 sample 2x1, so samples
                        // repeat twice across and four times down: row 6, column 5 reads source
                        // row 1, column 2.
                        pu[size_t(y) * cw + x] = su[size_t(y / 4) * qw + x / 2];
                        pv[size_t(y) * cw + x] = sv[size_t(y / 4) * qw + x / 2];
                    }
            }
            const unsigned char* planes[3] = {py, pu, pv};
            const int strides[3] = {w, int(cw), int(cw)};
            rc = api_->compressFromPlanes(j.compressor, planes, w, strides, h, TJSAMP_422, &dst, &dstSize,
                                          quality, noRealloc);
            break;
        }
        case vfw::RawKind::Bgr24:
            // RGB3 rows are stored bottom-up, and TJFLAG_BOTTOMUP makes the library read them so,
            // without a flipped copy.
            rc = api_->compress(j.compressor, src, w, layout->stride[0], h, TJPF_BGR, &dst, &dstSize,
                                TJSAMP_422, quality, noRealloc | TJFLAG_BOTTOMUP);
            break;
        case vfw::RawKind::Rgb555: {
            j.picture.resize(size_t(w) * 3 * h);
            for (int y = 0; y < h; ++y) {
                // Flips the picture while expanding it: output row 0 comes from the last stored
                // row. The compress call below therefore has no bottom-up flag.
                const uint8_t* s = src + size_t(h - 1 - y) * layout->stride[0];
                uint8_t* d = j.picture.data() + size_t(y) * w * 3;
                for (int x = 0; x < w; ++x) {
                    // The low byte comes first, with blue in bits 0-4, green in 5-9 and red in
                    // 10-14. 0x7C00 becomes the B, G, R bytes 0, 0, 255, and bit 15 is ignored.
                    const unsigned v = unsigned(s[2 * x]) | unsigned(s[2 * x + 1]) << 8;
                    d[3 * x] = expand5(v & 31);
                    d[3 * x + 1] = expand5((v >> 5) & 31);
                    d[3 * x + 2] = expand5((v >> 10) & 31);
                }
            }
            rc = api_->compress(j.compressor, j.picture.data(), w, w * 3, h, TJPF_BGR, &dst, &dstSize,
                                TJSAMP_422, quality, noRealloc);
            break;
        }
        default: break;
    }
    if (rc != 0) {
        (void)api_->errorStr(j.compressor);
        return PIQ_FAILED;
    }
    // Can only happen with the staging buffer, as the frame's real length is known only after
    // compression.
    if (dstSize > (unsigned long)capacity) return PIQ_FAILED;
    if (!direct) std::memcpy(out, dst, dstSize);
    *size = int(dstSize);
    *flags = 1;
    return PIQ_OK;
}

int CJpegCodec::DecodeFrame(void* instance, void* raw, const void* in, int* size, int* /*flags*/) {
    JpegInstance& j = *static_cast<JpegInstance*>(instance);
    // size brings in the compressed length and returns the raw picture's byte count, set only
    // after a complete decode.
    const int inSize = *size;
    *size = 0;
    const auto layout = vfw::rawLayout(rawKindOf(j), j.dibWidth, j.heightSet);
    if (!raw || !in || inSize <= 0 || !layout) return PIQ_FAILED;
    if (!j.decompressor) j.decompressor = api_->initDecompress();
    if (!j.decompressor) return PIQ_FAILED;

    const auto* jpeg = static_cast<const unsigned char*>(in);
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (api_->decompressHeader(j.decompressor, jpeg, (unsigned long)inSize, &w, &h, &subsamp, &colorspace) !=
        0)
        return PIQ_FAILED;
    // The caller's buffer is sized for the set picture: nothing else goes in.
    if (w != layout->width || h != layout->height) return PIQ_FAILED;
    auto* dst = static_cast<uint8_t*>(raw);

    switch (layout->kind) {
        case vfw::RawKind::Yuy2:
        case vfw::RawKind::Yvu9: {
            // A grey stream has no chroma planes, so their sizes become 0 and their pointers null.
            const bool gray = subsamp == TJSAMP_GRAY;
            const int cw = gray ? 0 : api_->planeWidth(1, w, subsamp);
            const int ch = gray ? 0 : api_->planeHeight(1, h, subsamp);
            // The library reports an error as -1, which must be caught before it enters the size
            // calculation.
            if (cw < 0 || ch < 0) return PIQ_FAILED;
            j.planes.resize(size_t(w) * h + 2 * size_t(cw) * ch);
            uint8_t* py = j.planes.data();
            uint8_t* pu = py + size_t(w) * h;
            uint8_t* pv = pu + size_t(cw) * ch;
            unsigned char* planes[3] = {py, gray ? nullptr : pu, gray ? nullptr : pv};
            int strides[3] = {w, cw, cw};
            if (api_->decompressToPlanes(j.decompressor, jpeg, (unsigned long)inSize, planes, w, strides, h,
                                         0) != 0)
                return PIQ_FAILED;
            // Chroma sample for a picture position, whatever the stream's subsampling.
            auto chroma = [&](const uint8_t* plane, int x, int y) -> uint8_t {
                // 128 is zero chroma, so grey streams stay grey in YUY2 and YVU9.
                if (gray) return 128;
                // Scales the position to the plane and takes the nearest sample at or before it.
                // In a 320x240 4:2:0 stream the planes are 160x120, so x 100, y 51 reads row 25,
                // column 50.
                return plane[size_t(y * ch / h) * cw + size_t(x) * cw / w];
            };
            // Here the planes already have one chroma pair per two pixels and can be interleaved
            // directly. An odd width rounds the plane up, 5 giving 3 instead of 2, and takes the
            // general route.
            if (layout->kind == vfw::RawKind::Yuy2 && subsamp == TJSAMP_422 && cw == w / 2) {
                for (int y = 0; y < h; ++y)
                    joinYuy2Row(py + size_t(y) * w, pu + size_t(y) * cw, pv + size_t(y) * cw,
                                dst + size_t(y) * layout->stride[0], cw);
            } else if (layout->kind == vfw::RawKind::Yuy2) {
                for (int y = 0; y < h; ++y) {
                    uint8_t* d = dst + size_t(y) * layout->stride[0];
                    const uint8_t* ry = py + size_t(y) * w;
                    for (int x = 0; x < w / 2; ++x) {
                        d[4 * x] = ry[2 * x];
                        d[4 * x + 1] = chroma(pu, 2 * x, y);
                        d[4 * x + 2] = ry[2 * x + 1];
                        d[4 * x + 3] = chroma(pv, 2 * x, y);
                    }
                }
            } else {
                std::memcpy(dst, py, size_t(w) * h);
                uint8_t* dv = dst + layout->offset[2];
                uint8_t* du = dst + layout->offset[1];
                const int qw = w / 4, qh = h / 4;
                for (int y = 0; y < qh; ++y)
                    for (int x = 0; x < qw; ++x) {
                        // Takes the chroma at the top left pixel of each 4x4 block, without
                        // averaging.
                        du[size_t(y) * qw + x] = chroma(pu, 4 * x, 4 * y);
                        dv[size_t(y) * qw + x] = chroma(pv, 4 * x, 4 * y);
                    }
            }
            break;
        }
        case vfw::RawKind::Bgr24:
            if (api_->decompress(j.decompressor, jpeg, (unsigned long)inSize, dst, w, layout->stride[0], h,
                                 TJPF_BGR, TJFLAG_BOTTOMUP) != 0)
                return PIQ_FAILED;
            break;
        case vfw::RawKind::Rgb555: {
            // Decoded top-down as 24-bit into scratch first; the loop then packs each row and
            // writes it from the bottom up.
            j.picture.resize(size_t(w) * 3 * h);
            if (api_->decompress(j.decompressor, jpeg, (unsigned long)inSize, j.picture.data(), w, w * 3, h,
                                 TJPF_BGR, 0) != 0)
                return PIQ_FAILED;
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = j.picture.data() + size_t(y) * w * 3;
                uint8_t* d = dst + size_t(h - 1 - y) * layout->stride[0];
                for (int x = 0; x < w; ++x) {
                    // Keeps the top five bits of each component: B 255, G 0, R 128 gives 31 | 16
                    // << 10 = 0x401F, stored as 1F 40.
                    const unsigned v = unsigned(s[3 * x] >> 3) | unsigned(s[3 * x + 1] >> 3) << 5 |
                                       unsigned(s[3 * x + 2] >> 3) << 10;
                    d[2 * x] = uint8_t(v);
                    d[2 * x + 1] = uint8_t(v >> 8);
                }
            }
            break;
        }
        default: return PIQ_FAILED;
    }
    *size = int(layout->bytes);
    return PIQ_OK;
}

int RegisterJpegCodec(std::vector<std::unique_ptr<CCodec>>& codecs, const char* library) {
    auto api = TurboJpegApi::load(library);
    if (!api) return 0;
    // The codec takes over the table, and the library stays loaded until that codec is destroyed.
    codecs.push_back(std::make_unique<CJpegCodec>(std::move(api)));
    return 1;
}
