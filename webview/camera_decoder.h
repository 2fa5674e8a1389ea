#pragma once
// One camera's decoder over the codec library: MJPG pictures to YUY2, MP42
// frames to 16-bit RGB ('RGB2', bottom-up). MP42 frames of the current group
// of pictures are held so that a frame after a gap can be decoded by
// replaying the group with output suppressed.

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct CodecHandle;

namespace linkview {

inline constexpr size_t kChunkBufferBytes = 262144;
inline constexpr int kMaxGroupFrames = 16;

// Decode results besides the codec library's.
inline constexpr int kDecodeNoRoom = 13;      // the frame does not fit behind the held ones
inline constexpr int kDecodeBadGroup = 30;    // group index outside 0..15: the held group is dropped
inline constexpr int kDecodeNoKeyFrame = 31;  // the group's key frame is not held
inline constexpr int kDecodeNotOpen = 32;

// The codec library is started once per process for all controls: each
// successful start needs one stop. Start gives PIQ_CodecInit's result.
int CodecLibraryStart();
void CodecLibraryStop();

class CCameraDecoder {
public:
    CCameraDecoder() = default;
    ~CCameraDecoder();
    CCameraDecoder(const CCameraDecoder&) = delete;
    CCameraDecoder& operator=(const CCameraDecoder&) = delete;

    // Acquires a decoder for `fourcc` giving `rawFourcc` at width x height.
    bool Open(uint32_t fourcc, uint32_t rawFourcc, int width, int height);
    void Close();
    bool IsOpenFor(uint32_t fourcc, int width, int height) const {
        return handle_ && fourcc_ == fourcc && width_ == width && height_ == height;
    }
    uint32_t FourCC() const { return fourcc_; }
    // Bytes of one decoded picture.
    size_t RawSize() const { return rawSize_; }

    // Keeps frame k of the group; k = 0 forgets the frames held before.
    bool AppendChunk(const uint8_t* data, size_t length, int k);
    // Decodes one frame into `out` (RawSize() bytes): 0, or an error code.
    int Decode(const uint8_t* data, size_t length, int groupIndex, uint8_t* out);

    // Held frame sizes (tests).
    const std::array<int, kMaxGroupFrames>& ChunkSizes() const { return chunkSize_; }
    // Frames the codec was given since open (tests and the bench).
    int FramesFed() const { return framesFed_; }

private:
    int Feed(const uint8_t* data, size_t length, int flags, uint8_t* out);
    void DropGroup();

    CodecHandle* handle_ = nullptr;
    uint32_t fourcc_ = 0, rawFourcc_ = 0;
    int width_ = 0, height_ = 0;
    size_t rawSize_ = 0;
    std::vector<uint8_t> chunks_;  // MP42 only
    size_t writePos_ = 0;
    std::array<size_t, kMaxGroupFrames> chunkStart_{};
    std::array<int, kMaxGroupFrames> chunkSize_{};
    // The last frame of the group already in the decoder's state; -1 none.
    int decodedThrough_ = -1;
    std::vector<uint8_t> scratch_;  // output of suppressed frames
    int framesFed_ = 0;
};

// The decoded picture as an image ready to paint: YUY2 through the shared
// colour tables into 32-bit. Null on a bad size.
QImage PictureFromYuy2(const uint8_t* yuy2, int width, int height);
// The 5-5-5 image a thread decodes its next 'RGB2' picture into, at its
// bits: the words as the codec writes them, rows bottom-up (the image's
// first row is the picture's last), stretched into tiles as they are.
// Null on a bad size.
QImage& Rgb555RowsToFill(int width, int height);

}  // namespace linkview
