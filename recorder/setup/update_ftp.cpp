/*
 * Fetches update files over FTP with the one libcurl handle a CUpdateFtp keeps from constructor to
 * destructor. Connect, Size and Fetch set the descriptor and the progress pointer, Fetch also the
 * cap, then hand over to Perform, which sets the options, runs the transfer and turns curl's code
 * and the flags into a Result. While it runs, curl calls Write and Progress, which find the object
 * through the user pointer and record why they ended the transfer. This state describes one
 * transfer, so one object cannot serve two at once.
 */
#include "recorder/setup/update_ftp.h"

#include <curl/curl.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
CURL* Handle(void* p) { return static_cast<CURL*>(p); }

// A configured port wins; 0 asks the environment. Text without a leading number reads as 0, and
// anything outside 1 to 65535 falls back to 21: "2121" gives 2121, "70000" gives 21.
uint16_t PortOf(uint16_t configured) {
    if (configured != 0) return configured;
    const char* env = std::getenv("KX_LIVEUPDATE_PORT");
    const long p = env ? std::strtol(env, nullptr, 10) : 0;
    return p > 0 && p < 65536 ? uint16_t(p) : 21;
}
}  // namespace

struct UpdateFtpCallbacks {
    static size_t Write(char* data, size_t size, size_t count, void* user) {
        auto* f = static_cast<CUpdateFtp*>(user);
        const size_t n = size * count;
        // Without a descriptor (Connect, Size) the bytes are dropped but reported as taken; any
        // other count would make curl end the transfer with an error.
        if (f->fd_ < 0) return n;
        // Tested before writing, so the file never holds more than the cap, whatever size the
        // server announced: with 100 bytes written and a cap of 150, a block of 60 is refused
        // whole.
        if (f->bytes_ + n > f->cap_) {
            f->tooLarge_ = true;
            return 0;
        }
        size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(f->fd_, data + done, n - done);
            if (w <= 0) {
                f->writeFailed_ = true;
                return 0;
            }
            done += size_t(w);
        }
        f->bytes_ += n;
        if (f->progress_ && *f->progress_ && !(*f->progress_)(f->bytes_)) {
            f->stopped_ = true;
            return 0;
        }
        return n;
    }
    // curl calls this also while no data arrives, so a caller can stop a stalled transfer; a
    // non-zero return makes curl abort.
    static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* f = static_cast<CUpdateFtp*>(user);
        if (f->progress_ && *f->progress_ && !(*f->progress_)(f->bytes_)) {
            f->stopped_ = true;
            return 1;
        }
        return 0;
    }
};

const char* UpdateServerFault(const std::string& server) {
    if (server.empty()) return "No update server is set (LiveUpdate ServerIP).";
    if (server.size() > 63) return "The update server's name is longer than 63 characters.";
    for (char c : server) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':';
        if (!ok) return "The update server's name holds characters a host name cannot have.";
    }
    return nullptr;
}

CUpdateFtp::CUpdateFtp(std::string server, UpdateFtpOptions options)
    : server_(std::move(server)), options_(options) {
    options_.port = PortOf(options_.port);
    GlobalInit();
    curl_ = curl_easy_init();
}

CUpdateFtp::~CUpdateFtp() {
    if (curl_) curl_easy_cleanup(Handle(curl_));
}

CUpdateFtp::Result CUpdateFtp::Perform(const std::string& remotePath, bool body) {
    error_.clear();
    if (!curl_) {
        error_ = "The network library cannot start.";
        return Result::Failed;
    }
    if (const char* fault = UpdateServerFault(server_)) {
        error_ = fault;
        return Result::Failed;
    }
    CURL* c = Handle(curl_);
    // "%2F" makes the path start at the server's root, not the log-in folder.
    const std::string host = server_.find(':') != std::string::npos ? "[" + server_ + "]" : server_;
    const std::string url = "ftp://" + host + ":" + std::to_string(options_.port) + "/" +
                            (remotePath.empty() ? std::string() : "%2F" + remotePath.substr(1));
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_FTPPORT, "-");  // active mode on the control connection's address
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPRT, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(options_.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, long(options_.connectTimeout.count() * 1000));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(options_.lowSpeedTime.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(options_.lowSpeedTime.count()));
    curl_easy_setopt(c, CURLOPT_NOBODY, body ? 0L : 1L);
    // For a Fetch curl can refuse an announced size above the cap before any data comes; 0
    // switches its check off.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(body ? cap_ : 0));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &UpdateFtpCallbacks::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &UpdateFtpCallbacks::Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    bytes_ = 0;
    tooLarge_ = writeFailed_ = stopped_ = false;
    const CURLcode rc = curl_easy_perform(c);
    // The handle outlives this stack buffer, so the pointer must be taken back before returning.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (rc == CURLE_OK) return Result::Ok;
    // A stop reaches curl as a callback failure, so the flag is tested before curl's code is read;
    // error_ stays empty.
    if (stopped_) return Result::Stopped;
    error_ = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    const size_t eol = error_.find_first_of("\r\n");
    if (eol != std::string::npos) error_.resize(eol);
    if (tooLarge_ || rc == CURLE_FILESIZE_EXCEEDED) {
        error_ = "The file on the server is larger than the size cap.";
        return Result::TooLarge;
    }
    if (writeFailed_) {
        error_ = std::string("The file cannot be written: ") + std::strerror(errno);
        return Result::Failed;
    }
    if (rc == CURLE_REMOTE_FILE_NOT_FOUND || rc == CURLE_FTP_COULDNT_RETR_FILE) return Result::NotFound;
    return Result::Failed;
}

CUpdateFtp::Result CUpdateFtp::Connect(const Progress& keepGoing) {
    fd_ = -1;
    progress_ = &keepGoing;
    const Result r = Perform("", false);
    progress_ = nullptr;
    return r;
}

CUpdateFtp::Result CUpdateFtp::Size(const std::string& remotePath, uint64_t& size, const Progress& keepGoing) {
    fd_ = -1;
    progress_ = &keepGoing;
    curl_easy_setopt(Handle(curl_), CURLOPT_TRANSFERTEXT, 0L);
    const Result r = Perform(remotePath, false);
    progress_ = nullptr;
    if (r != Result::Ok) return r;
    curl_off_t length = -1;
    curl_easy_getinfo(Handle(curl_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl reports -1 when the server gave no size. `size` is written only on Ok.
    if (length < 0) return Result::NotFound;
    size = uint64_t(length);
    return Result::Ok;
}

// The descriptor stays the caller's: it is neither closed nor rewound here, and a failed transfer
// can leave a partial file behind it.
CUpdateFtp::Result CUpdateFtp::Fetch(const std::string& remotePath, int fd, uint64_t cap, bool ascii,
                                     const Progress& progress) {
    fd_ = fd;
    cap_ = cap;
    progress_ = &progress;
    if (curl_) curl_easy_setopt(Handle(curl_), CURLOPT_TRANSFERTEXT, ascii ? 1L : 0L);
    const Result r = Perform(remotePath, true);
    progress_ = nullptr;
    fd_ = -1;
    return r;
}
