/*
 * Reads and edits ini text along two separate paths. Reading decodes a file to UTF-8 once, then
 * indexes its sections and keys for look-ups; the one-off readers share such parsed files through
 * a cache that is checked against the file's stat data. Editing works on the raw, undecoded lines,
 * so lines it does not touch go back byte for byte with their own line ends. A writer holds
 * g_writeMutex from loading to replacing the file, then drops the file's cache entries under
 * g_cacheMutex; code that holds the cache lock must therefore not start a write. On both paths a
 * section repeated under several headers counts as one, and the first of repeated keys wins.
 */
#include "platform/ini/ini.h"

#include "platform/appdir/app_dir.h"
#include "platform/files/replace_file.h"

#include <iconv.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace fs = std::filesystem;

namespace platform::ini {

namespace {

// decodeText strips this mark for the reading path, but edits keep the raw bytes, so there it
// still stands before the first line's text and sectionOf has to step over it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr uintmax_t kMaxFile = 16u << 20;  // far above any data file of ours

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Decodes each sequence to its code point and checks the value, not just the bit patterns. Empty
// and pure ASCII text pass. decodeText uses the answer to choose between keeping the bytes and
// converting them, so a loose check here would let code page text through unconverted.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else
            return false;
        // n continuation bytes must follow the lead byte; a sequence cut off by the end of the
        // text fails here, before s[i + k] could read past it.
        if (s.size() - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        // The smallest code point that needs n continuation bytes; anything lower is an overlong
        // form. C0 80 gives n = 1 and cp = 0, below 0x80, so it fails; E2 82 AC gives n = 2 and cp
        // = 0x20AC, which passes.
        static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// The first maxChars characters of UTF-8 text, never splitting one.
std::string cut(std::string_view s, size_t maxChars) {
    size_t chars = 0, i = 0;
    while (i < s.size()) {
        if (chars == maxChars) break;
        // Steps over the lead byte and then its continuation bytes (10xxxxxx), so i stops only at
        // character boundaries. With maxChars 1, a two-byte character is kept whole as 2 bytes.
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++chars;
    }
    return std::string(s.substr(0, i));
}

// One line of a file as it stands, with its own line end.
struct Line {
    std::string text;
    // Empty only for a last line that ends with the data. An edit that adds a line after such a
    // line has to give it an end first, or the two would run together.
    std::string eol;
};

// Calls fn(text, eol) for each line. Lines end in CR LF, LF or a lone CR
// (files from every kind of system).
template <class Fn>
void forEachLine(std::string_view data, Fn&& fn) {
    size_t i = 0;
    while (i < data.size()) {
        size_t j = i;
        while (j < data.size() && data[j] != '\r' && data[j] != '\n') ++j;
        // The data ends without a line end: the rest is passed with an empty eol. Data that does
        // end in a line end yields no extra empty line, and empty data yields no call at all.
        if (j == data.size()) {
            fn(data.substr(i), std::string_view());
            return;
        }
        const size_t n = data[j] == '\r' && j + 1 < data.size() && data[j + 1] == '\n' ? 2 : 1;
        fn(data.substr(i, j - i), data.substr(j, n));
        i = j + n;
    }
}

// Copies the text, so the lines stay valid after the caller's buffer is gone. joinLines is the
// exact inverse as long as no line is changed.
std::vector<Line> splitLines(std::string_view data) {
    std::vector<Line> lines;
    forEachLine(data, [&](std::string_view text, std::string_view eol) {
        lines.push_back({std::string(text), std::string(eol)});
    });
    return lines;
}

// "[name]" -> name; nullopt for other lines. Text after ']' is ignored.
std::optional<std::string_view> sectionOf(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    text = trim(text);
    if (text.empty() || text.front() != '[') return std::nullopt;
    text.remove_prefix(1);
    // Without a ']' find gives npos and the rest of the line is the name, so "[abc" opens section
    // abc. "[]" is a header too, with an empty name, which differs from nullopt.
    return trim(text.substr(0, text.find(']')));
}

// "key=value" -> key (trimmed); nullopt for comments, blank and other lines.
std::optional<std::pair<std::string_view, std::string_view>> keyOf(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty() || t.front() == ';' || t.front() == '#') return std::nullopt;
    // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". The returned views point
    // into the caller's text and must not outlive it.
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = trim(t.substr(0, eq));
    if (key.empty()) return std::nullopt;
    return std::pair{key, trim(t.substr(eq + 1))};
}

bool readFile(const fs::path& p, std::string& out) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(p, ec);
    if (ec || size > kMaxFile) return false;
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.resize(static_cast<size_t>(size));
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    // The file may have shrunk since its size was taken; only the bytes really read are kept.
    out.resize(static_cast<size_t>(in.gcount()));
    return !in.bad();
}

// Writers in this process go one at a time so that no update is lost.
std::mutex g_writeMutex;

// The file a write goes to: an existing one whose name differs only in
// letter case stands for the name asked for: the files and the names that
// programs ask for were made on a file system blind to letter case.
fs::path writeTarget(const fs::path& file) { return resolveNoCase(file); }

// Loads the lines of a file for an edit; a missing file is empty.
bool loadForEdit(const fs::path& file, std::vector<Line>& lines, std::string& eol) {
    std::string data;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        // The bytes are not decoded here, so an edit leaves the file's encoding alone.
        if (!readFile(file, data)) return false;
    } else if (ec) {
        return false;
    }
    lines = splitLines(data);
    eol = "\r\n";  // files we create follow the data files' convention
    // The first line's end sets the style for added lines; existing lines keep their own, even in
    // a file that mixes them.
    if (!lines.empty() && !lines.front().eol.empty()) eol = lines.front().eol;
    return true;
}

