// The filter-mapper record: round trip and damage at every boundary.

#include <gtest/gtest.h>

#include "platform/bytes/little_endian.h"
#include "platform/dshow/filter_mapper.h"

using namespace dshow;

namespace {

const GUID kMinor = com::MakeGuid(0x12345678, 0x9ABC, 0xDEF0, 1, 2, 3, 4, 5, 6, 7, 8);
// The first pin takes only the first entry and the second pin takes both, so the encoded type
// counts differ (1 and 2).
const REGPINTYPES kTypes[2] = {{&MEDIATYPE_Video, &com::GUID_NULL}, {&MEDIATYPE_Video, &kMinor}};
// The first pin has all four flags clear and the second has all four set, so the round trip sees
// each flag in both states.
const REGFILTERPINS kPins[2] = {
    {u"In", 0, 0, 0, 0, &com::GUID_NULL, u"Out1", 1, kTypes},
    {u"Capture", 1, 1, 1, 1, &CLSID_FilterGraph, u"", 2, kTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_FilterGraph, u"A Filter", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

TEST(FilterData, RoundTrip) {
    const std::vector<uint8_t> d = EncodeFilterData(kSetup);
    const auto f = DecodeFilterData(d.data(), d.size());
    // A fatal check, since the lines below dereference the optional.
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->merit, MERIT_DO_NOT_USE);
    ASSERT_EQ(f->pins.size(), 2u);
    EXPECT_TRUE(f->pins[0].name == u"In");
    EXPECT_TRUE(f->pins[0].connectsToPin == u"Out1");
    EXPECT_FALSE(f->pins[0].output);
    EXPECT_TRUE(f->pins[1].rendered && f->pins[1].output && f->pins[1].zero && f->pins[1].many);
    EXPECT_EQ(f->pins[1].connectsToFilter, CLSID_FilterGraph);
    ASSERT_EQ(f->pins[1].types.size(), 2u);
    EXPECT_EQ(f->pins[1].types[1].second, kMinor);
}

TEST(FilterData, EveryCutAndEveryExtraByteIsRefused) {
    const std::vector<uint8_t> d = EncodeFilterData(kSetup);
    // Tries each shorter length from 0 to size - 1; the length is streamed so that a failure names
    // the cut.
    for (size_t n = 0; n < d.size(); ++n) EXPECT_FALSE(DecodeFilterData(d.data(), n).has_value()) << n;
    std::vector<uint8_t> longer = d;
    longer.push_back(0);
    EXPECT_FALSE(DecodeFilterData(longer.data(), longer.size()).has_value());
    EXPECT_FALSE(DecodeFilterData(nullptr, 0).has_value());
}

TEST(FilterData, HostileFieldsAreRefused) {
    const std::vector<uint8_t> good = EncodeFilterData(kSetup);
    // Offsets: version 0, merit 4, pins 8; first pin at 12: flags 12, filter 16,
    // name length 32, name 34 (2 chars), pin-name length 38, ..., type count.
    const size_t firstTypes = 12 + 4 + 16 + 2 + 4 + 2 + 8;
    // Each case overwrites one field of a fresh good record, so a refusal comes from that field
    // alone. firstTypes adds up to 48; its last 8 bytes are the four 16-bit characters of "Out1".
    struct Case {
        const char* what;
        size_t at;
        int width;
        uint32_t value;
    } cases[] = {
        {"version", 0, 4, 3},
        {"pin count over the cap", 8, 4, 65},
        {"pin count beyond the data", 8, 4, 3},
        {"unknown flag bit", 12, 4, 0x10},
        {"name over the cap", 32, 2, 257},
        {"name beyond the data", 32, 2, 200},
        {"type count over the cap", firstTypes, 4, 65},
        {"type count beyond the data", firstTypes, 4, 9},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> d = good;
        if (c.width == 4) platform::le::put32(d.data() + c.at, c.value);
        else platform::le::put16(d.data() + c.at, uint16_t(c.value));
        EXPECT_FALSE(DecodeFilterData(d.data(), d.size()).has_value()) << c.what;
    }
    // The offset of the first type count is where the table says.
    EXPECT_EQ(platform::le::get32(good.data() + firstTypes), 1u);
}
