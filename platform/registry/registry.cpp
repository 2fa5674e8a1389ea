/*
 * Keeps a tree of keys and typed values for two hives in one checksummed file shared between
 * processes. Each Registry caches the parsed tree; reads call refresh, which reloads it when the
 * file's signature has changed. Writes go through Impl::modify, which takes the mutex and then a
 * lock file, refreshes, applies the edit and replaces the file by rename, so readers need no file
 * lock. A damaged file reads as empty and is moved aside before the first write that changes
 * something.
 */
#include "platform/registry/registry.h"

#include "platform/appdir/app_dir.h"
#include "platform/bytes/little_endian.h"
#include "platform/index/slot_index.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Store file layout (all integers little-endian):
//   header: "KXRG", u32 version, u32 key count, u32 CRC-32 of the body
//   body, per key: u32 path length, path ("HKLM\a\b", components joined by
//   '\'), u32 value count; per value: u32 name length, name, u32 type,
//   u32 data length, data.
constexpr char kMagic[4] = {'K', 'X', 'R', 'G'};
constexpr uint32_t kVersion = 1;
// Four fields of four bytes: magic, version, key count and checksum.
constexpr size_t kHeaderSize = 16;

// Caps: a key name as long as Windows allows one (stores may come from
// there), and sizes that no settings store of ours comes near; anything
// above is damage.
constexpr size_t kMaxKeyName = 255;
// This cap and the next are checked in setValue and again in parse, so a value accepted for
// writing is not refused for its size on reading.
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxData = 1u << 20;
constexpr size_t kMaxPath = 32767;
// Key depth below a hive. Every key's record repeats its whole path, so deep
// chains grow the file with the square of their depth; no store of ours
// nests more than a handful of levels.
constexpr size_t kMaxDepth = 64;
constexpr uint64_t kMaxFile = 64ull << 20;

struct Value {
    std::string name;
    RegValue v;
};

// One key. `name` keeps the spelling it was created with, while lookups go through the folded
// name. valueIndex mirrors the positions in `values`, so code that adds, removes or moves values
// must update both.
struct Node {
    std::string name;
    std::map<std::string, std::unique_ptr<Node>> kids;  // by folded name: listed in letter-case-blind order
    std::vector<Value> values;                          // in creation order
    platform::SlotIndex valueIndex;                     // name without case -> position in values

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Torn down without recursion, whatever the depth of the tree.
    ~Node() { clearKids(); }
    void clearKids() {
        std::vector<std::unique_ptr<Node>> pending;
        for (auto& [k, kid] : kids) pending.push_back(std::move(kid));
        kids.clear();
        while (!pending.empty()) {
            std::unique_ptr<Node> n = std::move(pending.back());
            pending.pop_back();
            // The grandchildren move to the pending list before `n` is destroyed, so its own
            // destructor finds no kids and does not descend.
            for (auto& [k, kid] : n->kids) pending.push_back(std::move(kid));
            n->kids.clear();
        }
    }
    void clearValues() {
        values.clear();
        valueIndex.clear();
    }

    Node* child(std::string_view n) const {
        auto it = kids.find(foldCase(n));
        return it == kids.end() ? nullptr : it->second.get();
    }
    // An existing child keeps its first spelling: after "Foo", a call with "FOO" returns the same
    // node, still named "Foo".
    Node* makeChild(std::string_view n) {
        auto& slot = kids[foldCase(n)];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = std::string(n);
        }
        return slot.get();
    }
    std::optional<uint32_t> position(std::string_view n, size_t hash) const {
        // The names themselves are compared as well, since different names can share a hash.
        return valueIndex.find(hash, [&](uint32_t i) { return equalNoCase(values[i].name, n); });
    }
    // The pointer goes into the `values` vector and is good only until a value is added or erased.
    Value* value(std::string_view n) {
        const auto i = position(n, hashNoCase(n));
        return i ? &values[*i] : nullptr;
    }
    // The value of that name, made (empty) when missing.
    Value* valueOrNew(std::string_view n) {
        const size_t hash = hashNoCase(n);
        if (const auto i = position(n, hash)) return &values[*i];
        // The size before the push is the new value's position: with three values present it gets
        // index 3.
        valueIndex.insert(hash, uint32_t(values.size()));
        values.push_back({std::string(n), {}});
        return &values.back();
    }
    void eraseValue(std::string_view n) {
        const auto i = position(n, hashNoCase(n));
        if (!i) return;
        values.erase(values.begin() + std::ptrdiff_t(*i));
        // Erasing shifts every later value down by one, so the index is rebuilt: removing position
        // 1 of four moves 2 and 3 to 1 and 2.
        valueIndex.clear();
        for (size_t k = 0; k < values.size(); ++k) valueIndex.insert(hashNoCase(values[k].name), uint32_t(k));
    }
};

