/*
 * Copies, frees and compares media type records whose format block sits in task memory and whose
 * pUnk is counted. CopyMediaType and FreeMediaType carry the ownership rules, and the heap records
 * and CMediaType are built on them. A copy overwrites its target without freeing it, so a target
 * that already owns something must go through FreeMediaType first, as the assignment operator
 * does.
 */
#include "platform/dshow/media_type.h"

#include <cstring>

#include "platform/com/runtime.h"

namespace dshow {

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (!target || !source) return com::E_POINTER;
    *target = *source;
    // The plain assignment above left the source's block in the target; clearing it keeps two
    // records from owning, and later freeing, the same memory.
    target->pbFormat = nullptr;
    if (source->cbFormat) {
        target->pbFormat = static_cast<uint8_t*>(com::CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            target->cbFormat = 0;
            // No reference has been counted yet, so a pUnk left here would later be released
            // without ever having been added.
            target->pUnk = nullptr;
            return com::E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    }
    if (target->pUnk) target->pUnk->AddRef();
    return com::S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& t) {
    if (t.pbFormat) com::CoTaskMemFree(t.pbFormat);
    t.pbFormat = nullptr;
    t.cbFormat = 0;
    if (t.pUnk) t.pUnk->Release();
    t.pUnk = nullptr;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* t = static_cast<AM_MEDIA_TYPE*>(com::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!t) return nullptr;
    // The allocator returns raw memory, so the record is constructed in place; with a null source
    // this empty type is the result.
    new (t) AM_MEDIA_TYPE();
    if (source && com::FAILED(CopyMediaType(t, source))) {
        com::CoTaskMemFree(t);
        return nullptr;
    }
    return t;
}

void DeleteMediaType(AM_MEDIA_TYPE* t) {
    if (!t) return;
    FreeMediaType(*t);
    com::CoTaskMemFree(t);
}

const BitmapInfoHeader* VideoBitmapHeader(const AM_MEDIA_TYPE& t) {
    if (!t.pbFormat) return nullptr;
    if (t.formattype == FORMAT_VideoInfo && t.cbFormat >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<const VIDEOINFOHEADER*>(t.pbFormat)->bmiHeader;
    if (t.formattype == FORMAT_VideoInfo2 && t.cbFormat >= sizeof(VIDEOINFOHEADER2))
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(t.pbFormat)->bmiHeader;
    return nullptr;
}

BitmapInfoHeader* VideoBitmapHeader(AM_MEDIA_TYPE& t) {
    return const_cast<BitmapInfoHeader*>(VideoBitmapHeader(static_cast<const AM_MEDIA_TYPE&>(t)));
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& t) { CopyMediaType(this, &t); }
CMediaType::CMediaType(const CMediaType& t) : AM_MEDIA_TYPE() { CopyMediaType(this, &t); }
CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& t) {
    // Self-assignment must be skipped, because the free would destroy the format before it is
    // copied.
    if (&t != this) {
        FreeMediaType(*this);
        CopyMediaType(this, &t);
    }
    return *this;
}
CMediaType& CMediaType::operator=(const CMediaType& t) { return *this = static_cast<const AM_MEDIA_TYPE&>(t); }
CMediaType::~CMediaType() { FreeMediaType(*this); }

bool CMediaType::operator==(const CMediaType& o) const {
    return majortype == o.majortype && subtype == o.subtype && formattype == o.formattype &&
           cbFormat == o.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, o.pbFormat, cbFormat) == 0);
}

bool CMediaType::MatchesPartial(const AM_MEDIA_TYPE& p) const {
    const GUID none{};
    if (!(p.majortype == none) && !(p.majortype == majortype)) return false;
    if (!(p.subtype == none) && !(p.subtype == subtype)) return false;
    // The format block is compared only when the partial type names a format type.
    if (!(p.formattype == none)) {
        if (!(p.formattype == formattype) || p.cbFormat != cbFormat) return false;
        if (cbFormat && std::memcmp(p.pbFormat, pbFormat, cbFormat) != 0) return false;
    }
    return true;
}

bool CMediaType::SetFormat(const void* block, uint32_t bytes) {
    // The new block is filled before the old one is freed, so a failed allocation keeps the old
    // format and `block` may point into it.
    uint8_t* p = bytes ? static_cast<uint8_t*>(com::CoTaskMemAlloc(bytes)) : nullptr;
    if (bytes && !p) return false;
    if (bytes) std::memcpy(p, block, bytes);
    if (pbFormat) com::CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = bytes;
    return true;
}

void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE();
}

}  // namespace dshow