std::string joinLines(const std::vector<Line>& lines) {
    std::string out;
    for (const auto& l : lines) out += l.text + l.eol;
    return out;
}

// Range of the section's body: [header + 1, end).
struct SectionSpan {
    size_t header, end;
};

// Finds each stretch of a section that may be repeated. SIZE_MAX marks a span still open; the next
// header of whatever name closes it, or else the end of the file. For the lines [A], x=1, [B], [A]
// the spans of A are {0, 2} and {3, 4}. They come in file order and do not overlap, which lets
// callers erase from the back.
std::vector<SectionSpan> findSections(const std::vector<Line>& lines, std::string_view section) {
    std::vector<SectionSpan> spans;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto name = sectionOf(lines[i].text);
        if (!name) continue;
        if (!spans.empty() && spans.back().end == SIZE_MAX) spans.back().end = i;
        if (equalNoCase(*name, section)) spans.push_back({i, SIZE_MAX});
    }
    if (!spans.empty() && spans.back().end == SIZE_MAX) spans.back().end = lines.size();
    return spans;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string decodeText(std::string_view bytes, const char* codePage) {
    if (bytes.substr(0, kBom.size()) == kBom) return std::string(bytes.substr(kBom.size()));
    // Text that is already valid UTF-8 is kept even when a code page is given, as converting it
    // again would garble it. An unknown code page also falls back to the bytes as they are.
    if (!codePage || !*codePage || validUtf8(bytes)) return std::string(bytes);
    iconv_t cd = ::iconv_open("UTF-8", codePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);

    std::string out;
    out.reserve(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buf[4096];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        const size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
        // iconv may convert a part before it stops with an error, so the output is taken before
        // the result is looked at.
        out.append(buf, static_cast<size_t>(o - buf));
        if (r != static_cast<size_t>(-1)) continue;
        // The buffer was full, not the input bad. It has just been emptied into out, so the next
        // round carries on from where in now points.
        if (errno == E2BIG) continue;
        // A byte the code page does not map, or a cut multi-byte character.
        out += "\xEF\xBF\xBD";
        // Skipping exactly one byte guarantees progress and lets conversion resume at the next
        // one; the call below puts the converter back in its initial state, so the bad byte does
        // not affect what follows.
        ++in;
        --inLeft;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(cd);
    return out;
}

namespace {

// Multiplying the section's hash makes the pair's order count. Different pairs may still share a
// hash; findEntry compares both names, so that costs time and not correctness.
size_t entryHash(size_t sectionHash, std::string_view key) { return sectionHash * 31 + hashNoCase(key); }

}  // namespace

// The hash must be hashNoCase(name), as load stored it; with another hash the section would not be
// found.
std::optional<uint32_t> IniFile::findSection(std::string_view name, size_t hash) const {
    return sections_.find(hash, [&](uint32_t i) { return equalNoCase(sectionList_[i].name, name); });
}

std::optional<uint32_t> IniFile::findEntry(std::string_view section, size_t sectionHash, std::string_view key) const {
    return index_.find(entryHash(sectionHash, key), [&](uint32_t i) {
        return equalNoCase(entries_[i].key, key) && equalNoCase(entries_[i].section, section);
    });
}

bool IniFile::load(const fs::path& file, const char* codePage) {
    // Everything is emptied first, so a load that fails leaves an empty file and not the previous
    // contents.
    entries_.clear();
    sectionList_.clear();
    sections_.clear();
    index_.clear();
    text_.reset();
    loaded_ = false;
    std::string raw;
    if (!readFile(resolveNoCase(file), raw)) return false;
    // The decoded text is stored before parsing because the line, section and key views made below
    // point into it.
    text_ = std::make_shared<const std::string>(decodeText(raw, codePage));
    const std::string_view text = *text_;

    // Room for every line at once: the entry table never grows and moves.
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    if (lines > SlotIndex::kMaxItems) return false;
    entries_.reserve(lines);
    size_t current = std::string::npos;  // into sectionList_
    forEachLine(text, [&](std::string_view line, std::string_view) {
        if (const auto name = sectionOf(line)) {
            const size_t hash = hashNoCase(*name);
            // A header seen before makes its section current again, so keys under a second [A]
            // join those of the first.
            if (const auto found = findSection(*name, hash)) {
                current = *found;
                return;
            }
            current = sectionList_.size();
            sections_.insert(hash, uint32_t(current));
            sectionList_.push_back({*name, std::string::npos, std::string::npos, hash});
            return;
        }
        // Keys before the first header belong to no section and are dropped.
        if (current == std::string::npos) return;
        const auto kv = keyOf(line);
        if (!kv) return;
        Section& sec = sectionList_[current];
        // The first of repeated keys counts.
        if (findEntry(sec.name, sec.hash, kv->first)) return;
        // The number is the place the push_back below fills, so no look-up may come between the
        // two.
        index_.insert(entryHash(sec.hash, kv->first), uint32_t(entries_.size()));
        // Chains the section's entries through entries_, since those of a split section do not lie
        // side by side. With [A] x, [B] y, [A] z the entries are 0, 1 and 2: A has first = 0 and
        // last = 2, and entry 0 points on to 2.
        if (sec.last == std::string::npos)
            sec.first = entries_.size();
        else
            entries_[sec.last].nextInSection = entries_.size();
        sec.last = entries_.size();
        entries_.push_back({sec.name, kv->first, kv->second, std::string::npos});
    });
    loaded_ = true;
    return true;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    const auto i = findEntry(section, hashNoCase(section), key);
    if (!i) return std::nullopt;
    return std::string(entries_[*i].value);
}

std::string IniFile::get(std::string_view section, std::string_view key, std::string_view def,
                         size_t maxChars) const {
    const auto v = value(section, key);
    // The limit applies to the default as well as to a value from the file. A key that is present
    // but empty gives "", not the default.
    return cut(v ? std::string_view(*v) : def, maxChars);
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> out;
    out.reserve(sectionList_.size());
    for (const Section& sec : sectionList_) out.emplace_back(sec.name);
    return out;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> out;
    const auto found = findSection(section, hashNoCase(section));
    if (!found) return out;
    // Follows the chain load built, so keys come in file order. A section without keys has first =
    // npos and gives an empty list.
    for (size_t i = sectionList_[*found].first; i != std::string::npos; i = entries_[i].nextInSection)
        out.emplace_back(entries_[i].key);
    return out;
}

namespace {

// Files parsed for the one-off readers, kept while the file stays the same
// generation: the same inode (writes replace the file), size and times.
struct CachedFile {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    // Shared with the callers, so a parsed file in use lives on when its cache entry is dropped.
    std::shared_ptr<const IniFile> parsed;
};

std::mutex g_cacheMutex;
std::unordered_map<std::string, CachedFile> g_cache;  // path + '\n' + code page
constexpr size_t kMaxCached = 64;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::shared_ptr<const IniFile> parsedFile(const fs::path& file, const char* codePage) {
    const fs::path path = resolveNoCase(file);
    struct stat st {};
    // A file that cannot be examined reads as empty, so callers get their defaults; nothing is
    // cached, and the next call looks again.
    if (::stat(path.c_str(), &st) != 0) return std::make_shared<const IniFile>();
    const std::string key = path.string() + '\n' + (codePage ? codePage : "");
    {
        std::lock_guard lock(g_cacheMutex);
        const auto it = g_cache.find(key);
        if (it != g_cache.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
            it->second.size == st.st_size && sameTime(it->second.mtime, st.st_mtim) &&
            sameTime(it->second.ctime, st.st_ctim))
            return it->second.parsed;
    }
    // Parsed without the lock, so a slow read does not hold up readers of other files. Two threads
    // may parse the same file at once; the later store simply replaces the earlier.
    auto parsed = std::make_shared<IniFile>();
    parsed->load(path, codePage);
    // The generation just read, unless the file moved on while it was read.
    struct stat after {};
    // If the file changed during the read, the result is still returned but not cached, since it
    // could not be tied to one generation.
    if (::stat(path.c_str(), &after) == 0 && after.st_ino == st.st_ino && after.st_size == st.st_size &&
        sameTime(after.st_mtim, st.st_mtim)) {
        std::lock_guard lock(g_cacheMutex);
        // Emptying the whole cache keeps it at 64 entries or fewer without tracking use; the files
        // dropped are parsed again when next asked for.
        if (g_cache.size() >= kMaxCached) g_cache.clear();
        g_cache[key] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, parsed};
    }
    return parsed;
}

// A write of ours is seen by the next read whatever the clock's grain.
void forget(const fs::path& file) {
    std::lock_guard lock(g_cacheMutex);
    // The prefix covers the file's entries for every code page, and its '\n' keeps "a.ini" from
    // also matching "a.ini.bak".
    const std::string prefix = file.string() + '\n';
    std::erase_if(g_cache, [&](const auto& e) { return e.first.compare(0, prefix.size(), prefix) == 0; });
}

bool replaceAndForget(const fs::path& target, const std::string& bytes) {
    const bool ok = replaceFile(target, bytes);
    forget(target);
    return ok;
}

}  // namespace

