/*
 * Expands brace patterns into names and splits '|' tables into trimmed fields. expandPattern
 * builds the names from left to right, taking each brace's alternatives from expandBrace.
 * readTable leaves patterns as they are, so callers pass the field they want on to expandPattern.
 * A table without rows also comes back empty, but with no error set.
 */
#include "tools/skingen/name_table.h"

#include <charconv>
#include <fstream>

namespace skingen {
namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Blank input must stop here, as substr would throw on npos.
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool parseInt(std::string_view s, int& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be consumed, so "12x" is not a number.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The alternatives one brace body stands for.
bool expandBrace(std::string_view body, std::vector<std::string>& out) {
    const auto dots = body.find("..");
    if (dots != std::string_view::npos) {
        const auto lo = body.substr(0, dots);
        const auto hi = body.substr(dots + 2);
        int a = 0, b = 0;
        if (parseInt(lo, a) && parseInt(hi, b)) {
            // At most 4097 numbers per range. Leading zeros are lost: "01..03" gives 1, 2, 3.
            if (a > b || b - a > 4096) return false;
            for (int i = a; i <= b; ++i) out.push_back(std::to_string(i));
            return true;
        }
        // Reached only when the ends are not both numbers, as in "A..P".
        if (lo.size() == 1 && hi.size() == 1 && lo[0] <= hi[0]) {
            for (char c = lo[0]; c <= hi[0]; ++c) out.emplace_back(1, c);
            return true;
        }
        return false;
    }
    size_t start = 0;
    while (true) {
        const auto comma = body.find(',', start);
        // Without a further comma the count is huge and substr stops at the end. Empty
        // alternatives are kept, so ",-d" gives "" and "-d".
        out.emplace_back(body.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

std::vector<std::string> expandPattern(std::string_view pattern, std::string* error) {
    // Starts with one empty name for the loop to extend; an empty list would stay empty.
    std::vector<std::string> result{std::string()};
    size_t pos = 0;
    while (pos < pattern.size()) {
        const auto open = pattern.find('{', pos);
        const auto literal =
            pattern.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
        for (auto& r : result) r += literal;
        if (open == std::string_view::npos) break;
        // The first closing brace ends the group, so braces cannot nest.
        const auto close = pattern.find('}', open);
        std::vector<std::string> alternatives;
        if (close == std::string_view::npos ||
            !expandBrace(pattern.substr(open + 1, close - open - 1), alternatives)) {
            if (error) *error = "bad pattern: " + std::string(pattern);
            return {};
        }
        std::vector<std::string> next;
        next.reserve(result.size() * alternatives.size());
        // Earlier braces vary slowest.
        for (const auto& r : result)
            for (const auto& a : alternatives) next.push_back(r + a);
        result = std::move(next);
        pos = close + 1;
    }
    return result;
}

std::vector<std::vector<std::string>> readTable(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file);
    if (!in) {
        if (error) *error = "cannot read " + file.string();
        return {};
    }
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        const auto text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        std::vector<std::string> fields;
        size_t start = 0;
        while (true) {
            const auto bar = text.find('|', start);
            // Fields are copied because text points into line, which the next getline overwrites.
            // "a||b" gives three fields, and a row has at least one.
            fields.emplace_back(trim(text.substr(start, bar - start)));
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        rows.push_back(std::move(fields));
    }
    return rows;
}

}  // namespace skingen