// The numbers index both `hives` and kHiveName, so the three must stay in step.
enum Hive { Machine = 0, User = 1 };
constexpr const char* kHiveName[2] = {"HKLM", "HKCU"};

struct KeyPath {
    Hive hive = Machine;
    // Views into the string given to splitPath; that string must outlive the KeyPath.
    std::vector<std::string_view> parts;
    bool valid = true;
    const char* why = nullptr;  // why not valid
};

// Splits a key at its backslashes and takes a leading hive name off. "HKCU\Software\\App" gives
// the User hive with the parts "Software" and "App"; without a hive name the key belongs to
// Machine. Empty parts are skipped, so leading, trailing and doubled backslashes do no harm.
KeyPath splitPath(std::string_view key) {
    KeyPath kp;
    size_t i = 0;
    bool first = true;
    while (i <= key.size()) {
        size_t j = key.find('\\', i);
        if (j == std::string_view::npos) j = key.size();
        std::string_view part = key.substr(i, j - i);
        // At the last part j equals the size, so i becomes size + 1 and the loop ends.
        i = j + 1;
        if (part.empty()) continue;
        if (first) {
            first = false;
            if (equalNoCase(part, "HKEY_CURRENT_USER") || equalNoCase(part, "HKCU")) {
                kp.hive = User;
                continue;
            }
            if (equalNoCase(part, "HKEY_LOCAL_MACHINE") || equalNoCase(part, "HKLM")) continue;
        }
        if (part.size() > kMaxKeyName) {
            kp.valid = false;
            kp.why = "a key name longer than 255 characters";
        }
        kp.parts.push_back(part);
    }
    if (kp.parts.size() > kMaxDepth) {
        kp.valid = false;
        kp.why = "deeper than 64 levels";
    } else if (key.size() > kMaxPath) {
        kp.valid = false;
        kp.why = "longer than 32767 characters";
    }
    return kp;
}

// ---- little-endian encoding ----

void putU32(std::string& out, uint32_t v) {
    uint8_t b[4];
    le::put32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

// Length first, then the bytes: the form Reader::bytes takes apart.
void putBytes(std::string& out, const void* p, size_t n) {
    putU32(out, static_cast<uint32_t>(n));
    out.append(static_cast<const char*>(p), n);
}

// Bounds-checked reading of the body. pos_ never passes n_, so n_ - pos_ cannot wrap, and
// comparing with what remains avoids an overflow in pos_ + len. A failed bytes() may already have
// consumed the length, so reading must stop there.
class Reader {
public:
    Reader(const char* p, size_t n) : p_(p), n_(n) {}
    bool u32(uint32_t& v) {
        if (n_ - pos_ < 4) return false;
        v = le::get32(reinterpret_cast<const uint8_t*>(p_ + pos_));
        pos_ += 4;
        return true;
    }
    bool bytes(size_t cap, std::string_view& out) {
        uint32_t len;
        if (!u32(len) || len > cap || n_ - pos_ < len) return false;
        // No copy is made: the view is good only while the file buffer lives.
        out = std::string_view(p_ + pos_, len);
        pos_ += len;
        return true;
    }
    bool atEnd() const { return pos_ == n_; }

private:
    const char* p_;
    size_t n_;
    size_t pos_ = 0;
};

uint32_t crc(const char* p, size_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        // zlib takes the length as a uInt, so a larger buffer is fed in pieces of at most 1 GiB.
        const uInt chunk = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
        c = crc32(c, reinterpret_cast<const Bytef*>(p), chunk);
        p += chunk;
        n -= chunk;
    }
    return static_cast<uint32_t>(c);
}

