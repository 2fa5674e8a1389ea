// The index finds every item through its growth, tells items of one hash
// apart by the caller's comparison, and finds nothing that was not added.
#include "platform/index/slot_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SlotIndex, FindsEveryItemThroughGrowthAndNothingElse) {
    std::vector<std::string> items;
    platform::SlotIndex index;
    auto hashOf = [](const std::string& s) { return std::hash<std::string>{}(s); };
    auto find = [&](const std::string& s) {
        return index.find(hashOf(s), [&](uint32_t i) { return items[i] == s; });
    };
    EXPECT_FALSE(find("none")) << "an empty index";
    for (int i = 0; i < 20000; ++i) {
        items.push_back("name" + std::to_string(i));
        ASSERT_FALSE(find(items.back()));
        index.insert(hashOf(items.back()), uint32_t(i));
    }
    EXPECT_EQ(index.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(find(items[i]), std::optional<uint32_t>(uint32_t(i)));
    EXPECT_FALSE(find("name20000"));
    index.clear();
    EXPECT_FALSE(find("name1"));
}

TEST(SlotIndex, ItemsOfOneHashAreToldApartByTheComparison) {
    // Every item with the same hash: one probe run, the comparison decides.
    const std::vector<std::string> items = {"a", "b", "c", "d", "e"};
    platform::SlotIndex index;
    for (uint32_t i = 0; i < items.size(); ++i) index.insert(42, i);
    for (uint32_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(index.find(42, [&](uint32_t k) { return items[k] == items[i]; }), i);
    EXPECT_FALSE(index.find(42, [](uint32_t) { return false; }));
    EXPECT_FALSE(index.find(43, [](uint32_t) { return true; })) << "another hash, an empty place";
}

}  // namespace
