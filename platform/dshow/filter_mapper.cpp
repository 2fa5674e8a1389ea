/*
 * Turns a filter's setup data into a flat little-endian record and back, and stores such records
 * for registered filters. Encoder and decoder rely on the same field order and caps, so a layout
 * change has to be made in both. The mapper object keeps no state of its own: registering encodes
 * the setup and writes it under a key made from category and class id, and unregistering deletes
 * that key.
 */
#include "platform/dshow/filter_mapper.h"

#include <cstring>

#include "platform/bytes/little_endian.h"
#include "platform/com/runtime.h"
#include "platform/registry/registry.h"

namespace dshow {

using namespace com;

namespace {

// The encoder cuts its input down to these caps and the decoder rejects counts above them, so
// raising one here affects both sides. The decoder accepts only an equal version, which makes
// records of another layout unreadable rather than misread.
constexpr uint32_t kVersion = 2, kMaxPins = 64, kMaxTypes = 64, kMaxName = 256;

void PutGuid(std::vector<uint8_t>& out, const GUID& g) {
    uint8_t b[16];
    // Fields are written one by one, so the bytes don't depend on the host's order: a d1 of
    // 0x12345678 becomes 78 56 34 12. The eight bytes of d4 go out as they stand.
    platform::le::put32(b, g.d1);
    platform::le::put16(b + 4, g.d2);
    platform::le::put16(b + 6, g.d3);
    std::memcpy(b + 8, g.d4, 8);
    out.insert(out.end(), b, b + 16);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    platform::le::put32(b, v);
    out.insert(out.end(), b, b + 4);
}
void PutName(std::vector<uint8_t>& out, const char16_t* s) {
    // A null name is stored like an empty one, as a zero length. The length counts UTF-16 units,
    // not bytes: "AB" becomes 02 00 41 00 42 00.
    const std::u16string n = s ? std::u16string(s).substr(0, kMaxName) : std::u16string();
    uint8_t b[2];
    platform::le::put16(b, uint16_t(n.size()));
    out.insert(out.end(), b, b + 2);
    for (char16_t c : n) {
        platform::le::put16(b, uint16_t(c));
        out.insert(out.end(), b, b + 2);
    }
}

// A bounds-checked reader.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool Take(size_t n, const uint8_t** at) {
        // Checking against what is left before moving p keeps it within the record; a refused read
        // changes neither p nor left.
        if (n > left) return false;
        *at = p;
        p += n;
        left -= n;
        return true;
    }
    bool U32(uint32_t* v) {
        const uint8_t* a;
        if (!Take(4, &a)) return false;
        *v = platform::le::get32(a);
        return true;
    }
    bool Guid(GUID* g) {
        const uint8_t* a;
        if (!Take(16, &a)) return false;
        g->d1 = platform::le::get32(a);
        g->d2 = platform::le::get16(a + 4);
        g->d3 = platform::le::get16(a + 6);
        std::memcpy(g->d4, a + 8, 8);
        return true;
    }
    bool Name(std::u16string* s) {
        const uint8_t* a;
        if (!Take(2, &a)) return false;
        const uint16_t n = platform::le::get16(a);
        // The cap is tested before the units are taken, so a name uses at most 512 bytes. The
        // second Take moves `a` from the length to the first unit.
        if (n > kMaxName || !Take(size_t(n) * 2, &a)) return false;
        s->clear();
        for (uint16_t i = 0; i < n; ++i) s->push_back(char16_t(platform::le::get16(a + 2 * i)));
        return true;
    }
};

}  // namespace

std::vector<uint8_t> EncodeFilterData(const AMOVIESETUP_FILTER& f) {
    // With no pins the record is 12 bytes: version, merit and pin count. One pin with empty names
    // and a single type adds 4 + 16 + 2 + 2 + 4 + 32 = 60, giving 72.
    std::vector<uint8_t> out;
    Put32(out, kVersion);
    Put32(out, f.dwMerit);
    // The capped count is both stored and used for the loop, so the count always matches the pins
    // that follow.
    const uint32_t pins = std::min(f.nPins, kMaxPins);
    Put32(out, pins);
    for (uint32_t i = 0; i < pins; ++i) {
        const REGFILTERPINS& p = f.lpPin[i];
        // One bit per property: a pin that is rendered and many gives 1 | 8 = 9. The decoder must
        // test the same bits.
        Put32(out, (p.bRendered ? 1u : 0u) | (p.bOutput ? 2u : 0u) | (p.bZero ? 4u : 0u) | (p.bMany ? 8u : 0u));
        PutGuid(out, p.clsConnectsToFilter ? *p.clsConnectsToFilter : GUID_NULL);
        PutName(out, p.strName);
        PutName(out, p.strConnectsToPin);
        const uint32_t types = std::min(p.nMediaTypes, kMaxTypes);
        Put32(out, types);
        for (uint32_t t = 0; t < types; ++t) {
            PutGuid(out, p.lpMediaType[t].clsMajorType ? *p.lpMediaType[t].clsMajorType : GUID_NULL);
            PutGuid(out, p.lpMediaType[t].clsMinorType ? *p.lpMediaType[t].clsMinorType : GUID_NULL);
        }
    }
    return out;
}