// Writes the key's own record before those of its kids. HKLM holding Software\App gives three
// records: "HKLM", "HKLM\Software" and "HKLM\Software\App". The recursion is bounded because both
// splitPath's callers and parse refuse keys deeper than kMaxDepth.
void serializeNode(std::string& out, uint32_t& count, const Node& n, const std::string& path) {
    putBytes(out, path.data(), path.size());
    putU32(out, static_cast<uint32_t>(n.values.size()));
    for (const auto& v : n.values) {
        putBytes(out, v.name.data(), v.name.size());
        putU32(out, static_cast<uint32_t>(v.v.type));
        putBytes(out, v.v.data.data(), v.v.data.size());
    }
    ++count;
    for (const auto& [k, kid] : n.kids) serializeNode(out, count, *kid, path + '\\' + kid->name);
}

std::string serialize(const Node (&hives)[2]) {
    // The body is built first because the header needs its key count and checksum. Two empty hives
    // give two records of 12 bytes (length, four characters, value count), so the smallest file
    // has 16 + 24 = 40 bytes.
    std::string body;
    uint32_t count = 0;
    for (int h = 0; h < 2; ++h) serializeNode(body, count, hives[h], kHiveName[h]);
    std::string out(kMagic, 4);
    putU32(out, kVersion);
    putU32(out, count);
    putU32(out, crc(body.data(), body.size()));
    out += body;
    return out;
}

// Fills hives from the file's bytes; false (with a reason) on any damage.
bool parse(const std::string& buf, Node (&hives)[2], std::string& why) {
    if (buf.size() < kHeaderSize || std::memcmp(buf.data(), kMagic, 4) != 0) {
        why = "not a settings store";
        return false;
    }
    // The size check above guarantees these 12 bytes, so the results of the three reads can be
    // ignored.
    Reader hdr(buf.data() + 4, kHeaderSize - 4);
    uint32_t version, count, sum;
    hdr.u32(version);
    hdr.u32(count);
    hdr.u32(sum);
    if (version != kVersion) {
        why = "unknown version " + std::to_string(version);
        return false;
    }
    const char* body = buf.data() + kHeaderSize;
    const size_t bodyLen = buf.size() - kHeaderSize;
    if (crc(body, bodyLen) != sum) {
        why = "checksum mismatch";
        return false;
    }
    Reader r(body, bodyLen);
    for (uint32_t k = 0; k < count; ++k) {
        std::string_view path;
        uint32_t nvalues;
        if (!r.bytes(kMaxPath, path) || !r.u32(nvalues)) {
            why = "key record out of bounds";
            return false;
        }
        const size_t slash = path.find('\\');
        const std::string_view hiveName = path.substr(0, slash);
        Node* node;
        if (hiveName == kHiveName[Machine])
            node = &hives[Machine];
        else if (hiveName == kHiveName[User])
            node = &hives[User];
        else {
            why = "bad key path";
            return false;
        }
        if (slash != std::string_view::npos) {
            KeyPath kp = splitPath(path.substr(slash + 1));
            if (kp.parts.size() > kMaxDepth) {
                why = "key path deeper than " + std::to_string(kMaxDepth) + " levels";
                return false;
            }
            if (!kp.valid || kp.hive != Machine) {
                why = "bad key path";
                return false;
            }
            // Missing parents are made on the way, so the records need not come in any particular
            // order.
            for (auto part : kp.parts) node = node->makeChild(part);
        }
        if (nvalues <= bodyLen / 12) {  // each value takes at least 12 bytes: a count beyond is damage
            node->values.reserve(node->values.size() + nvalues);
        }
        for (uint32_t v = 0; v < nvalues; ++v) {
            std::string_view name, data;
            uint32_t type;
            if (!r.bytes(kMaxValueName, name) || !r.u32(type) || !r.bytes(kMaxData, data)) {
                why = "value record out of bounds";
                return false;
            }
            // A name that occurs twice in a key, in whatever letter case, ends up as one value
            // holding the later data.
            Value* slot = node->valueOrNew(name);
            slot->v.type = static_cast<RegType>(type);
            slot->v.data.assign(data.begin(), data.end());
        }
    }
    // Bytes beyond the counted records are damage too. On each failure in the body the hives may
    // be partly filled; refresh clears them.
    if (!r.atEnd()) {
        why = "trailing bytes";
        return false;
    }
    return true;
}

