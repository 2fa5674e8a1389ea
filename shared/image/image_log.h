#pragma once
// The image helpers report refused files and failed writes through one
// callback that the program points at its history log. Without one set,
// the lines are dropped.

#include <functional>
#include <string_view>

using ImageLogFn = std::function<void(std::string_view line)>;

// Installs (or, with an empty function, removes) the sink. Thread-safe.
void SetImageLog(ImageLogFn fn);

// Writes one line to the sink, if any. Thread-safe; never throws.
void LogImage(std::string_view line);
