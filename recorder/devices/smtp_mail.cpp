/*
 * Sends one e-mail with attachments over a plain SMTP session on a non-blocking socket. SendMail
 * runs the session: Connect reads the greeting and says HELO, Send names sender and recipients and
 * transmits the message, Quit ends it. The message is first written whole to a temporary file and
 * then streamed from there, so an unreadable attachment is noticed before DATA. Bytes received but
 * not yet used wait in pending_, which ReadReply consumes reply by reply. Waits on the socket go
 * through PollFor, which ends early on a stop request.
 */
#include "recorder/devices/smtp_mail.h"

#include "platform/clock/clock.h"
#include "recorder/core/history_log.h"
#include "recorder/core/reg_values.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using Ms = std::chrono::milliseconds;

// Waits in short slices so that a stop request ends the wait: 1 ready,
// 0 time-out or stop, -1 failure.
int PollFor(int fd, short events, Ms timeout, const std::stop_token& stop) {
    // A result of 1 can also mean an error or hang-up on the descriptor, because poll reports
    // those unasked. Callers learn the real state from the getsockopt, send or recv that follows.
    pollfd p{fd, events, 0};
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (stop.stop_requested()) return 0;
        const auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        // A slice lasts at most 200 ms, which bounds how long a stop request goes unnoticed. The
        // deadline is fixed before the loop, so slices and interrupted polls do not extend the
        // time-out.
        const int r = ::poll(&p, 1, int(std::min<Ms::rep>(200, left.count())));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        return r > 0 ? 1 : -1;
    }
}

// Splits at ";" or ",", trims blanks and tabs and drops empty items: "a; ,b" gives "a" and "b".
// The cap counts what the list already holds, so repeated calls add up to it and further items are
// dropped silently.
void SplitInto(const std::string& list, std::vector<std::string>& out, int cap) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(";,", start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        const auto first = item.find_first_not_of(" \t");
        const auto last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
        if (!item.empty() && int(out.size()) < cap) out.push_back(std::move(item));
        start = end + 1;
    }
}

// The reply's first line, printable characters only, for the history log.
std::string FirstLine(const std::string& reply) {
    std::string line = reply.substr(0, reply.find_first_of("\r\n"));
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return line.substr(0, 400);
}

// Fixed English names keep the date line independent of the process locale.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Values placed in a command or header line pass through here, since a CR or LF inside them would
// end that line early and start another.
std::string WithoutLineBreaks(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }),
               text.end());
    return text;
}

std::string SmtpDateLine(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    const long off = tm.tm_gmtoff;
    // The sign is split off first so that hours and minutes come from a positive number: an offset
    // of -12600 s gives a = 12600, hours 3, minutes 30, printed as "-0330".
    const long a = off < 0 ? -off : off;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                  a / 3600, (a / 60) % 60);
    std::string line = buf;
    // The zone's name as a comment, when it is a plain word.
    const std::string zone = tm.tm_zone ? tm.tm_zone : "";
    if (!zone.empty() && zone.size() < 16 &&
        std::all_of(zone.begin(), zone.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        line += " (" + zone + ")";
    return line;
}

// Breaks the line after 15 groups, which is 60 characters or 45 input bytes. Output for
// consecutive blocks can be joined as long as each block but the last is a multiple of 45 bytes;
// otherwise padding or a short line would land in the middle.
std::string Base64Lines(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve(size / 3 * 4 + size / 45 * 2 + 8);
    size_t groups = 0;
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
        if (++groups % 15 == 0) out += "\r\n";
    }
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=".
    if (i < size) {
        const uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
        ++groups;
    }
    // Closes a partial last line; a full one already got its CR LF in the loop.
    if (groups % 15 != 0) out += "\r\n";
    return out;
}

CSmtpMail::CSmtpMail() : port_(uint16_t(RegInt("system", "SmtpPort", kDefaultPort))) {}

CSmtpMail::~CSmtpMail() {
    CloseSocket();
    RemoveTempFile();
}

void CSmtpMail::AddTo(const std::string& list) { SplitInto(list, to_, kMaxTo); }
void CSmtpMail::AddCc(const std::string& list) { SplitInto(list, cc_, kMaxCc); }
void CSmtpMail::AddAttachments(const std::string& list) { SplitInto(list, attachments_, kMaxAttachments); }