// What identifies one generation of the file: a write always makes a new
// inode with a later modification time (see writeFile).
struct Signature {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const Signature& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

Signature signatureOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

// write() may take only part of the bytes, so the loop goes on from where it stopped and repeats a
// call that a signal interrupted.
bool writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Holds an exclusive flock for its lifetime. The lock sits on a separate file because the store
// itself is replaced by rename: a lock on the store would stay with the old inode while another
// process locked the new one.
class FileLock {
public:
    explicit FileLock(const fs::path& p) {
        fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        // Waits until the other holder lets go; only an interruption by a signal is retried.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// What an edit tells modify: Fail makes it return false and Same true, both without writing;
// Changed makes it write the store.
enum class Edit { Fail, Same, Changed };

// Writes by this process to any store; part of every store's change count.
std::atomic<uint64_t> g_localWrites{0};

// The steady clock keeps the check interval right when the system time is set.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The cached tree and what is known about its file. `mu` guards everything here but the two
// atomics and the fixed paths, and it is taken before the lock file.
struct Registry::Impl {
    fs::path file;
    fs::path lockFile;
    std::mutex mu;
    Node hives[2];

    // Corrupt means the file was opened but its contents could not be used; Unreadable means it
    // could not even be examined or opened. modify moves a corrupt file aside and goes on, but
    // refuses to write over an unreadable one.
    enum class State { Missing, Ok, Corrupt, Unreadable } state = State::Missing;
    // While false, the next refresh loads the file whatever its signature.
    bool haveSig = false;
    Signature sig;
    bool reported = false;  // this bad generation was already reported
    Signature reportedSig;

    // changeCount's own look at the file, apart from the cache's (a read may
    // load another process's generation before changeCount sees it).
    std::atomic<int64_t> nextFileCheck{0};  // steady ms
    std::atomic<uint64_t> fileChanges{0};
    bool watchSeen = false;  // guarded by mu
    Signature watchSig;      // guarded by mu

    void clear() {
        for (auto& h : hives) {
            h.clearKids();
            h.clearValues();
        }
    }

    void report(const Signature& s, const std::string& what) {
        // An unreadable store has no signature to skip by, so each refresh comes here again; this
        // test keeps the message from being repeated every time.
        if (reported && reportedSig == s) return;
        reported = true;
        reportedSig = s;
        std::fprintf(stderr,
                     "settings store %s: %s; reading it as empty, kept until a write moves it to %s.bad\n",
                     file.c_str(), what.c_str(), file.filename().c_str());
    }

    // Brings the cache up to date with the file. Caller holds mu.
    void refresh() {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                if (state != State::Missing) clear();
                state = State::Missing;
                haveSig = false;
                return;
            }
            clear();
            state = State::Unreadable;
            haveSig = false;
            report({}, std::strerror(errno));
            return;
        }
        // The usual case: one stat call and the cached tree stands.
        if (haveSig && signatureOf(st) == sig) return;

        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            clear();
            haveSig = false;
            // The file can vanish between the stat above and this open; that is a missing store,
            // not an unreadable one.
            if (err == ENOENT) {
                state = State::Missing;
            } else {
                state = State::Unreadable;
                report({}, std::strerror(err));
            }
            return;
        }
        std::string buf;
        std::string why;
        // Asked again of the open descriptor: the file may have been replaced since the first
        // stat, and the signature must describe the bytes that are read.
        bool ok = ::fstat(fd, &st) == 0;
        if (!ok)
            why = std::strerror(errno);
        else if (static_cast<uint64_t>(st.st_size) > kMaxFile) {
            ok = false;
            why = "too large";
        }
        if (ok) {
            buf.resize(static_cast<size_t>(st.st_size));
            size_t done = 0;
            while (done < buf.size()) {
                ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            if (done != buf.size()) {
                ok = false;
                why = "short read";
            }
        }
        ::close(fd);

        clear();
        // Kept for a damaged file as well, so the same bad generation is not read and parsed again
        // on each access.
        sig = signatureOf(st);
        haveSig = true;
        if (ok && parse(buf, hives, why)) {
            state = State::Ok;
            return;
        }
        // Drops whatever parse had filled in before it met the damage.
        clear();
        state = State::Corrupt;
        report(sig, why);
    }

