#pragma once
// Filter-mapper registration: a filter's setup data (name, merit, pins and
// their types) stored in the settings store under its category, and the
// record it is stored as (FILTERDATA.md beside this file).

#include <optional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/dshow/interfaces.h"

namespace dshow {

// The stored form of a filter's setup data, decoded.
struct FilterData {
    struct Pin {
        std::u16string name, connectsToPin;
        bool rendered = false, output = false, zero = false, many = false;
        CLSID connectsToFilter;
        std::vector<std::pair<GUID, GUID>> types;  // major, minor
    };
    uint32_t merit = 0;
    std::vector<Pin> pins;
};

std::vector<uint8_t> EncodeFilterData(const AMOVIESETUP_FILTER& setup);
// Nothing for a record that is short, has a wrong version or counts beyond
// the caps (64 pins, 64 types per pin, 256 characters per name).
std::optional<FilterData> DecodeFilterData(const uint8_t* data, size_t size);

// The key of a registered filter: "SOFTWARE\Classes\CLSID\{category}\Instance\{clsid}".
std::string FilterInstanceKey(REFCLSID category, REFCLSID clsid);

com::CUnknown* CreateFilterMapper(IUnknown* outer, HRESULT* hr);

}  // namespace dshow