bool CSmtpMail::SendMail() {
    Connect();
    if (!connected_) {
        CloseSocket();
        return false;
    }
    // Any non-zero result counts as failure here, whether it is a local error or the server's
    // reply code.
    if (Send() != 0) {
        // A refused transaction ends without QUIT.
        CloseSocket();
        return false;
    }
    Quit();
    return true;
}

void CSmtpMail::CloseSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connected_ = false;
    // Leftover bytes of the old session must go, or the next session would take them for its
    // greeting.
    pending_.clear();
}

void CSmtpMail::RemoveTempFile() {
    if (!tempFile_.empty()) ::unlink(tempFile_.c_str());
    tempFile_.clear();
}

// connected_ becomes true only at the very end, after greeting and HELO were accepted. Every
// earlier exit leaves the socket closed, and SendMail judges success by that flag.
void CSmtpMail::Connect() {
    CloseSocket();
    const std::string server = WithoutLineBreaks(server_);
    if (server.empty()) return;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(port_);
    if (::getaddrinfo(server.c_str(), port.c_str(), &hints, &res) != 0 || !res) return;
    // The first address, as the session has always done.
    fd_ = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool ok = fd_ >= 0;
    if (ok && ::connect(fd_, res->ai_addr, res->ai_addrlen) != 0) {
        // A non-blocking connect normally reports EINPROGRESS. The socket turns writable when the
        // attempt is over, successful or not, so SO_ERROR has to tell which.
        ok = errno == EINPROGRESS && PollFor(fd_, POLLOUT, timeouts_.connect, stop_) > 0;
        int err = 0;
        socklen_t len = sizeof err;
        if (ok) ok = ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    ::freeaddrinfo(res);
    if (!ok) {
        CloseSocket();
        return;
    }
    std::string reply;
    // The server speaks first: its 220 greeting must be read before HELO, or it would be taken for
    // the answer to HELO.
    int code = ReadReply(&reply);
    if (code < 0) return CloseSocket();
    if (code != 220) {
        LogHistory("%s", FirstLine(reply).c_str());
        return CloseSocket();
    }
    char host[256] = "localhost";
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
    // gethostname need not terminate a name it had to cut, so the last byte is set here.
    host[sizeof host - 1] = 0;
    code = Command("HELO " + WithoutLineBreaks(host), &reply);
    if (code < 0) return CloseSocket();
    if (code != 250) {
        LogHistory("%s", FirstLine(reply).c_str());
        return CloseSocket();
    }
    connected_ = true;
}

bool CSmtpMail::SendAll(const char* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The send time-out applies to each wait for buffer space, not to the whole transfer.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && PollFor(fd_, POLLOUT, timeouts_.send, stop_) > 0) continue;
        return false;
    }
    return true;
}

bool CSmtpMail::SendLine(const std::string& line) {
    const std::string wire = line + "\r\n";
    return SendAll(wire.data(), wire.size());
}

// Returns the three-digit code, or -1 on time-out, stop, closed connection or oversized reply. For
// "250-a" followed by "250 ok" the first line is passed over as a continuation and the second
// returns 250, with both lines in text.
int CSmtpMail::ReadReply(std::string* text) {
    // A reply is one or more lines "ddd-..." ended by a line "ddd ..." (or
    // "ddd"); it may arrive in pieces or together with nothing else.
    text->clear();
    // Start of the first line not yet examined. It survives further receives because pending_ only
    // grows until a reply is complete.
    size_t lineStart = 0;
    for (;;) {
        size_t eol;
        while ((eol = pending_.find('\n', lineStart)) != std::string::npos) {
            const std::string line = pending_.substr(lineStart, eol - lineStart);
            lineStart = eol + 1;
            const bool digits = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                                std::isdigit(static_cast<unsigned char>(line[1])) &&
                                std::isdigit(static_cast<unsigned char>(line[2]));
            if (!digits) continue;  // not a reply line: skipped, the next decides
            if (line.size() > 3 && line[3] == '-') continue;
            *text = pending_.substr(0, lineStart);
            // Only the finished reply is removed; bytes behind it stay for the next call.
            pending_.erase(0, lineStart);
            return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        }
        // Reached only when no complete reply is buffered, so this bounds memory against a server
        // that never finishes one.
        if (pending_.size() > kMaxReplyBytes) {
            LogHistory("SMTP reply longer than %zu bytes from %s", kMaxReplyBytes, WithoutLineBreaks(server_).c_str());
            return -1;
        }
        if (PollFor(fd_, POLLIN, timeouts_.reply, stop_) <= 0) {
            LogHistory("No SMTP reply from %s", WithoutLineBreaks(server_).c_str());
            return -1;
        }
        char buf[1024];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Readiness may prove false by the time of the read; the loop then waits again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the server closed the connection.
        if (n <= 0) return -1;
        pending_.append(buf, size_t(n));
    }
}