    bool refuse(const KeyPath& kp) {
        std::fprintf(stderr, "settings store %s: key path refused: %s\n", file.c_str(),
                     kp.why ? kp.why : "invalid");
        return false;
    }

    // Returns the hive itself when the path has no parts, and null for an invalid path. Callers
    // hold `mu` and have refreshed; the node is good only until the tree changes.
    Node* find(const KeyPath& kp) {
        if (!kp.valid) return nullptr;
        Node* n = &hives[kp.hive];
        for (auto part : kp.parts) {
            n = n->child(part);
            if (!n) return nullptr;
        }
        return n;
    }

    bool writeFile(const std::string& bytes) {
        // Made beside the store, hence on the same file system, so the rename can replace the old
        // file in one step.
        std::string tmpl = file.string() + ".XXXXXX";
        const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
        if (fd < 0) return false;
        bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes);
        if (ok) {
            // Readers tell generations apart by inode, size and mtime; an
            // inode number can come back, so each generation is stamped
            // strictly later than the one it replaces.
            timespec now;
            ::clock_gettime(CLOCK_REALTIME, &now);
            if (haveSig) {
                timespec floor = sig.mtime;
                // One nanosecond after the old stamp, with carry: 5 s and 999999999 ns becomes 6 s
                // and 0 ns. It is used only when the clock has not passed it, for example after
                // being set back.
                if (++floor.tv_nsec >= 1000000000) {
                    floor.tv_nsec = 0;
                    ++floor.tv_sec;
                }
                if (now.tv_sec < floor.tv_sec || (now.tv_sec == floor.tv_sec && now.tv_nsec < floor.tv_nsec))
                    now = floor;
            }
            const timespec times[2] = {{0, UTIME_OMIT}, now};
            // The data is flushed before the rename, so that after a crash the name does not lead
            // to a file whose contents never reached the disk.
            ok = ::futimens(fd, times) == 0 && ::fsync(fd) == 0;
        }
        struct stat st;
        // Taken after the time stamp is set. The rename keeps inode, size and modification time,
        // so this is the signature the next refresh will see.
        ok = ok && ::fstat(fd, &st) == 0;
        // close() stands first in the expression so that it runs even when an earlier step failed.
        ok = (::close(fd) == 0) && ok;
        if (ok && ::rename(tmpl.c_str(), file.c_str()) != 0) ok = false;
        if (!ok) {
            ::unlink(tmpl.c_str());
            haveSig = false;  // reload whatever is on disk next time
            return false;
        }
        // The rename is a change to the folder, so the folder is flushed as well; a failure here
        // does not undo the write.
        const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
        if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        sig = signatureOf(st);
        haveSig = true;
        state = State::Ok;
        return true;
    }

