/*
 * Turns UPS status from a file or from NUT's upsd into snapshots and polls one such source on a
 * thread. Both sources pass name and value pairs through Values, so the two apply the same rules
 * for charge, status and text length. A source answers failure with a default snapshot, which
 * means communication lost, and tries afresh on the next read. The poller's thread is the one that
 * calls the source; other threads see just the last snapshot and the read count, both under
 * mutex_.
 */
#include "platform/ups/ups_status.h"

#include <upsclient.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform::ups {

namespace {

// Returns a view into the caller's text, so the text must outlive the result.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Values of one UPS by variable name.
struct Values {
    // Separates a status that was seen from one that was not; onBattery alone would read as mains
    // in both cases.
    bool haveStatus = false;
    UpsSnapshot snap;
    // Unknown names are ignored, and a name given twice keeps its last value.
    void set(std::string_view name, std::string_view value) {
        value = trim(value);
        if (name == "battery.charge") {
            snap.batteryCharge = ParseBatteryCharge(value);
        } else if (name == "ups.status") {
            haveStatus = true;
            snap.onBattery = StatusOnBattery(value);
        } else if (name == "ups.mfr") {
            snap.vendor = std::string(value.substr(0, 255));
        } else if (name == "ups.model") {
            snap.model = std::string(value.substr(0, 255));
        }
    }
};

}  // namespace

// Returns 0 to 100, or -1 for unknown. "75.5" gives 75; "lots", "4000000000" (too large for int),
// "-1" and "101" give -1.
int ParseBatteryCharge(std::string_view text) {
    text = trim(text);
    int v = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end == text.data()) return -1;
    // A fraction after the whole percent is dropped; any other tail is not a charge.
    if (end != text.data() + text.size() && *end != '.') return -1;
    return v >= 0 && v <= 100 ? v : -1;
}

// Compares whole words between blanks: "OB DISCHRG" and "OL OB" match, "OBX" does not.
bool StatusOnBattery(std::string_view status) {
    size_t pos = 0;
    while (pos < status.size()) {
        while (pos < status.size() && status[pos] == ' ') ++pos;
        size_t end = status.find(' ', pos);
        if (end == std::string_view::npos) end = status.size();
        if (status.substr(pos, end - pos) == "OB") return true;
        pos = end;
    }
    return false;
}

UpsSnapshot ParseUpsStatusText(std::string_view text) {
    Values v;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Splits at the first colon followed by a blank, so a value may itself contain ": ". A
        // line without that pair, such as "ups.status:OB", is passed over.
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        v.set(trim(line.substr(0, colon)), line.substr(colon + 2));
    }
    v.snap.commLost = !v.haveStatus;
    return v.snap;
}

UpsSnapshot FileUpsSource::read() {
    std::error_code ec;
    // A missing file sets ec and so reads as communication lost, with no exception thrown. Exactly
    // 65536 bytes is still accepted.
    const auto size = std::filesystem::file_size(path_, ec);
    // A status file is a few lines; anything huge is not one.
    if (ec || size > 64 * 1024) return UpsSnapshot{};
    std::ifstream in(path_, std::ios::binary);
    if (!in) return UpsSnapshot{};
    std::stringstream s;
    s << in.rdbuf();
    return ParseUpsStatusText(s.str());
}

// ---- upsd ----------------------------------------------------------------------------------

struct NutUpsSource::Connection {
    UPSCONN_t conn{};
    // Set only after a successful connect, so close() can be called repeatedly and the destructor
    // needs no other check.
    bool open = false;
    ~Connection() { close(); }
    void close() {
        if (open) upscli_disconnect(&conn);
        open = false;
    }
};

NutUpsSource::NutUpsSource(std::string host, uint16_t port, std::string ups)
    : host_(std::move(host)), port_(port), ups_(std::move(ups)), conn_(std::make_unique<Connection>()) {}

NutUpsSource::~NutUpsSource() = default;

