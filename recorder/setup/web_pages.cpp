/*
 * Turns a page template into an up-to-date web root. ReadWebcamTemplate fills the source folder
 * and two name lists, passing each name through SafeRelativeName; RebuildWebPages then joins those
 * names to its folders without checking them again, so it relies on a template that was read this
 * way. It makes the folders, copies what is missing, and sends each page's text through
 * RewriteLinkviewParam once per parameter before replacing the page. Failures of single files go
 * to the caller's callback and do not stop the loop.
 */
#include "recorder/setup/web_pages.h"

#include "platform/files/replace_file.h"
#include "platform/ini/ini.h"
#include "platform/net/host_name.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

// Writes `out` only on success, and null is allowed for a caller that wants just the verdict.
bool SafeRelativeName(std::string_view name, std::string* out) {
    std::string s(name);
    for (char& c : s)
        if (c == '\\') c = '/';
    if (s.empty() || s.front() == '/') return false;
    if (s.size() >= 2 && s[1] == ':') return false;  // a drive letter
    size_t start = 0;
    while (start <= s.size()) {
        // The last component has no '/' after it, so min turns npos into the end of the string.
        // For "a/b" the parts are 0..1 and 2..3; start then becomes 4, past the size of 3, and the
        // loop ends.
        const size_t end = std::min(s.find('/', start), s.size());
        const std::string_view part(s.data() + start, end - start);
        if (part == "..") return false;
        // An empty part at the very end gets past this test; it means a trailing '/', which is
        // refused after the loop.
        if (part.empty() && end < s.size()) return false;  // "a//b"
        start = end + 1;
    }
    if (s.back() == '/') return false;
    if (s.find('\0') != std::string::npos) return false;
    if (out) *out = std::move(s);
    return true;
}

bool ReadWebcamTemplate(const fs::path& file, WebcamTemplate* out, std::string* error) {
    namespace ini = platform::ini;
    WebcamTemplate t;
    const auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    std::string dir = ini::getString(file, "source", "dir", "", 259);
    for (char& c : dir)
        if (c == '\\') c = '/';
    if (!dir.empty()) {
        // The folder carries its own trailing separator; checked without it.
        std::string bare = dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
        if (!SafeRelativeName(bare, nullptr)) return fail("the source folder \"" + dir + "\" is not a relative path");
    }
    t.dir = dir;
    // Reads keys "0" to "n-1" of a section. An empty name is refused like an unsafe one, so one
    // bad entry rejects the whole template.
    const auto readList = [&](const char* section, std::vector<std::string>& list) {
        const int n = ini::getInt(file, section, "n", 0);
        if (n < 0 || n > kMaxTemplateNames)
            return fail(std::string("section ") + section + " counts " + std::to_string(n) + " names");
        for (int i = 0; i < n; ++i) {
            const std::string raw = ini::getString(file, section, std::to_string(i), "", 259);
            std::string name;
            // The name is checked alone because it is appended to the web root, and again behind
            // the source folder because that joined path is what gets read.
            if (!SafeRelativeName(raw, &name) || !SafeRelativeName(t.dir + name, nullptr))
                return fail(std::string("name ") + std::to_string(i) + " of section " + section + " (\"" + raw +
                            "\") is not a relative path");
            list.push_back(std::move(name));
        }
        return true;
    };
    // `out` is assigned only after both lists pass, so a failed read leaves the caller's template
    // as it was.
    if (!readList("source", t.files) || !readList("UpdateHTML", t.pages)) return false;
    *out = std::move(t);
    return true;
}

