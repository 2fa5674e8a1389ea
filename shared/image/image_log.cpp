#include "shared/image/image_log.h"

#include <mutex>

namespace {
std::mutex g_logLock;
ImageLogFn g_log;
}  // namespace

void SetImageLog(ImageLogFn fn) {
    std::lock_guard lock(g_logLock);
    g_log = std::move(fn);
}

void LogImage(std::string_view line) {
    ImageLogFn fn;
    {
        std::lock_guard lock(g_logLock);
        fn = g_log;
    }
    if (!fn) return;
    try {
        fn(line);
    } catch (...) {
        // A failing log must not take the caller down.
    }
}
