#include "recorder/ui/setup_page.h"

#include <map>
#include <mutex>

namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::map<int, SetupPageFactory>& pages() {
    static std::map<int, SetupPageFactory> p;
    return p;
}
}  // namespace

void RegisterSetupPage(int page, SetupPageFactory factory) {
    std::lock_guard g(lock());
    if (factory)
        pages()[page] = std::move(factory);
    else
        pages().erase(page);
}

SetupPageFactory FindSetupPage(int page) {
    std::lock_guard g(lock());
    auto it = pages().find(page);
    return it == pages().end() ? SetupPageFactory() : it->second;
}
