#include "shared/playback/frame_decoder.h"

#include <cstring>

using platform::MakeFourCC;

namespace {

constexpr uint32_t kMp42 = MakeFourCC("MP42");
constexpr uint32_t kMjpg = MakeFourCC("MJPG");
constexpr uint8_t kNoPictureMark[4] = {0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

CFrameDecoder::~CFrameDecoder() { Release(); }

void CFrameDecoder::Release() {
    held_ = false;
    Close(jpeg_);
    Close(mpeg_);
    jpegKind_ = 0;
    jpegWidth_ = mpegWidth_ = 0;
    cachedKey_ = 0;
    lastHandle_ = nullptr;
    lastEntry_ = -1;
}

void CFrameDecoder::Close(CodecHandle*& handle) {
    if (!handle) return;
    PIQ_DecodeEnd(handle);
    PIQ_ReleaseCodec(handle);
    handle = nullptr;
}

int CFrameDecoder::open(CodecHandle*& handle, uint32_t fourcc, uint32_t rawFourcc, int width) {
    Close(handle);
    lastHandle_ = nullptr;
    lastEntry_ = -1;
    if (width <= 0 || width > kMaxWidth) return 1;
    handle = PIQ_AcquireCodec4CC(fourcc, PIQ_MODE_DECODE);
    if (!handle) return 1;
    ++opens_;
    CodecParams p{};
    p.size = sizeof p;
    PIQ_GetParam(handle, &p);
    p.rawFormat = rawFourcc;
    p.width = width;
    p.height = kDecodeHeight;
    int r = PIQ_SetParam(handle, &p);
    if (r == 0) r = PIQ_DecodeStart(handle);
    if (r != 0) {
        Close(handle);
        return r;
    }
    (handle == jpeg_ ? jpegBytes_ : mpegBytes_) = p.rawSize;
    return 0;
}

int CFrameDecoder::selectCodec(const VideoFrameRecord& record, BitmapInfoHeader& header, CodecHandle*& handle) {
    const int width = record.width;
    int r = 0;
    if (record.fourcc == kLegacyJpegTag) {
        if (!(jpegKind_ == kLegacyJpegTag && width == jpegWidth_ && jpeg_)) {
            r = open(jpeg_, kMjpg, MakeFourCC("RGB3"), width);
            jpegKind_ = kLegacyJpegTag;
            jpegWidth_ = width;
        }
        header.bitCount = 24;
        header.compression = 0;
        handle = jpeg_;
        outputBytes_ = jpegBytes_;
    } else if (record.fourcc == kMp42) {
        if (width != mpegWidth_ || !mpeg_) {
            r = open(mpeg_, kMp42, MakeFourCC("RGB2"), width);
            mpegWidth_ = width;
        }
        header.bitCount = 16;
        header.compression = 0;
        handle = mpeg_;
        outputBytes_ = mpegBytes_;
    } else if (record.fourcc == kMjpg) {
        if (width != jpegWidth_ || jpegKind_ != kMjpg || !jpeg_) {
            r = open(jpeg_, kMjpg, MakeFourCC("YUY2"), width);
            jpegKind_ = kMjpg;
            jpegWidth_ = width;
        }
        header.bitCount = 16;
        header.compression = MakeFourCC("YUY2");
        handle = jpeg_;
        outputBytes_ = jpegBytes_;
    } else {
        return kBadRecord;
    }
    if (r != 0) return r;
    if (!handle) return 1;
    // The picture the handle makes must fit the caller's buffer.
    if (outputBytes_ == 0 || outputBytes_ > capacity_) return 1;
    return 0;
}

int CFrameDecoder::decodeOne(CodecHandle* handle, uint8_t* output, const uint8_t* in, uint32_t size, int flags) {
    ++decodes_;
    int n = int(size);
    int f = flags;
    return PIQ_DecodeFrame(handle, output, in, &n, &f);
}

int CFrameDecoder::Decode(const uint8_t* frame, uint8_t* output, size_t capacity, const VideoFrameRecord& record,
                          CStorage& file, BitmapInfoHeader& header) {
    return decode(frame, output, capacity, record, file, header, false);
}

int CFrameDecoder::DecodeHeld(const uint8_t* frame, uint8_t* output, size_t capacity,
                              const VideoFrameRecord& record, CStorage& file, BitmapInfoHeader& header) {
    return decode(frame, output, capacity, record, file, header, true);
}

int CFrameDecoder::Repeat(uint8_t* output, size_t capacity) {
    if (!held_ || !mpeg_ || !output || mpegBytes_ < sizeof kNoPictureMark || mpegBytes_ > capacity) return 1;
    // A frame of no bytes gives the decoder's last picture again. A decoder
    // whose frames gave no picture yet (the codec may skip a damaged one)
    // writes nothing: the output's first words are marked with a value no
    // 5-5-5 word has (the top bit set), and a mark left means no picture.
    std::memcpy(output, kNoPictureMark, sizeof kNoPictureMark);
    int n = 0;
    int f = 0;
    if (const int r = PIQ_DecodeFrame(mpeg_, output, nullptr, &n, &f); r != 0) return r;
    return std::memcmp(output, kNoPictureMark, sizeof kNoPictureMark) == 0 ? kNoPicture : 0;
}

int CFrameDecoder::decode(const uint8_t* frame, uint8_t* output, size_t capacity, const VideoFrameRecord& record,
                          CStorage& file, BitmapInfoHeader& header, bool hold) {
    held_ = false;
    if (!output) return 1;
    capacity_ = capacity;
    CodecHandle* handle = nullptr;
    if (const int r = selectCodec(record, header, handle); r != 0) return r;
    // The wanted picture is decoded without output, which Repeat makes later.
    hold = hold && handle == mpeg_;
    const int keep = hold ? PIQ_FRAME_HURRY : 0;
    const int r = decodeFrames(frame, output, record, file, handle, keep);
    held_ = hold && r == 0;
    return r;
}

int CFrameDecoder::decodeFrames(const uint8_t* frame, uint8_t* output, const VideoFrameRecord& record,
                                CStorage& file, CodecHandle* handle, int keep) {
    if (record.keyFrame == 0) {
        if (!frame) return 1;
        const int r = decodeOne(handle, output, frame, record.frameBytes, PIQ_FRAME_KEY | keep);
        // The decoder now stands at this group's first frame.
        lastHandle_ = handle;
        lastEntry_ = (r == 0 && record.chunk.ownOffset == cachedKey_) ? 0 : -1;
        lastKeySequence_ = r == 0 ? record.chunk.sequence : 0;
        return r;
    }
    const uint32_t keySequence = lastKeySequence_;
    lastKeySequence_ = 0;
    if (record.keyFrame != cachedKey_) {
        lastEntry_ = -1;
        if (const int r = buildKeyFrameCache(record, file); r != 0) {
            cachedKey_ = 0;
            return r;
        }
        cachedKey_ = record.keyFrame;
        // Playing forward, the group's key frame was decoded straight just
        // before: the decoder stands on the cache's first entry already.
        if (handle == lastHandle_ && keySequence != 0 && table_[0].used && table_[0].sequence == keySequence)
            lastEntry_ = 0;
    }
    int i = 0;
    for (; i < kCacheEntries; ++i) {
        const CacheEntry& e = table_[i];
        if (!e.used) return kNotCached;
        if (e.sequence == record.chunk.sequence) break;
    }
    if (i == kCacheEntries) return kNotCached;
    // The frames before the wanted one only move the decoder on; when the
    // last frame decoded was an earlier one of this group (playing or
    // searching forward), the decoder goes on from there.
    const int from = (handle == lastHandle_ && lastEntry_ >= 0 && lastEntry_ < i) ? lastEntry_ + 1 : 0;
    lastEntry_ = -1;
    for (int k = from; k < i; ++k) {
        const CacheEntry& e = table_[k];
        const int r =
            decodeOne(handle, output, cache_.get() + e.offset, e.bytes, (k == 0 ? PIQ_FRAME_KEY : PIQ_FRAME_HURRY) | keep);
        if (r != 0) return r;
    }
    const int r =
        decodeOne(handle, output, cache_.get() + table_[i].offset, table_[i].bytes, (i == 0 ? PIQ_FRAME_KEY : 0) | keep);
    if (r == 0) {
        lastHandle_ = handle;
        lastEntry_ = i;
    }
    return r;
}

int CFrameDecoder::buildKeyFrameCache(const VideoFrameRecord& record, CStorage& file) {
    ++cacheFills_;
    // Every byte read back is written first: no need to clear the buffer.
    if (!cache_) cache_ = std::make_unique_for_overwrite<uint8_t[]>(kCacheBytes);
    for (auto& e : table_) e = CacheEntry{};

    VideoFrameRecord r = file.ReadChunkAt(record);
    if (r.chunk.sequence == storage::kBadSequence || r.recordLength != sizeof(VideoFrameRecord))
        return kBadRecord;
    uint32_t write = 0;
    for (int n = 0; n < kCacheEntries; ++n) {
        if (uint64_t(write) + r.frameBytes >= kCacheBytes) break;
        if (!file.ReadVideoData(r, scratch_) || scratch_.size() != r.frameBytes) return kBadRecord;
        std::memcpy(cache_.get() + write, scratch_.data(), r.frameBytes);
        table_[n] = CacheEntry{write, r.frameBytes, r.chunk.sequence, true};
        write += r.frameBytes;
        // The last frame of the file ends its group normally.
        if (r.chunk.next == 0) break;
        r = file.ReadNextVideoInChain(r);
        if (r.chunk.sequence == storage::kBadSequence || r.recordLength != sizeof(VideoFrameRecord))
            return kBadRecord;
        if (r.keyFrame == 0) break;  // the next group begins
    }
    return 0;
}

std::string GetParentFolder(const std::string& path) {
    std::string p = path;
    if (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    const size_t at = p.find_last_of("/\\");
    if (at == std::string::npos) return {};
    return p.substr(0, at + 1);
}
