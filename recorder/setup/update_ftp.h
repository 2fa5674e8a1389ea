#pragma once
// The live update's transport: anonymous FTP in active mode over libcurl,
// one control connection kept for the fetches of one worker. Every transfer
// has a connect time-out, a low-speed time-out and a size cap; a caller's
// stop ends a transfer at the next block.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct UpdateFtpOptions {
    // 0: the FTP port, 21 (tests of the whole program name another in
    // $KX_LIVEUPDATE_PORT).
    uint16_t port = 0;
    std::chrono::seconds connectTimeout{15};
    // A transfer that moves less than 1 byte a second for this long ends.
    std::chrono::seconds lowSpeedTime{30};
};

// Why a server setting cannot be used; nullptr for a host name, an IPv4
// address or an IPv6 address (letters, digits, '.', '-', ':' only, at most
// 63 characters), so nothing else can reach the URL.
const char* UpdateServerFault(const std::string& server);

class CUpdateFtp {
public:
    enum class Result { Ok, NotFound, Stopped, TooLarge, Failed };
    // Called with the bytes so far; false stops the transfer.
    using Progress = std::function<bool(uint64_t bytes)>;

    CUpdateFtp(std::string server, UpdateFtpOptions options = {});
    ~CUpdateFtp();
    CUpdateFtp(const CUpdateFtp&) = delete;
    CUpdateFtp& operator=(const CUpdateFtp&) = delete;

    // Logs in anonymously; the connection stays for what follows.
    Result Connect(const Progress& keepGoing);
    // The size of a file on the server ("/FTP/..."), a fresh look-up.
    Result Size(const std::string& remotePath, uint64_t& size, const Progress& keepGoing);
    // Fetches a file into `fd` (ASCII or binary mode); more than `cap`
    // bytes ends it as TooLarge.
    Result Fetch(const std::string& remotePath, int fd, uint64_t cap, bool ascii, const Progress& progress);

    // The last failure's text (curl's own words), one line.
    const std::string& Error() const { return error_; }

private:
    Result Perform(const std::string& remotePath, bool body);

    std::string server_;
    UpdateFtpOptions options_;
    void* curl_ = nullptr;
    std::string error_;
    // The transfer in progress.
    int fd_ = -1;
    uint64_t cap_ = 0;
    uint64_t bytes_ = 0;
    bool tooLarge_ = false;
    bool writeFailed_ = false;
    bool stopped_ = false;
    const Progress* progress_ = nullptr;

    friend struct UpdateFtpCallbacks;
};
