#pragma once
// Media types: records that own their format block in task-allocator
// memory, the video format blocks, and the copies and frees that move types
// between filters.

#include <string>

#include "platform/bitmap/bitmap_header.h"
#include "platform/dshow/interfaces.h"

namespace dshow {

struct VIDEOINFOHEADER {
    RECT rcSource, rcTarget;
    uint32_t dwBitRate = 0, dwBitErrorRate = 0;
    REFERENCE_TIME AvgTimePerFrame = 0;
    BitmapInfoHeader bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);

struct VIDEOINFOHEADER2 {
    RECT rcSource, rcTarget;
    uint32_t dwBitRate = 0, dwBitErrorRate = 0;
    REFERENCE_TIME AvgTimePerFrame = 0;
    uint32_t dwInterlaceFlags = 0, dwCopyProtectFlags = 0, dwPictAspectRatioX = 0, dwPictAspectRatioY = 0,
             dwControlFlags = 0, dwReserved2 = 0;
    BitmapInfoHeader bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112);

// Deep copy (the format block and the counted pUnk); E_OUTOFMEMORY when the
// block cannot be allocated (the target is then without format).
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
void FreeMediaType(AM_MEDIA_TYPE& type);
// A task-allocator copy, and its free.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
void DeleteMediaType(AM_MEDIA_TYPE* type);

// The bitmap header of a video type (video info or video info 2), or null
// when the format block is missing or short.
const BitmapInfoHeader* VideoBitmapHeader(const AM_MEDIA_TYPE& type);
BitmapInfoHeader* VideoBitmapHeader(AM_MEDIA_TYPE& type);

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType() = default;
    CMediaType(const AM_MEDIA_TYPE& t);
    CMediaType(const CMediaType& t);
    CMediaType& operator=(const AM_MEDIA_TYPE& t);
    CMediaType& operator=(const CMediaType& t);
    ~CMediaType();

    bool IsValid() const { return !(majortype == GUID_NULL_VALUE); }
    // Same major, sub and format types and the same format bytes.
    bool operator==(const CMediaType& o) const;
    // Matches a partial type (null fields match anything).
    bool MatchesPartial(const AM_MEDIA_TYPE& partial) const;
    bool SetFormat(const void* block, uint32_t bytes);
    void InitMediaType();

private:
    static constexpr GUID GUID_NULL_VALUE{};
};

}  // namespace dshow
