/*
 * Turns the per-processor tick counters of a text file into load percentages. CpuLoadInit switches
 * the one shared meter on when the file holds a usable processor line; CpuLoadQuery then rereads
 * the file, compares each line with the caller's sample for that slot and stores the new counters
 * there for the next call. Samples belong to the caller, while path, buffer, on/off flag and
 * reporter sit in the meter behind its mutex. A failed read switches the meter off until
 * CpuLoadInit succeeds again.
 */
#include "shared/cpuload/cpu_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <string_view>

namespace {

struct Meter {
    std::mutex lock;
    std::string path = "/proc/stat";
    std::string buffer;  // kept between samples
    bool initialised = false;
    std::function<void(const char*, const char*)> reporter;
};

Meter& meter() {
    static Meter m;
    return m;
}

bool readFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    if (out.capacity() < 8192) out.reserve(8192);
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(chunk, static_cast<size_t>(n));
        // Reaching 16 MiB ends the loop like end of file: the text so far still counts as read.
        if (out.size() > (16u << 20)) break;  // far beyond any real file
    }
    ::close(fd);
    return true;
}

struct CpuLine {
    unsigned index = 0;
    uint64_t idle = 0;
    uint64_t total = 0;
};

// "cpuN user nice system idle iowait irq softirq steal guest guest_nice".
// The aggregate "cpu" line and anything malformed give false.
bool parseCpuLine(std::string_view line, CpuLine& out) {
    if (line.size() < 4 || line.substr(0, 3) != "cpu") return false;
    const char* p = line.data() + 3;
    const char* end = line.data() + line.size();
    auto r = std::from_chars(p, end, out.index);
    // from_chars skips no blanks, so the number must follow "cpu" directly; "cpuX" fails here too.
    if (r.ec != std::errc() || r.ptr == p) return false;  // "cpu " aggregate
    p = r.ptr;
    uint64_t v[8] = {};
    int got = 0;
    while (got < 10) {
        while (p < end && *p == ' ') ++p;
        if (p >= end) break;
        uint64_t x = 0;
        auto rr = std::from_chars(p, end, x);
        if (rr.ec != std::errc()) return false;
        p = rr.ptr;
        if (got < 8) v[got] = x;  // guest times are already in user and nice
        ++got;
    }
    // Fields after idle may be missing and stay 0: "cpu2 10 0 10 80" gives idle 80, total 100.
    if (got < 4) return false;
    out.idle = v[3] + v[4];
    out.total = 0;
    for (uint64_t x : v) out.total += x;
    return true;
}

// Busy share of the ticks since prev: total 11550 to 11650 and idle 10050 to 10130 is 80 idle of
// 100, so 20. The division truncates the idle share, which rounds the load up.
int loadPercent(const CpuSample& prev, const CpuLine& now) {
    if (prev.total == 0) return 0;  // no previous sample
    // Counters that went backwards (a processor brought back) count as no time.
    uint64_t dTotal = now.total > prev.total ? now.total - prev.total : 0;
    uint64_t dIdle = now.idle > prev.idle ? now.idle - prev.idle : 0;
    if (dTotal == 0) return 0;
    // Idle can outgrow the total when another counter fell; unclamped, the load would turn
    // negative.
    if (dIdle > dTotal) dIdle = dTotal;
    return 100 - static_cast<int>(dIdle * 100 / dTotal);
}

template <class F>
void forEachCpuLine(const std::string& text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        CpuLine line;
        if (parseCpuLine(std::string_view(text).substr(pos, nl - pos), line)) f(line);
        pos = nl + 1;
    }
}

}  // namespace

int CpuLoadInit() {
    Meter& m = meter();
    std::lock_guard g(m.lock);
    // Off first, so a failed read cannot leave an earlier success standing.
    m.initialised = false;
    if (!readFile(m.path, m.buffer)) return 0;
    bool found = false;
    forEachCpuLine(m.buffer, [&](const CpuLine&) { found = true; });
    m.initialised = found;
    return found ? 1 : 0;
}

int CpuLoadQuery(CpuSample* prev, int* loads, int capacity) {
    Meter& m = meter();
    // Copied under the lock but called after it is released, so a reporter may call back into the
    // meter without deadlocking.
    std::function<void(const char*, const char*)> report;
    int count = 0;
    {
        std::lock_guard g(m.lock);
        if (!m.initialised) return -1;
        if (!readFile(m.path, m.buffer)) {
            m.initialised = false;
            report = m.reporter;
            count = -1;
        } else if (prev && loads && capacity > 0) {
            // Instances in file order, as many as the caller has slots for.
            forEachCpuLine(m.buffer, [&](const CpuLine& line) {
                if (count >= capacity) return;
                // The load needs the old sample, so it is computed before prev is overwritten.
                loads[count] = loadPercent(prev[count], line);
                prev[count] = CpuSample{line.idle, line.total};
                ++count;
            });
        }
    }
    if (report) report(kCpuLoadErrorCaption, kCpuLoadErrorText);
    return count;
}

void CpuLoadDone() {
    Meter& m = meter();
    std::lock_guard g(m.lock);
    m.initialised = false;
    // Swapping with a temporary gives the memory back; clear() would keep the capacity.
    std::string().swap(m.buffer);
}

void CpuLoadSetStatPath(const std::string& path) {
    Meter& m = meter();
    std::lock_guard g(m.lock);
    m.path = path.empty() ? "/proc/stat" : path;
}

void CpuLoadSetErrorReporter(std::function<void(const char*, const char*)> reporter) {
    Meter& m = meter();
    std::lock_guard g(m.lock);
    m.reporter = std::move(reporter);
}
