#pragma once
// Named properties handed to an object when it starts (a page's parameters)
// and the object's side that applies or saves them.

#include <cctype>
#include <map>
#include <string>

#include "platform/com/dispatch.h"

namespace com {

inline constexpr IID IID_IPropertyBag = MakeGuid(0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
inline constexpr IID IID_IPersistPropertyBag =
    MakeGuid(0x37D84F60, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);

class IPropertyBag : public IUnknown {
public:
    // E_INVALIDARG when the bag has no such name (compared without case).
    virtual HRESULT Read(const char* name, Variant* value) = 0;
    virtual HRESULT Write(const char* name, const Variant& value) = 0;

protected:
    ~IPropertyBag() = default;
};

class IPersistPropertyBag : public IPersist {
public:
    // Construction values, as for a page that sets nothing.
    virtual HRESULT InitNew() = 0;
    // Applies the bag's properties; a name the bag lacks keeps its value.
    virtual HRESULT Load(IPropertyBag* bag) = 0;
    virtual HRESULT Save(IPropertyBag* bag, int clearDirty, int saveAll) = 0;
    // S_OK when a property changed since the last load or save, else S_FALSE.
    virtual HRESULT IsDirty() = 0;

protected:
    ~IPersistPropertyBag() = default;
};

// A plain in-memory bag (created with one reference, freed by its last Release).
class CPropertyBag final : public IPropertyBag {
public:
    CPropertyBag() = default;
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPropertyBag) return GetInterface(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Read(const char* name, Variant* value) override {
        if (!name || !value) return E_POINTER;
        const auto it = values_.find(Fold(name));
        if (it == values_.end()) return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }
    HRESULT Write(const char* name, const Variant& value) override {
        if (!name) return E_POINTER;
        values_[Fold(name)] = value;
        return S_OK;
    }
    size_t Count() const { return values_.size(); }

private:
    ~CPropertyBag() = default;
    static std::string Fold(std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    std::atomic<ULONG> refs_{1};
    std::map<std::string, Variant> values_;
};

}  // namespace com
