#pragma once
// CFrameDecoder turns the compressed frame of one video record of a
// recording file into a picture through the codec library. It keeps one
// handle for the JPEG kinds (MJPG, and the legacy tag 201) and one for
// MPEG-4 version 2, reopens a handle only when the kind or the width
// changes, and decodes a frame that is not a key frame by replaying its
// group from the key frame out of a small cache (16 frames, 256 KiB) read
// once per group. Used by the viewer's channel slots and the remote
// client's playback.
//
// Sizes that come from the file (width, frame length, picture size) are
// checked against the buffers: a misfit is an error, never an access past
// a buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/pictran.h"
#include "platform/bitmap/bitmap_header.h"
#include "shared/storage/storage.h"

inline constexpr uint32_t kLegacyJpegTag = 201;

class CFrameDecoder {
public:
    static constexpr size_t kCacheBytes = 0x40000;
    static constexpr int kCacheEntries = 16;
    static constexpr int kDecodeHeight = 240;
    static constexpr int kMaxWidth = 640;
    // Results besides the codec library's.
    static constexpr int kNotCached = 13;
    static constexpr int kBadRecord = 22;
    static constexpr int kNoPicture = 23;  // Repeat: the decoder has none

    CFrameDecoder() = default;
    ~CFrameDecoder();
    CFrameDecoder(const CFrameDecoder&) = delete;
    CFrameDecoder& operator=(const CFrameDecoder&) = delete;

    // Decodes the record's frame (`frame`, record.frameBytes long; not used
    // for a frame inside a group) into `output` (capacity bytes) and sets
    // the bit count and compression of `header`. 0 or an error code.
    int Decode(const uint8_t* frame, uint8_t* output, size_t capacity, const VideoFrameRecord& record,
               CStorage& file, BitmapInfoHeader& header);
    // The same, but an MP42 picture is left in its decoder, the picture the
    // codec decoded, until Repeat asks for it (Held() then says so; other
    // kinds are written to `output`). Pictures decoded often and shown
    // small are made where they are used, in a buffer that stays in the
    // caches, and not in a picture of each channel's own.
    int DecodeHeld(const uint8_t* frame, uint8_t* output, size_t capacity, const VideoFrameRecord& record,
                   CStorage& file, BitmapInfoHeader& header);
    // The picture last decoded by DecodeHeld, as Decode would have written
    // it, into `output` (capacity bytes): 0 or an error code. It is there
    // until the next frame is decoded or the handles are released.
    int Repeat(uint8_t* output, size_t capacity);
    bool Held() const { return held_; }
    // Ends decoding and releases the handle (when not null).
    static void Close(CodecHandle*& handle);
    // Releases both handles (before the codec library closes); the next
    // frame opens them again.
    void Release();

    // For tests and callers that size buffers: the handle's picture bytes.
    uint32_t OutputBytes() const { return outputBytes_; }
    // Times the cache was filled from the file.
    int CacheFills() const { return cacheFills_; }
    // Times a handle was opened.
    int Opens() const { return opens_; }
    // Frames handed to a handle (also those that only move it on).
    int Decodes() const { return decodes_; }

private:
    int open(CodecHandle*& handle, uint32_t fourcc, uint32_t rawFourcc, int width);
    int selectCodec(const VideoFrameRecord& record, BitmapInfoHeader& header, CodecHandle*& handle);
    int buildKeyFrameCache(const VideoFrameRecord& record, CStorage& file);
    int decodeOne(CodecHandle* handle, uint8_t* output, const uint8_t* in, uint32_t size, int flags);
    int decode(const uint8_t* frame, uint8_t* output, size_t capacity, const VideoFrameRecord& record,
               CStorage& file, BitmapInfoHeader& header, bool hold);
    // The record's frame, after the frames of its group it needs; `keep`
    // is added to the flags of the wanted frame and of a key frame replayed.
    int decodeFrames(const uint8_t* frame, uint8_t* output, const VideoFrameRecord& record, CStorage& file,
                     CodecHandle* handle, int keep);

    struct CacheEntry {
        uint32_t offset = 0;
        uint32_t bytes = 0;
        uint32_t sequence = 0;
        bool used = false;
    };

    uint32_t jpegKind_ = 0;
    int mpegWidth_ = 0;
    int jpegWidth_ = 0;
    CodecHandle* jpeg_ = nullptr;
    CodecHandle* mpeg_ = nullptr;
    uint32_t cachedKey_ = 0;
    std::unique_ptr<uint8_t[]> cache_;
    CacheEntry table_[kCacheEntries]{};
    uint32_t jpegBytes_ = 0;
    uint32_t mpegBytes_ = 0;
    uint32_t outputBytes_ = 0;
    size_t capacity_ = 0;
    int cacheFills_ = 0;
    int opens_ = 0;
    int decodes_ = 0;
    std::vector<uint8_t> scratch_;
    // The cache entry the handle decoded last (-1 none), for stepping on.
    CodecHandle* lastHandle_ = nullptr;
    int lastEntry_ = -1;
    // The key frame (sequence) decoded last when it was decoded straight,
    // before its group was cached; 0 when the decoder stands elsewhere.
    uint32_t lastKeySequence_ = 0;
    // The MP42 handle holds the picture DecodeHeld decoded last.
    bool held_ = false;
};

// The folder above a path: one trailing separator is dropped and the folder
// of what is left is returned with its trailing '/'.
std::string GetParentFolder(const std::string& path);