    // Read-modify-write under the cross-process lock.
    bool modify(const std::function<Edit(Impl&)>& edit) {
        // The mutex keeps out this object's other threads, the lock file other processes.
        std::lock_guard lock(mu);
        // Counted whatever the outcome: even a failed write may have moved a
        // damaged store aside.
        struct Count {
            // Runs on each way out of modify, and before `mu` is released because `count` is
            // declared after `lock`.
            ~Count() { g_localWrites.fetch_add(1, std::memory_order_acq_rel); }
        } count;
        std::error_code ec;
        if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
        FileLock fl(lockFile);
        if (!fl.held()) return false;
        // Must follow the file lock: a tree loaded before it could miss another process's write,
        // and writing that tree back would undo the write.
        refresh();
        if (state == State::Unreadable) return false;
        const Edit e = edit(*this);
        // Neither of these two results drops the cache, so an edit that returns Fail or Same must
        // have left the tree as it was.
        if (e == Edit::Fail) return false;
        if (e == Edit::Same) return true;
        if (state == State::Corrupt) {
            // Never replace a damaged store unseen: move it aside first.
            const fs::path bad = file.string() + ".bad";
            if (::rename(file.c_str(), bad.c_str()) != 0) {
                // The edit is already in the tree but will not reach the disk, so the cache is
                // dropped and loaded afresh next time.
                clear();
                haveSig = false;
                return false;
            }
            std::fprintf(stderr, "settings store %s: damaged file kept as %s\n", file.c_str(), bad.c_str());
            state = State::Missing;
            haveSig = false;
        }
        if (!writeFile(serialize(hives))) {
            // As above: readers must not see an edit that was not stored.
            clear();
            haveSig = false;
            state = State::Missing;
            return false;
        }
        return true;
    }
};

Registry& Registry::instance() {
    // Made once, at the first call, so later changes of the variable have no effect. For the
    // default, the first parent_path only strips the trailing slash of "<tree>/Kestra/" and the
    // second one steps up to "<tree>".
    static Registry reg([] {
        if (const char* env = std::getenv("KX_REGISTRY_FILE"); env && *env) return fs::path(env);
        // One store per installation tree, beside the program folders:
        // "<tree>/Kestra/" -> "<tree>/registry.dat".
        return fs::path(appDir()).parent_path().parent_path() / "registry.dat";
    }());
    return reg;
}

Registry::Registry(fs::path file) : d(std::make_unique<Impl>()) {
    d->file = std::move(file);
    d->lockFile = d->file.string() + ".lock";
}

Registry::~Registry() = default;

const fs::path& Registry::file() const { return d->file; }

bool Registry::keyExists(std::string_view key) {
    std::lock_guard lock(d->mu);
    // No file lock is needed for reading: the rename leaves either the whole old file or the whole
    // new one under the name.
    d->refresh();
    return d->find(splitPath(key)) != nullptr;
}

bool Registry::createKey(std::string_view key) {
    const KeyPath kp = splitPath(key);
    if (!kp.valid) return d->refuse(kp);
    return d->modify([&](Impl& im) {
        // An existing key costs no write and does not create a new generation of the file.
        if (im.find(kp)) return Edit::Same;
        Node* n = &im.hives[kp.hive];
        for (auto part : kp.parts) n = n->makeChild(part);
        return Edit::Changed;
    });
}

bool Registry::deleteKey(std::string_view key) {
    KeyPath kp = splitPath(key);
    if (!kp.valid || kp.parts.empty()) return false;  // a hive itself stays
    return d->modify([&](Impl& im) {
        const std::string_view last = kp.parts.back();
        KeyPath parent = kp;
        parent.parts.pop_back();
        Node* p = im.find(parent);
        // erase returns 0 when there is no such key, which makes the call fail; otherwise the key
        // goes with its values and its whole subtree.
        if (!p || !p->kids.erase(foldCase(last))) return Edit::Fail;
        return Edit::Changed;
    });
}

bool Registry::getValue(std::string_view key, std::string_view name, RegValue& out) {
    std::lock_guard lock(d->mu);
    d->refresh();
    Node* n = d->find(splitPath(key));
    if (!n) return false;
    const Value* v = n->value(name);
    if (!v) return false;
    // Copied while the lock is held, since another thread's call may reload the tree afterwards.
    out = v->v;
    return true;
}

