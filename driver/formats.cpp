/*
 * Holds the format ranges the streams advertise and answers whether a client's format fits them.
 * One table object is built on first use, and FormatTables picks a set of range lists from it by
 * bob mode and video standard. CheckFormat finds the range by type through MatchRange; for video
 * it then lets ReadVideoFormat test sizes and depth, and for VBI it compares lines and samples
 * with the standard. ReadVideoFormat also yields the record from which the capture registers are
 * programmed. DataIntersection goes the other way and writes a complete format for a range that
 * both sides share.
 */
#include "driver/formats.h"

#include <cstdlib>
#include <cstring>

#include "driver/risc.h"

namespace sentrel {

using kernel::Guid;

namespace guids {

// Video subtypes named by a four-character code share all but their first field with the major
// video type, so replacing d1 is enough.
Guid SubtypeFromFourCC(uint32_t fcc) {
    Guid g = kMajorVideo;
    g.d1 = fcc;
    return g;
}
}  // namespace guids

namespace {

constexpr uint32_t kStdNtscSet = 0x203, kStdPalSet = 0xFF5F0;

// One row per pixel format. The sizes are those of the default pictures: 320 by 240 at 16 bits is
// 153600 bytes and 352 by 288 is 202752. The table constructor picks YUY2 by its index 2, so the
// order of the rows matters.
struct Entry {
    uint32_t fcc;  // 0 for RGB
    int bits;
    int granX, granY;
    bool rgb555;
    uint32_t sizeNtsc, sizePal;
    int32_t minBpsNtsc, minBpsPal, maxBps;
};
// RGB555, RGB24, YUY2, YVU9, I420
const Entry kEntries[5] = {
    {0, 16, 1, 1, true, 153600, 202752, 288000, 614400, 20736000},
    {0, 24, 2, 2, false, 230400, 304128, 432000, 921600, 31104000},
    {kFccYUY2, 16, 4, 2, false, 153600, 202752, 288000, 614400, 20736000},
    {kFccYVU9, 9, 16, 4, false, 86400, 114048, 162000, 345600, 11664000},
    {kFccI420, 12, 8, 2, false, 115200, 152064, 216000, 460800, 15552000},
};

// Fills the limits that ReadVideoFormat later tests a client's size against. The guid is set for
// the first header version; the field-rate range replaces it afterwards.
void FillCaps(StreamConfigCaps& c, const Entry& e, bool pal, bool fieldRate) {
    c.guid = guids::kSpecVideoInfo;
    c.videoStandard = pal ? kStdPalSet : kStdNtscSet;
    c.inputSize = {720, pal ? 576 : 480};
    c.minCroppingSize = {pal ? 128 : 80, pal ? 96 : 60};
    c.maxCroppingSize = c.inputSize;
    c.cropGranularityX = c.cropGranularityY = 1;
    c.cropAlignX = c.cropAlignY = 1;
    c.minOutputSize = c.minCroppingSize;
    c.maxOutputSize = c.inputSize;
    c.outputGranularityX = e.granX;
    c.outputGranularityY = e.granY;
    // Intervals count units of 100 ns: 400000 is 40 ms, or 25 frames a second, and the field-rate
    // values are half a frame. The upper limit of 10000000 is one second.
    const int64_t interval = fieldRate ? (pal ? 200000 : 166666) : (pal ? 400000 : 333667);
    c.minFrameInterval = interval;
    c.maxFrameInterval = 10000000;
    c.minBitsPerSecond = pal ? e.minBpsPal : e.minBpsNtsc;
    c.maxBitsPerSecond = e.maxBps;
}

void FillHeader(kernel::DataFormatHeader& h, uint32_t size, uint32_t sample, const Guid& major, const Guid& sub,
                const Guid& specifier) {
    h.formatSize = size;
    h.sampleSize = sample;
    h.majorFormat = major;
    h.subFormat = sub;
    h.specifier = specifier;
}

void FillBmi(BitmapInfoHeader& b, const Entry& e, int w, int h, uint32_t size) {
    b.width = w;
    b.height = e.fcc ? h : h;  // top-down for YUV, positive (bottom-up) for RGB by default
    b.bitCount = uint16_t(e.bits);
    b.compression = e.fcc;
    b.sizeImage = size;
}

// The lists in sets point into the arrays of the same object. A copy would still point into the
// original, so the one instance is handed out by reference.
struct Tables {
    DataRangeVideo video[2][5];    // [pal][entry]
    DataRangeVideo2 fieldRate[2];  // YUY2 at field rate
    DataRangeVbi vbi[3];           // NTSC, PAL B, PAL I
    DataRangeAnalog analog;
    StreamFormats sets[2][3];  // [bob][vbi choice]

