/*
 * Finds the folder of the running program and matches names with ASCII letter case ignored. appDir
 * tries the forced folder, then the environment, then the link to the running executable. The name
 * helpers share one folding function, so comparing, folding and hashing agree on which names are
 * the same.
 */
#include "platform/appdir/app_dir.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::mutex g_mutex;
std::string g_forced;

std::string withSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s.push_back('/');
    return s;
}

// Only A to Z change, whatever the locale; bytes of multi-byte characters pass through as they
// are.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string foldCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = fold(c);
    return r;
}

size_t hashNoCase(std::string_view s) {
    size_t h = 1469598103934665603ull;  // FNV-1a over the folded bytes
    for (char c : s) h = (h ^ static_cast<unsigned char>(fold(c))) * 1099511628211ull;
    return h;
}

std::string appDir() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_forced.empty()) return g_forced;
    }
    if (const char* env = std::getenv("KX_APPDIR"); env && *env) return withSlash(env);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    return withSlash(exe.parent_path().string());
}

fs::path appDirPath() { return fs::path(appDir()); }

void setAppDirForTesting(const std::string& dir) {
    std::lock_guard lock(g_mutex);
    g_forced = dir.empty() ? std::string() : withSlash(dir);
}

// Walks the path part by part and lists a folder only where the exact name does not exist.
fs::path resolveNoCase(const fs::path& p) {
    std::error_code ec;
    if (p.empty() || fs::exists(p, ec)) return p;

    fs::path cur = p.has_root_path() ? p.root_path() : fs::path();
    for (const fs::path& part : p.relative_path()) {
        const std::string name = part.string();
        if (name.empty()) continue;
        fs::path exact = cur / part;
        // A directory listing leaves out "." and "..", so they could not be found by the search
        // below.
        if (name == "." || name == ".." || fs::exists(exact, ec)) {
            cur = std::move(exact);
            continue;
        }
        // Several entries may differ only in case; take the first in name order
        // so the choice does not depend on the directory's internal order.
        fs::path found;
        // Only the listing uses "."; cur stays empty, so a relative request gives a result without
        // a leading "./".
        const fs::path dir = cur.empty() ? fs::path(".") : cur;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path fn = it->path().filename();
            if (equalNoCase(fn.string(), name) && (found.empty() || fn < found)) found = fn;
        }
        // The request comes back whole, without the parts already matched.
        if (found.empty()) return p;
        cur /= found;
    }
    return cur;
}

}  // namespace platform
