/*
 * Builds the key names of the alarm files and turns number, condition and point lists into text
 * and back. The three list parsers share one walker over the comma fields, which hands each
 * non-empty field to ParseInt, so odd text yields numbers rather than an error.
 */
#include "recorder/alarms/alarm_keys.h"

#include <charconv>
#include <climits>

namespace alarmkeys {

std::string EmapSection(int i) { return "Emap" + std::to_string(i); }

std::string Key(int i, std::string_view suffix) { return std::to_string(i) + std::string(suffix); }

int ParseInt(std::string_view text) {
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '-' || text[p] == '+')) negative = text[p++] == '-';
    long long v = 0;
    bool any = false;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
        any = true;
        // Digits past 2^40 are dropped: v stays far from overflow, yet is already beyond int, so
        // the clamp below still applies. "99999999999999" gives INT_MAX.
        if (v < (1LL << 40)) v = v * 10 + (text[p] - '0');
    }
    if (!any) return 0;
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

namespace {
// The non-empty fields of a comma list, at most `max` of them.
template <class F>
void forEachField(std::string_view text, size_t max, F f) {
    size_t count = 0;
    size_t start = 0;
    while (start <= text.size() && count < max) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view field = text.substr(start, end - start);
        // The count moves on only for a non-empty field: "1,,2" gives 1 at position 0 and 2 at
        // position 1.
        if (!field.empty()) f(count++, field);
        if (end == text.size()) break;
        start = end + 1;
    }
}
}  // namespace

std::string FormatIntList(std::span<const int> values) {
    std::string out;
    for (int v : values) out += std::to_string(v) + ",";
    return out;
}

void ParseIntList(std::string_view text, std::span<int> values) {
    forEachField(text.substr(0, kListChars), values.size(),
                 [&](size_t i, std::string_view f) { values[i] = ParseInt(f); });
}

void ParseConditionList(std::string_view text, std::span<int> values) {
    for (int& v : values) v = 3;
    ParseIntList(text, values);
    // "1,7" over three entries gives 1, 3, 3: the 7 is out of range and the last entry keeps its
    // preset.
    for (int& v : values)
        if (v < 0 || v > 3) v = 3;
}

std::string FormatPointList(std::span<const MapPoint> points) {
    std::string out;
    for (const MapPoint& p : points) out += std::to_string(p.x) + "," + std::to_string(p.y) + ",";
    return out;
}

void ParsePointList(std::string_view text, std::span<MapPoint> points) {
    for (MapPoint& p : points) p = MapPoint{};
    std::vector<int> numbers;
    forEachField(text.substr(0, kListChars), points.size() * 2,
                 [&](size_t, std::string_view f) { numbers.push_back(ParseInt(f)); });
    // The walker took at most two numbers per point, so i stays inside the span. "10,20,30" sets
    // only point 0.
    for (size_t i = 0; 2 * i + 1 < numbers.size(); ++i)
        points[i] = MapPoint{numbers[2 * i], numbers[2 * i + 1]};
}

}  // namespace alarmkeys