    Tables() {
        for (int pal = 0; pal < 2; ++pal) {
            const int w = pal ? 352 : 320, h = pal ? 288 : 240;
            for (int i = 0; i < 5; ++i) {
                const Entry& e = kEntries[i];
                DataRangeVideo& r = video[pal][i];
                const uint32_t size = pal ? e.sizePal : e.sizeNtsc;
                const Guid sub = e.fcc ? guids::SubtypeFromFourCC(e.fcc) : e.rgb555 ? guids::kSubRgb555 : guids::kSubRgb24;
                FillHeader(r.range, sizeof(DataRangeVideo), size, guids::kMajorVideo, sub, guids::kSpecVideoInfo);
                FillCaps(r.caps, e, pal, false);
                r.vih.avgTimePerFrame = pal ? 400000 : 333667;
                // Bits per second of the default picture: 153600 bytes * 8 * 30 frames is
                // 36864000.
                r.vih.bitRate = uint32_t(size * 8 * (pal ? 25 : 30));
                FillBmi(r.vih.bmi, e, w, h, size);
            }
            DataRangeVideo2& f = fieldRate[pal];
            const Entry& y = kEntries[2];
            const uint32_t size = pal ? y.sizePal : y.sizeNtsc;
            FillHeader(f.range, sizeof(DataRangeVideo2), size, guids::kMajorVideo, guids::SubtypeFromFourCC(y.fcc),
                       guids::kSpecVideoInfo2);
            FillCaps(f.caps, y, pal, true);
            // FillCaps has set the guid of the first header version, while this range carries the
            // second, so it is put right here.
            f.caps.guid = guids::kSpecVideoInfo2;
            f.vih.avgTimePerFrame = pal ? 200000 : 166666;
            f.vih.interlaceFlags = pal ? 0x87 : 0x83;
            f.vih.aspectX = 4;
            f.vih.aspectY = 3;
            FillBmi(f.vih.bmi, y, w, h, size);
        }
        struct V {
            uint32_t std, first, last, freq, samples, bytes;
        } vbis[3] = {{0x1, 10, 21, 28636363, 1600, 19200},
                     {0x10, 7, 24, 35468950, 2000, 36000},
                     {0x100, 7, 24, 35468950, 2000, 36000}};
        for (int i = 0; i < 3; ++i) {
            DataRangeVbi& r = vbi[i];
            FillHeader(r.range, sizeof(DataRangeVbi), vbis[i].bytes, guids::kMajorVbi, guids::kSubRaw8, guids::kSpecVbi);
            r.caps.guid = guids::kSpecVbi;
            r.caps.videoStandard = vbis[i].std;
            r.caps.minFrameInterval = r.caps.maxFrameInterval = 333667;
            r.caps.minBitsPerSecond = r.caps.maxBitsPerSecond = 9216000;
            r.vbi = {vbis[i].first, vbis[i].last, vbis[i].freq, 454, 900, 820, 5942, vbis[i].std, vbis[i].samples,
                     vbis[i].samples, vbis[i].bytes};
        }
        FillHeader(analog.range, sizeof(DataRangeAnalog), 1, guids::kMajorAnalog, guids::kSubAnalogNone,
                   guids::kSpecAnalog);
        analog.mask = 0xFFFFFFFF;
        for (int bob = 0; bob < 2; ++bob)
            for (int v = 0; v < 3; ++v) {
                // The six sets differ in two places: bob mode adds the field-rate ranges to the
                // preview list, and v selects the one VBI range. The capture and analog lists are
                // the same throughout.
                StreamFormats& s = sets[bob][v];
                for (int pal = 0; pal < 2; ++pal)
                    for (int i = 0; i < 5; ++i) s.capture.push_back(&video[pal][i].range);
                // Indexes into kEntries that put YUY2 first for preview. The order counts, because
                // searches through a list stop at the first range that fits.
                const int previewOrder[5] = {2, 0, 1, 3, 4};
                for (int pal = 0; pal < 2; ++pal)
                    for (int k : previewOrder) {
                        s.preview.push_back(&video[pal][k].range);
                        // The field-rate range follows the plain YUY2 range of the same standard.
                        // They differ in specifier, so MatchRange can tell them apart.
                        if (bob && k == 2) s.preview.push_back(&fieldRate[pal].range);
                    }
                s.vbi.push_back(&vbi[v].range);
                s.analog.push_back(&analog.range);
            }
    }
};

// Built at the first call, which the language makes happen once even with several threads. The
// ranges live until the program ends, so pointers to them may be kept.
const Tables& T() {
    static const Tables t;
    return t;
}

// Compares the three type guids and leaves sizes to the callers.
bool SameType(const kernel::DataFormatHeader* a, const kernel::DataFormatHeader* b) {
    return a->majorFormat == b->majorFormat && a->subFormat == b->subFormat && a->specifier == b->specifier;
}

}  // namespace

const StreamFormats& FormatTables(bool bobMode, uint32_t videoStandard) {
    // Bit 0x10 is tested before 0x100, and a standard with neither bit, 0 included, gets the first
    // VBI range. The result is an index into the second dimension of sets.
    const int v = (videoStandard & 0x10) ? 1 : (videoStandard & 0x100) ? 2 : 0;
    return T().sets[bobMode ? 1 : 0][v];
}

const kernel::DataFormatHeader* MatchRange(const std::vector<const kernel::DataFormatHeader*>& ranges,
                                           const kernel::DataFormatHeader* format) {
    // The size is checked before any guid is read, as a shorter block would not hold them.
    if (!format || format->formatSize < sizeof(kernel::DataFormatHeader)) return nullptr;
    for (auto* r : ranges)
        if (SameType(r, format)) return r;
    return nullptr;
}

// Gives the code that ConfigureCapture writes for both fields. UYVY has the same code as YUY2 and
// differs in the byte swap flag, which is cleared first so that the caller's old value cannot
// remain.
int ColorCodeOf(uint32_t c, int bits, bool* byteSwap) {
    if (byteSwap) *byteSwap = false;
    switch (c) {
    case kFccYUY2:
        return 4;
    case kFccUYVY:
        if (byteSwap) *byteSwap = true;
        return 4;
    case kFccY41P:
        return 5;
    case kFccY8:
        return 6;
    case kFcc422:
    case kFccYV12:
    case kFccI420:
        return 8;
    case kFcc411:
    case kFccYVU9:
        return 9;
    case kFccRaw:
        return 14;
    default:
        // Formats without a listed code are told apart by depth: 32 bits give 0, 24 give 1, 16
        // give 3, and any other depth gives 7.
        return bits == 32 ? 0 : bits == 24 ? 1 : bits == 16 ? 3 : 7;
    }
}

bool ReadVideoFormat(const kernel::DataFormatHeader* format, const kernel::DataFormatHeader* range, FormatRecord& out) {
    const bool v2 = format->specifier == guids::kSpecVideoInfo2;
    const size_t fixed = v2 ? sizeof(DataFormatVideo2) : sizeof(DataFormatVideo);
    // The block must hold the whole fixed part before the bitmap header and rectangles inside it
    // are looked at.
    if (format->formatSize < fixed) return false;
    const BitmapInfoHeader& b = v2 ? reinterpret_cast<const DataFormatVideo2*>(format)->vih.bmi
                                   : reinterpret_cast<const DataFormatVideo*>(format)->vih.bmi;
    const Rect& target = v2 ? reinterpret_cast<const DataFormatVideo2*>(format)->vih.target
                            : reinterpret_cast<const DataFormatVideo*>(format)->vih.target;
    // The bitmap header has 40 bytes and may be followed by up to 1024 more, as much as 256
    // palette entries of 4 bytes. Whatever it claims beyond 40 must lie inside formatSize too.
    if (b.size < 40 || b.size > 1064 || format->formatSize < fixed + (b.size - 40)) return false;
    const StreamConfigCaps& caps = v2 ? reinterpret_cast<const DataRangeVideo2*>(range)->caps
                                      : reinterpret_cast<const DataRangeVideo*>(range)->caps;
    const BitmapInfoHeader& rb = v2 ? reinterpret_cast<const DataRangeVideo2*>(range)->vih.bmi
                                    : reinterpret_cast<const DataRangeVideo*>(range)->vih.bmi;
    // The output size: the target rectangle when it is set, else the bitmap.
    int w = b.width, h = std::abs(b.height);
    if (!target.Empty()) {
        w = target.right - target.left;
        h = target.bottom - target.top;
    }
    if (b.bitCount != rb.bitCount) return false;
    if (w < caps.minOutputSize.cx || w > caps.maxOutputSize.cx || h < caps.minOutputSize.cy ||
        h > caps.maxOutputSize.cy)
        return false;
    // The steps come from the matched range. YVU9 asks for multiples of 16 by 4, so a width of 328
    // is refused and 336 passes.
    if (w % caps.outputGranularityX || h % caps.outputGranularityY) return false;
    // A target rectangle that covers part of the bitmap is refused: 320 by 240 inside a 640 by 480
    // bitmap does not pass.
    if (w != b.width || h != std::abs(b.height)) return false;  // the card scales whole pictures only
    // The record is first touched here, after the last test, so a refused format leaves the
    // caller's record as it was.
    out = {};
    out.width = w;
    // The sign of the bitmap height is kept, because it tells the row order; w and h themselves
    // were tested as plain sizes.
    out.height = b.height < 0 ? -h : h;
    out.bits = b.bitCount;
    out.compression = b.compression;
    out.vih2 = v2;
    if (v2) out.interlaceFlags = reinterpret_cast<const DataFormatVideo2*>(format)->vih.interlaceFlags;
    out.interval = v2 ? reinterpret_cast<const DataFormatVideo2*>(format)->vih.avgTimePerFrame
                      : reinterpret_cast<const DataFormatVideo*>(format)->vih.avgTimePerFrame;
    // Planar pictures are counted without row padding: I420 at 320 by 240 is 76800 * 12 / 8 =
    // 115200 bytes. Packed rows go through PackedStride instead.
    if (IsPlanarFourCC(b.compression))
        out.frameSize = uint32_t(w) * uint32_t(h) * uint32_t(b.bitCount) / 8;
    else
        out.frameSize = PackedStride(w, b.bitCount) * uint32_t(h);
    out.colorCode = ColorCodeOf(b.compression, b.bitCount, &out.byteSwap);
    return true;
}

bool CheckFormat(const std::vector<const kernel::DataFormatHeader*>& ranges, const kernel::DataFormatHeader* format,
                 uint32_t standard) {
    const kernel::DataFormatHeader* range = MatchRange(ranges, format);
    if (!range) return false;
    if (format->specifier == guids::kSpecVideoInfo || format->specifier == guids::kSpecVideoInfo2) {
        if (format->specifier == guids::kSpecVideoInfo2 && format->formatSize >= sizeof(DataFormatVideo2) &&
            reinterpret_cast<const DataFormatVideo2*>(format)->vih.bmi.compression == 3)
            return false;
        // The record is thrown away; only the verdict of the checks is wanted here.
        FormatRecord r;
        return ReadVideoFormat(format, range, r);
    }
    if (format->specifier == guids::kSpecVbi) {
        if (format->formatSize < sizeof(DataFormatVbi)) return false;
        const VbiInfoHeader& v = reinterpret_cast<const DataFormatVbi*>(format)->vbi;
        // The stream's current standard decides which lines and sample count are accepted: 10 to
        // 21 with 1600, or 7 to 24 with 2000. A standard in neither group is refused.
        if (standard & 0x7) return v.startLine == 10 && v.endLine == 21 && v.samplesPerLine == 1600;
        if (standard & 0x100FF0) return v.startLine == 7 && v.endLine == 24 && v.samplesPerLine == 2000;
        return false;
    }
    // An analog format needs no more than the matching type; other specifiers are refused.
    return format->specifier == guids::kSpecAnalog;
}

kernel::NTSTATUS DataIntersection(const std::vector<const kernel::DataFormatHeader*>& ranges,
                                  const kernel::DataIntersection& q, uint32_t standard, uint32_t* returned) {
    *returned = 0;
    const kernel::DataFormatHeader* caller = q.range;
    if (!caller) return kernel::STATUS_NO_MATCH;
    for (const kernel::DataFormatHeader* r : ranges) {
        // The caller passes a whole range here, not a format, so its total size has to agree as
        // well as its type.
        if (!SameType(r, caller) || r->formatSize != caller->formatSize) continue;
        const void* body = nullptr;
        uint32_t size = 0;
        if (r->specifier == guids::kSpecVideoInfo || r->specifier == guids::kSpecVideoInfo2) {
            const bool v2 = r->specifier == guids::kSpecVideoInfo2;
            // Fixed-size flags, description and allocation flags and the
            // configuration capabilities must be identical.
            const size_t flagsAt = sizeof(kernel::DataFormatHeader), flagsLen = 16 + sizeof(StreamConfigCaps);
            if (std::memcmp(reinterpret_cast<const uint8_t*>(r) + flagsAt,
                            reinterpret_cast<const uint8_t*>(caller) + flagsAt, flagsLen) != 0)
                continue;
            // The picture description is taken from the caller, not from the driver's range, so
            // the result keeps the size the client asked for.
            const uint8_t* vih = reinterpret_cast<const uint8_t*>(caller) + flagsAt + flagsLen;
            const size_t vihSize = v2 ? sizeof(VideoInfoHeader2) : sizeof(VideoInfoHeader);
            // The bitmap header is the last 40 bytes of either version of the video header, so one
            // expression finds it in both.
            const BitmapInfoHeader* bmi = reinterpret_cast<const BitmapInfoHeader*>(vih + vihSize - 40);
            if (bmi->size < 40 || bmi->size > 1064) continue;
            size = uint32_t(sizeof(kernel::DataFormatHeader) + vihSize + (bmi->size - 40));
            // A buffer of exactly four bytes asks for the size: the number is stored there and the
            // call succeeds without a format.
            if (q.size == 4 && q.buffer) {
                *static_cast<uint32_t*>(q.buffer) = size;
                *returned = 4;
                return kernel::STATUS_SUCCESS;
            }
            if (q.size < size || !q.buffer) return kernel::STATUS_BUFFER_TOO_SMALL;
            auto* out = static_cast<uint8_t*>(q.buffer);
            std::memcpy(out, r, sizeof(kernel::DataFormatHeader));
            std::memcpy(out + sizeof(kernel::DataFormatHeader), vih, size - sizeof(kernel::DataFormatHeader));
            auto* h = reinterpret_cast<kernel::DataFormatHeader*>(out);
            auto* ob = reinterpret_cast<BitmapInfoHeader*>(out + sizeof(kernel::DataFormatHeader) + vihSize - 40);
            // Rows are rounded up to whole 32-bit words: 320 pixels of 16 bits are 160 words or
            // 640 bytes, and 240 rows make 153600. This replaces the size the caller gave.
            const uint32_t image = uint32_t((ob->width * ob->bitCount + 31) / 32) * 4 * uint32_t(std::abs(ob->height));
            ob->sizeImage = image;
            h->formatSize = size;
            h->sampleSize = image;
            *returned = size;
            return kernel::STATUS_SUCCESS;
        }
        if (r->specifier == guids::kSpecVbi) {
            // Three standards have to agree: the range's, the caller's and the one in force. VBI
            // ranges share their type guids, so the standard is what separates them.
            if (reinterpret_cast<const DataRangeVbi*>(r)->caps.videoStandard !=
                reinterpret_cast<const DataRangeVbi*>(caller)->caps.videoStandard ||
                reinterpret_cast<const DataRangeVbi*>(r)->caps.videoStandard != standard)
                continue;
            body = &reinterpret_cast<const DataRangeVbi*>(r)->vbi;
            size = uint32_t(sizeof(DataFormatVbi));
        } else {
            body = reinterpret_cast<const uint8_t*>(r) + sizeof(kernel::DataFormatHeader);
            size = sizeof(DataRangeAnalog);
        }
        if (q.size == 4 && q.buffer) {
            *static_cast<uint32_t*>(q.buffer) = size;
            *returned = 4;
            return kernel::STATUS_SUCCESS;
        }
        if (q.size < size || !q.buffer) return kernel::STATUS_BUFFER_TOO_SMALL;
        auto* out = static_cast<uint8_t*>(q.buffer);
        std::memcpy(out, r, sizeof(kernel::DataFormatHeader));
        std::memcpy(out + sizeof(kernel::DataFormatHeader), body, size - sizeof(kernel::DataFormatHeader));
        // The copied header still carries the size of the range, while the block returned is a
        // format; its own size is put in.
        reinterpret_cast<kernel::DataFormatHeader*>(out)->formatSize = size;
        *returned = size;
        return kernel::STATUS_SUCCESS;
    }
    return kernel::STATUS_NO_MATCH;
}

}  // namespace sentrel