std::string RewriteLinkviewParam(std::string_view page, std::string_view param, std::string_view value) {
    std::string out;
    out.reserve(page.size() + 64);
    bool inObject = false;
    size_t start = 0;
    while (start < page.size()) {
        size_t end = page.find('\n', start);
        if (end == std::string_view::npos) end = page.size();
        const std::string_view line = page.substr(start, end - start);
        start = end + 1;
        if (!inObject) {
            const size_t id = line.find("id");
            const size_t tag = line.find("Linkview");
            inObject = id != std::string_view::npos && id > 0 && tag != std::string_view::npos && tag > id;
            // The newline is added even when the page's last line had none. A page that already
            // ends with one gains nothing, since the loop stops at start == size.
            out.append(line).push_back('\n');
            continue;
        }
        const size_t pn = line.find("param name");
        const size_t name = line.find(param);
        const size_t eq = line.rfind('=');
        const size_t gt = line.rfind('>');
        const bool isParam = pn != std::string_view::npos && pn > 0 && name != std::string_view::npos && name > pn &&
                             eq != std::string_view::npos && gt != std::string_view::npos && gt >= eq + 2;
        if (!isParam) {
            out.append(line).push_back('\n');
            continue;
        }
        // Keeps the "=" and one character after it, then puts the quoted value before the last
        // ">". With value 8080, `<param name="Port" value= "80">` becomes `<param name="Port"
        // value= "8080">`.
        out.append(line.substr(0, eq + 2)).append("\"").append(value).append("\"").append(line.substr(gt));
        out.push_back('\n');
        // One parameter line is changed per object line; the search then waits for the next
        // object.
        inObject = false;
    }
    return out;
}

bool ValidServerName(std::string_view name) {
    return name.size() <= kMaxServerName && (name.empty() || platform::IsHostNameOrAddress(name));
}

namespace {

bool readWhole(const fs::path& p, std::string* out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// Makes the folders of `target` below `root` from the left.
bool makeParents(const fs::path& root, const fs::path& target) {
    fs::path at = root;
    // Only folders between root and file remain: for root "w" and target "w/a/b.htm" this is "a".
    // A file directly in the root gives an empty path and the loop does nothing.
    const fs::path rel = target.lexically_relative(root).parent_path();
    for (const fs::path& part : rel) {
        at /= part;
        std::error_code ec;
        if (fs::is_directory(at, ec)) continue;
        if (!fs::create_directory(at, ec)) return false;
    }
    return true;
}

// Copies the installation's file to a missing target; false (reported) when
// the source is missing or the copy fails.
bool install(const fs::path& source, const fs::path& root, const fs::path& target, const WebPageFailure& fail) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        fail(66, source.string());
        return false;
    }
    if (!makeParents(root, target) || !platform::copyFileWhole(source, target)) {
        fail(66, source.string());
        return false;
    }
    return true;
}

bool makeFolder(const fs::path& p) {
    std::error_code ec;
    // Tested first because create_directory also returns false for a folder that already exists.
    if (fs::is_directory(p, ec)) return true;
    return fs::create_directory(p, ec);
}

}  // namespace

bool RebuildWebPages(const fs::path& appDir, const WebcamTemplate& tmpl, const fs::path& webRoot,
                     const WebPageValues& values, const WebPageFailure& fail) {
    // The root must come before "Capture", since create_directory makes a single level.
    if (!makeFolder(webRoot)) {
        fail(53, webRoot.string());
        return false;
    }
    if (!makeFolder(webRoot / "Capture")) {
        fail(53, (webRoot / "Capture").string());
        return false;
    }
    const auto source = [&](const std::string& name) { return appDir / (tmpl.dir + name); };
    for (const std::string& name : tmpl.files) {
        const fs::path target = webRoot / name;
        std::error_code ec;
        // symlink_status looks at the link itself, so even a dangling link counts as existing and
        // is not copied over.
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        install(source(name), webRoot, target, fail);
    }
    for (const std::string& name : tmpl.pages) {
        const fs::path target = webRoot / name;
        std::error_code ec;
        // A freshly copied page falls through to the rewrite; a failed copy was already reported
        // by install, so the page is just skipped.
        if (!fs::exists(fs::symlink_status(target, ec)) && !install(source(name), webRoot, target, fail)) continue;
        std::string text;
        // A link or folder under the page's name is not a regular file here, so it is reported and
        // left alone.
        if (!fs::is_regular_file(fs::symlink_status(target, ec)) || !readWhole(target, &text)) {
            fail(67, target.string());
            continue;
        }
        // Each pass works on the previous pass's result and scans from the top, so the parameters
        // may stand in any order inside the object.
        text = RewriteLinkviewParam(text, "Quality", std::to_string(values.quality));
        text = RewriteLinkviewParam(text, "ServerIP", values.serverName);
        text = RewriteLinkviewParam(text, "Port", std::to_string(values.port));
        if (!platform::replaceFile(target, text)) fail(67, target.string());
    }
    return true;
}