std::optional<FilterData> DecodeFilterData(const uint8_t* data, size_t size) {
    if (!data) return std::nullopt;
    Reader r{data, size};
    uint32_t version = 0, pins = 0;
    FilterData f;
    // The reads run left to right and each advances the reader, so the order of these conditions
    // is the record's layout.
    if (!r.U32(&version) || version != kVersion || !r.U32(&f.merit) || !r.U32(&pins) || pins > kMaxPins)
        return std::nullopt;
    for (uint32_t i = 0; i < pins; ++i) {
        FilterData::Pin p;
        uint32_t flags = 0, types = 0;
        // A flag bit above the low four rejects the whole record, so a new flag needs this mask
        // widened.
        if (!r.U32(&flags) || (flags & ~0xFu) || !r.Guid(&p.connectsToFilter) || !r.Name(&p.name) ||
            !r.Name(&p.connectsToPin) || !r.U32(&types) || types > kMaxTypes)
            return std::nullopt;
        p.rendered = flags & 1;
        p.output = flags & 2;
        p.zero = flags & 4;
        p.many = flags & 8;
        for (uint32_t t = 0; t < types; ++t) {
            GUID major, minor;
            if (!r.Guid(&major) || !r.Guid(&minor)) return std::nullopt;
            p.types.emplace_back(major, minor);
        }
        f.pins.push_back(std::move(p));
    }
    // Bytes left over after the last pin also make the record invalid.
    if (r.left != 0) return std::nullopt;
    return f;
}

std::string FilterInstanceKey(REFCLSID category, REFCLSID clsid) {
    return ClassKey(category) + "\\Instance\\" + FormatGuid(clsid);
}

namespace {

class CFilterMapper final : public CUnknown, public IFilterMapper2 {
public:
    explicit CFilterMapper(IUnknown* outer) : CUnknown(outer) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT RegisterFilter(REFCLSID clsid, const AMOVIESETUP_FILTER* setup, REFCLSID category) override {
        if (!setup) return E_POINTER;
        // GUID_NULL stands for the legacy filter category. UnregisterFilter makes the same
        // substitution, so both arrive at the same key.
        const CLSID& cat = category == GUID_NULL ? CLSID_LegacyAmFilterCategory : category;
        platform::Registry& r = ClassStore();
        const std::string key = FilterInstanceKey(cat, clsid);
        std::string name;
        // The stored name is plain ASCII: each UTF-16 unit from 128 up becomes a question mark, so
        // "Caméra" is stored as "Cam?ra".
        for (const char16_t* s = setup->strName; s && *s; ++s) name += char(*s < 128 ? *s : '?');
        const std::vector<uint8_t> data = EncodeFilterData(*setup);
        if (!r.setString(key, "FriendlyName", name) || !r.setString(key, "CLSID", FormatGuid(clsid)) ||
            !r.setValue(key, "FilterData", platform::RegType::Binary, data.data(), data.size()))
            return E_FAIL;
        return S_OK;
    }
    HRESULT UnregisterFilter(REFCLSID category, REFCLSID clsid) override {
        const CLSID& cat = category == GUID_NULL ? CLSID_LegacyAmFilterCategory : category;
        platform::Registry& r = ClassStore();
        const std::string key = FilterInstanceKey(cat, clsid);
        // S_FALSE is a success code, so removing a filter that isn't registered doesn't count as a
        // failure.
        if (!r.keyExists(key)) return S_FALSE;
        return r.deleteKey(key) ? S_OK : E_FAIL;
    }
};

}  // namespace

CUnknown* CreateFilterMapper(IUnknown* outer, HRESULT* hr) {
    auto* m = new (std::nothrow) CFilterMapper(outer);
    if (!m) *hr = E_OUTOFMEMORY;
    return m;
}

}  // namespace dshow