int CSmtpMail::Command(const std::string& line, std::string* text) {
    if (!SendLine(line)) return -1;
    return ReadReply(text);
}

bool CSmtpMail::WriteMessageFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::string from = WithoutLineBreaks(from_);
    out << "From: " << from << "\r\n";
    out << "To: ";
    // Further recipients go on folded lines: a line that starts with a tab continues the header
    // before it.
    for (size_t i = 0; i < to_.size(); ++i) out << (i ? ",\r\n\t" : "") << WithoutLineBreaks(to_[i]);
    out << "\r\n";
    if (!cc_.empty()) {
        out << "Cc: ";
        for (size_t i = 0; i < cc_.size(); ++i) out << (i ? ",\r\n\t" : "") << WithoutLineBreaks(cc_[i]);
        out << "\r\n";
    }
    out << "Subject: " << WithoutLineBreaks(subject_) << "\r\n";
    // A date_ of 0 stands for the current time.
    out << "Date: " << SmtpDateLine(date_ ? date_ : platform::clock().nowTimeT()) << "\r\n";
    // The empty line at the end separates the headers from the body.
    out << "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" << kBoundary << "\"\r\n\r\n";
    out << "This is a multi-part message in MIME format.\r\n";
    if (!message_.empty()) {
        out << "\r\n--" << kBoundary << "\r\nContent-Type: text/plain\r\n\r\n";
        // Every line ends CR LF, whatever the text held.
        for (size_t i = 0; i < message_.size(); ++i) {
            const char c = message_[i];
            // CR LF counts as one line end, a lone CR or LF as one each: "a\rb\nc\r\n" yields
            // three CR LF pairs. NUL characters are dropped.
            if (c == '\r') {
                if (i + 1 < message_.size() && message_[i + 1] == '\n') ++i;
                out << "\r\n";
            } else if (c == '\n') {
                out << "\r\n";
            } else if (c != '\0') {
                out << c;
            }
        }
        out << "\r\n";
    }
    for (const auto& file : attachments_) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            // A single attachment that cannot be opened fails the whole message.
            LogHistory("Cannot open the e-mail attachment %s", file.c_str());
            return false;
        }
        std::string name = file.substr(file.find_last_of("/\\") == std::string::npos ? 0
                                                                                    : file.find_last_of("/\\") + 1);
        name = WithoutLineBreaks(name);
        out << "\r\n--" << kBoundary << "\r\n";
        out << "Content-Type: application/unknow; name=" << name
            << "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: Attachment; filename=" << name
            << "\r\n\r\n";
        // Whole lines of 45 bytes at a time: the file is never held whole.
        uint8_t buf[45 * 256];
        for (;;) {
            in.read(reinterpret_cast<char*>(buf), sizeof buf);
            const size_t got = size_t(in.gcount());
            if (got > 0) out << Base64Lines(buf, got);
            // read fills the buffer unless the file ends or fails, so a short count ends the loop.
            // A file of exactly 11520 bytes takes a second read that returns 0.
            if (got < sizeof buf) break;
        }
        // Reaching the end sets eof and fail but not bad, which is left for real read errors.
        if (in.bad()) return false;
        out << "\r\n";
    }
    out << "\r\n--" << kBoundary << "--\r\n";
    // Flushed before the state is tested, so that a write error on buffered data, such as a full
    // disk, still shows in the result.
    out.flush();
    return bool(out);
}