std::string getString(const fs::path& file, std::string_view section, std::string_view key,
                      std::string_view def, size_t maxChars, const char* codePage) {
    return parsedFile(file, codePage)->get(section, key, def, maxChars);
}

// Fills all count places, with 0 for missing, empty or non-numeric pieces: "5,,x,7" with count 5
// gives 5, 0, 0, 7, 0. Values outside int are clamped.
void parseIntList(std::string_view value, int* out, int count) {
    size_t start = 0;
    for (int i = 0; i < count; ++i) {
        out[i] = 0;
        if (start > value.size()) continue;
        const size_t comma = value.find(',', start);
        const std::string piece(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start));
        const long v = std::strtol(piece.c_str(), nullptr, 10);
        out[i] = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
        // One past the end marks the list as used up, while start == size is still a piece: the
        // empty one after a trailing comma.
        start = comma == std::string_view::npos ? value.size() + 1 : comma + 1;
    }
}

int getInt(const fs::path& file, std::string_view section, std::string_view key, int def) {
    const auto f = parsedFile(file, nullptr);
    const auto v = f->value(section, key);
    // Only a missing or empty value gives the default. Text without leading digits gives 0, and
    // "12abc" gives 12.
    if (!v || v->empty()) return def;
    std::string_view s = *v;
    bool neg = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    long long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Stopping just above INT_MAX + 1 keeps n far from overflow, while 2147483648 itself
        // passes, so that "-2147483648" comes out exactly; without the sign it is clamped to
        // INT_MAX.
        if (n > static_cast<long long>(INT_MAX) + 1) break;  // saturate below
    }
    if (neg) n = -n;
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