UpsSnapshot NutUpsSource::read() {
    static std::once_flag init;
    // The client library is set up once per process, however many sources there are and whichever
    // thread reads first.
    std::call_once(init, [] { upscli_init(0, nullptr, nullptr, nullptr); });
    Connection& c = *conn_;
    if (!c.open) {
        timeval tv{kNutTimeout.count(), 0};
        if (upscli_tryconnect(&c.conn, host_.c_str(), port_, UPSCLI_CONN_INET, &tv) != 0) {
            // Releases what the failed attempt left in conn; open stays false, so the next read
            // connects again.
            upscli_disconnect(&c.conn);
            return UpsSnapshot{};
        }
        c.open = true;
        // Every later exchange gives up after the time-out: a stalled
        // daemon never holds the poller past its stop.
        const int fd = upscli_fd(&c.conn);
        if (fd >= 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        }
    }
    // A local copy: with no configured name the first UPS is looked up at each read, so a changed
    // list on the daemon is followed.
    std::string ups = ups_;
    if (ups.empty()) {
        const char* q[] = {"UPS"};
        if (upscli_list_start(&c.conn, 1, q) != 0) {
            c.close();
            return UpsSnapshot{};
        }
        size_t numa = 0;
        char** answer = nullptr;
        // Goes on to the end of the list after the first name is found; replies left unread would
        // be taken as the answer to the next request.
        while (upscli_list_next(&c.conn, 1, q, &numa, &answer) == 1) {
            // "UPS <name> <description>"
            if (ups.empty() && numa >= 2 && answer[1]) ups = answer[1];
        }
        if (ups.empty()) {
            c.close();
            return UpsSnapshot{};
        }
    }
    Values v;
    for (const char* name : {"ups.status", "battery.charge", "ups.mfr", "ups.model"}) {
        const char* q[] = {"VAR", ups.c_str(), name};
        size_t numa = 0;
        char** answer = nullptr;
        // The reply repeats the three query words and puts the value after them, hence index 3 and
        // at least four words. A failure on one variable drops the values already read, so a
        // snapshot never mixes read and missing ones.
        if (upscli_get(&c.conn, 3, q, &numa, &answer) != 0 || numa < 4 || !answer[3]) {
            // Any ERR (the driver gone, a variable unknown) is communication
            // lost; a broken connection is made anew next time.
            if (upscli_upserror(&c.conn) != UPSCLI_ERR_DRVNOTCONN &&
                upscli_upserror(&c.conn) != UPSCLI_ERR_VARNOTSUPP &&
                upscli_upserror(&c.conn) != UPSCLI_ERR_UNKNOWNUPS)
                c.close();
            return UpsSnapshot{};
        }
        v.set(name, answer[3]);
    }
    v.snap.commLost = !v.haveStatus;
    return v.snap;
}

std::unique_ptr<IUpsStatusSource> makeUpsSource(std::string_view setting) {
    if (setting.empty()) return std::make_unique<NutUpsSource>("127.0.0.1", kDefaultNutPort, "");
    if (setting.starts_with("file:") && setting.size() > 5)
        return std::make_unique<FileUpsSource>(std::filesystem::path(std::string(setting.substr(5))));
    if (!setting.starts_with("nut:")) return nullptr;
    std::string_view rest = setting.substr(4);
    std::string ups;
    // The UPS name is cut off first, so that a colon in it is not taken for the port's.
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
        ups = std::string(rest.substr(slash + 1));
        rest = rest.substr(0, slash);
    }
    uint16_t port = kDefaultNutPort;
    if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        const std::string_view p = rest.substr(colon + 1);
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
        // The whole text after the colon must be a number: "34x" stops at the x and is refused.
        // The range check comes before the cast, which would turn 70000 into 4464.
        if (ec != std::errc() || end != p.data() + p.size() || v == 0 || v > 65535) return nullptr;
        port = uint16_t(v);
        rest = rest.substr(0, colon);
    }
    if (rest.empty()) return nullptr;
    return std::make_unique<NutUpsSource>(std::string(rest), port, ups);
}

// ---- poller --------------------------------------------------------------------------------

UpsPoller::UpsPoller(std::unique_ptr<IUpsStatusSource> source, std::chrono::milliseconds period)
    : source_(std::move(source)), period_(period) {}

UpsPoller::~UpsPoller() { Stop(); }

void UpsPoller::Start() {
    // Without a source no thread starts, and snapshot() keeps its default.
    if (!source_ || thread_.Running()) return;
    thread_.Start("kx-ups", [this](std::stop_token stop) { run(stop); });
}

void UpsPoller::Stop() {
    // A read in progress gives up within its time-outs (connect, then each
    // exchange of the four values); the wait wakes at the stop request.
    if (!thread_.StopFor(kNutTimeout * 6)) thread_.Join();
}

void UpsPoller::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // Read without the mutex: a slow daemon may hold this call for seconds, and snapshot()
        // must not wait for it.
        UpsSnapshot s = source_->read();
        {
            std::lock_guard g(mutex_);
            last_ = std::move(s);
            ++reads_;
        }
        // For waitReads, which sleeps on the same variable.
        cv_.notify_all();
        std::unique_lock lock(mutex_);
        // The constant false predicate makes the thread sleep its full period through other
        // wake-ups; a stop request still ends the wait.
        cv_.wait_for(lock, stop, period_, [] { return false; });
    }
}

UpsSnapshot UpsPoller::snapshot() const {
    std::lock_guard g(mutex_);
    return last_;
}

uint64_t UpsPoller::reads() const {
    std::lock_guard g(mutex_);
    return reads_;
}

bool UpsPoller::waitReads(uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // n is a total since the object was made, not a number of further reads; false means the time
    // ran out first.
    return cv_.wait_for(lock, timeout, [&] { return reads_ >= n; });
}

}  // namespace platform::ups
