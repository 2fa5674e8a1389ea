#pragma once
// Reading the skin's name lists (bitmaps.txt, layout_keys.txt): lines of
// fields separated by '|', '#' starts a comment line. A field may hold brace
// patterns that stand for several names: "{A..P}", "{1..16}" and "{UP,DW}";
// several braces multiply ("{A..B}_{UP,DW}" -> A_UP A_DW B_UP B_DW).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace skingen {

// Every name the pattern stands for, in order. Empty with *error set when
// the pattern is malformed (unclosed brace, bad range).
std::vector<std::string> expandPattern(std::string_view pattern, std::string* error = nullptr);

// The table's rows, each field trimmed. Empty with *error set when the file
// cannot be read.
std::vector<std::vector<std::string>> readTable(const std::filesystem::path& file,
                                                std::string* error = nullptr);

}  // namespace skingen