bool writeString(const fs::path& file, std::string_view section, std::string_view key,
                 std::optional<std::string_view> value) {
    // Text that would change the file's structure is refused.
    const std::string_view sec = trim(section), k = trim(key);
    // A ']' would end the name early when read back, just as an '=' would cut a key short; a key
    // starting with '[', ';' or '#' would read back as a header or a comment.
    if (sec.empty() || hasLineBreak(sec) || sec.find(']') != std::string_view::npos) return false;
    if (k.empty() || hasLineBreak(k) || k.find('=') != std::string_view::npos || k.front() == '[' ||
        k.front() == ';' || k.front() == '#')
        return false;
    if (value && hasLineBreak(*value)) return false;

    // Held from loading to replacing: two writers that loaded the same old lines would otherwise
    // undo each other's change.
    std::lock_guard lock(g_writeMutex);
    const fs::path target = writeTarget(file);
    std::vector<Line> lines;
    std::string eol;
    if (!loadForEdit(target, lines, eol)) return false;

    const auto spans = findSections(lines, sec);
    auto isKey = [&](const Line& l) {
        const auto kv = keyOf(l.text);
        return kv && equalNoCase(kv->first, k);
    };
    if (!value) {
        // Every copy goes, so that no older duplicate shows through.
        bool found = false;
        // Spans and lines are both walked from the back, so an erase does not shift the indexes
        // still to be visited. For a span {2, 6} i runs 5, 4, 3 and the header at 2 stays.
        for (auto it = spans.rbegin(); it != spans.rend(); ++it)
            for (size_t i = it->end; i-- > it->header + 1;)
                if (isKey(lines[i])) {
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                    found = true;
                }
        // Deleting a key that is not there succeeds without touching the file.
        return !found || replaceAndForget(target, joinLines(lines));
    }
    for (const auto& span : spans) {
        for (size_t i = span.header + 1; i < span.end; ++i) {
            if (!isKey(lines[i])) continue;
            // The file's own spelling of the key is kept, while spaces around the key and value
            // go. The first match in file order is changed because that is the one load keeps.
            std::string text = std::string(keyOf(lines[i].text)->first) + '=' + std::string(trim(*value));
            // An unchanged line means no write, so the file keeps its inode and times and its
            // cached parse stays good.
            if (text == lines[i].text) return true;
            lines[i].text = std::move(text);
            return replaceAndForget(target, joinLines(lines));
        }
    }

    const std::string entry = std::string(k) + '=' + std::string(trim(*value));
    if (!spans.empty()) {
        // After the section's last non-blank line, so a blank separator stays.
        size_t at = spans.front().end;
        while (at > spans.front().header + 1 && trim(lines[at - 1].text).empty()) --at;
        if (lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{entry, eol});
    } else {
        if (!lines.empty()) {
            if (lines.back().eol.empty()) lines.back().eol = eol;
            // Sets the new section apart with one blank line, unless the file already ends in one.
            if (!trim(lines.back().text).empty()) lines.push_back({"", eol});
        }
        lines.push_back({'[' + std::string(sec) + ']', eol});
        lines.push_back({entry, eol});
    }
    return replaceAndForget(target, joinLines(lines));
}

bool deleteSection(const fs::path& file, std::string_view section) {
    std::lock_guard lock(g_writeMutex);
    const fs::path target = writeTarget(file);
    std::error_code ec;
    // A missing file has no section to delete, which counts as success; an error while checking
    // does not.
    if (!fs::exists(target, ec)) return !ec;
    std::vector<Line> lines;
    std::string eol;
    if (!loadForEdit(target, lines, eol)) return false;
    const auto spans = findSections(lines, trim(section));
    if (spans.empty()) return true;
    // From the back, so the earlier spans stay valid. The erase takes the header and its whole
    // body, comments and blank lines included, for each repeat of the section.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(it->header),
                    lines.begin() + static_cast<std::ptrdiff_t>(it->end));
    return replaceAndForget(target, joinLines(lines));
}

// Names come in order of first appearance, and a repeated section is listed once.
std::vector<std::string> sectionNames(const fs::path& file) { return parsedFile(file, nullptr)->sections(); }

std::vector<std::string> keyNames(const fs::path& file, std::string_view section) {
    return parsedFile(file, nullptr)->keys(section);
}

}  // namespace platform::ini