// Sends the file as the DATA text up to and including the closing "." line; the server's verdict
// is left for the caller to read.
bool CSmtpMail::StreamMessage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string block;
    block.reserve(64 * 1024);
    auto flush = [&] {
        const bool ok = SendAll(block.data(), block.size());
        block.clear();
        return ok;
    };
    auto putLine = [&](std::string_view line) {
        // Transparency: a line that begins with "." gets another one.
        if (!line.empty() && line[0] == '.') block += '.';
        block.append(line);
        block += "\r\n";
    };
    std::string line;
    while (std::getline(in, line)) {
        // getline removed the LF and this removes the CR; putLine puts both back.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view rest(line);
        // Overlong lines are broken into pieces. Each piece goes through putLine, so one that
        // happens to begin with "." is doubled too.
        while (rest.size() > kMaxLineLength) {
            putLine(rest.substr(0, kMaxLineLength));
            rest.remove_prefix(kMaxLineLength);
        }
        putLine(rest);
        // Lines are gathered into blocks of about 48 KB to spare a send call per line.
        if (block.size() >= 48 * 1024 && !flush()) return false;
    }
    // Returning before the closing "." keeps the server from accepting a truncated message as
    // complete.
    if (in.bad()) return false;
    // The "." must stand alone on its line, which holds because putLine ended the line before it
    // with CR LF.
    block += ".\r\n";
    return flush();
}

// Returns 0 when the server accepted the message, 1 for a local or connection failure, otherwise
// the unexpected reply code.
int CSmtpMail::Send() {
    if (fd_ < 0) return 1;
    // Addresses are checked before anything is sent: a command that would
    // not fit the command line is refused, never cut.
    const std::string from = WithoutLineBreaks(from_);
    std::vector<std::string> rcpts;
    for (const auto* list : {&to_, &cc_})
        for (const auto& a : *list) rcpts.push_back(WithoutLineBreaks(a));
    for (const auto& a : rcpts)
        if (a.size() + 12 > kMaxCommandLine) {
            LogHistory("E-mail address too long (%zu characters)", a.size());
            return 1;
        }
    // 14 is "MAIL FROM:<" with 11 characters, ">" and CR LF.
    if (from.size() + 14 > kMaxCommandLine) {
        LogHistory("E-mail address too long (%zu characters)", from.size());
        return 1;
    }
    std::string reply;
    // Sends one command and maps the outcome to Send's own result: 0 for the wanted code, 1 when
    // no reply came, else the code after logging the reply's first line.
    auto expect = [&](const std::string& command, int want) {
        const int code = Command(command, &reply);
        if (code < 0) return 1;
        if (code != want) {
            LogHistory("%s", FirstLine(reply).c_str());
            return code;
        }
        return 0;
    };
    if (int r = expect("MAIL FROM:<" + from + ">", 250)) return r;
    // To and Cc recipients are named alike, and the first one refused ends the transaction for
    // all.
    for (const auto& a : rcpts)
        if (int r = expect("RCPT TO:<" + a + ">", 250)) return r;
    // The message file: private (mkstemp makes it 0600), gone with the object.
    RemoveTempFile();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/~mailXXXXXX";
    // mkstemp replaces the X's in pattern itself, which therefore holds the real path afterwards.
    const int tfd = ::mkstemp(pattern.data());
    if (tfd < 0) {
        LogHistory("Cannot create the e-mail's temporary file");
        return 1;
    }
    ::close(tfd);
    tempFile_ = pattern;
    // Must be complete before DATA: after the 354 reply the server takes whatever follows as
    // message text, and a failure could no longer be handled by simply stopping commands.
    if (!WriteMessageFile(tempFile_)) {
        LogHistory("Cannot write the e-mail's temporary file");
        RemoveTempFile();
        return 1;
    }
    if (int r = expect("DATA", 354)) return r;
    if (!StreamMessage(tempFile_)) return 1;
    // This reply answers the closing "." and tells whether the server took the message.
    const int code = ReadReply(&reply);
    RemoveTempFile();
    if (code < 0) return 1;
    if (code != 250) {
        LogHistory("%s", FirstLine(reply).c_str());
        return code;
    }
    return 0;
}

// The message is already accepted at this point, so a missing or odd reply to QUIT does not change
// the result; the socket is closed either way.
void CSmtpMail::Quit() {
    if (connected_ && fd_ >= 0) {
        std::string reply;
        const int code = Command("QUIT", &reply);
        if (code >= 0 && code != 221) LogHistory("%s", FirstLine(reply).c_str());
    }
    CloseSocket();
}