bool Registry::setValue(std::string_view key, std::string_view name, RegType type, const void* data,
                        size_t size) {
    const KeyPath kp = splitPath(key);
    if (!kp.valid) return d->refuse(kp);
    if (name.size() > kMaxValueName || size > kMaxData || (size && !data)) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    return d->modify([&](Impl& im) {
        Node* n = &im.hives[kp.hive];
        // Makes missing keys on the way. A key just made has no values, so the result is then
        // Changed, and Same is returned only when nothing was made.
        for (auto part : kp.parts) n = n->makeChild(part);
        Value* v = n->value(name);
        // Equal type, size and bytes mean no write at all. memcmp is skipped for size 0, where
        // `data` may be null.
        if (v && v->v.type == type && v->v.data.size() == size &&
            (size == 0 || std::memcmp(v->v.data.data(), bytes, size) == 0))
            return Edit::Same;
        if (!v) v = n->valueOrNew(name);
        v->v.type = type;
        v->v.data.assign(bytes, bytes + size);
        return Edit::Changed;
    });
}

bool Registry::deleteValue(std::string_view key, std::string_view name) {
    const KeyPath kp = splitPath(key);
    return d->modify([&](Impl& im) {
        Node* n = im.find(kp);
        // An invalid path ends here too, because find returns null for it.
        if (!n || !n->value(name)) return Edit::Fail;
        n->eraseValue(name);
        return Edit::Changed;
    });
}

std::vector<std::string> Registry::subKeys(std::string_view key) {
    std::lock_guard lock(d->mu);
    d->refresh();
    std::vector<std::string> out;
    // A missing key gives the same empty list as a key without kids. The order follows the folded
    // names, while the names returned keep their stored spelling.
    if (Node* n = d->find(splitPath(key)))
        for (const auto& [k, kid] : n->kids) out.push_back(kid->name);
    return out;
}

std::vector<std::string> Registry::valueNames(std::string_view key) {
    std::lock_guard lock(d->mu);
    d->refresh();
    std::vector<std::string> out;
    if (Node* n = d->find(splitPath(key)))
        for (const auto& v : n->values) out.push_back(v.name);
    return out;
}

// A number to compare with an earlier one, where a difference means the store may have changed.
// One write of our own can raise it twice, through g_localWrites and again when the file check
// sees the new generation; the first call counts as a change as well.
uint64_t Registry::changeCount() {
    const int64_t now = steadyMs();
    if (now >= d->nextFileCheck.load(std::memory_order_acquire)) {
        std::lock_guard lock(d->mu);
        // Tested again under the lock, since another thread may have done the check while this one
        // waited.
        if (now >= d->nextFileCheck.load(std::memory_order_relaxed)) {
            struct stat st;
            // A file that cannot be examined gets the all-zero signature, so its appearing and
            // disappearing both count as changes.
            const Signature s = ::stat(d->file.c_str(), &st) == 0 ? signatureOf(st) : Signature{};
            if (!d->watchSeen || !(s == d->watchSig)) {
                d->watchSeen = true;
                d->watchSig = s;
                d->fileChanges.fetch_add(1, std::memory_order_acq_rel);
            }
            d->nextFileCheck.store(now + kChangeCheckMs, std::memory_order_release);
        }
    }
    return g_localWrites.load(std::memory_order_acquire) + d->fileChanges.load(std::memory_order_acquire);
}

std::optional<uint32_t> Registry::getDword(std::string_view key, std::string_view name) {
    RegValue v;
    // No conversion is tried: another type or a length other than four bytes reads as no value.
    if (!getValue(key, name, v) || v.type != RegType::Dword || v.data.size() != 4) return std::nullopt;
    return le::get32(v.data.data());
}

std::optional<std::string> Registry::getString(std::string_view key, std::string_view name) {
    RegValue v;
    if (!getValue(key, name, v) || v.type != RegType::String) return std::nullopt;
    // Cut at the first NUL below, so the bytes "ab\0" that setString stores come back as "ab", and
    // data without a terminator is returned whole.
    std::string s(v.data.begin(), v.data.end());
    // Readers of this store have always seen a C string.
    if (const size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
}

bool Registry::setDword(std::string_view key, std::string_view name, uint32_t value) {
    uint8_t b[4];
    le::put32(b, value);
    return setValue(key, name, RegType::Dword, b, 4);
}

bool Registry::setString(std::string_view key, std::string_view name, std::string_view value) {
    std::string s(value);
    s.push_back('\0');  // stored terminated: raw readers of the value get a C string
    return setValue(key, name, RegType::String, s.data(), s.size());
}

}  // namespace platform
