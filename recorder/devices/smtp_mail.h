#pragma once
// CSmtpMail: the SMTP client of the alarm e-mail. A plain session (HELO,
// MAIL FROM, RCPT TO, DATA, QUIT; no authentication) on a blocking POSIX
// socket with a time-out on every step, carrying a MIME multipart message
// whose attachments are base64. The message is written to a private
// temporary file first and streamed from it line by line, so attachments
// are never held whole in memory. Wire format and invariants: MAIL_FORMAT.md.
//
// One object per sending, on one thread.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <stop_token>
#include <string>
#include <vector>

class CSmtpMail {
public:
    static constexpr int kMaxTo = 50;
    static constexpr int kMaxCc = 50;
    static constexpr int kMaxAttachments = 80;
    static constexpr uint16_t kDefaultPort = 25;
    // RFC 5321's longest command line, CR LF included.
    static constexpr size_t kMaxCommandLine = 512;
    // RFC 5322's longest line without its CR LF; longer lines are wrapped.
    static constexpr size_t kMaxLineLength = 998;
    // The longest reply that is read (all its lines); more is a failure.
    static constexpr size_t kMaxReplyBytes = 64 * 1024;
    static constexpr const char* kBoundary = "--=46001745A401AAECD0016B92";

    struct Timeouts {
        std::chrono::milliseconds connect{30000};
        std::chrono::milliseconds send{60000};
        std::chrono::milliseconds reply{120000};
    };

    CSmtpMail();
    virtual ~CSmtpMail();
    CSmtpMail(const CSmtpMail&) = delete;
    CSmtpMail& operator=(const CSmtpMail&) = delete;

    // Address and path lists split at ";" and ","; blanks around each entry
    // go, empty entries are skipped, and the list's cap is kept.
    void AddTo(const std::string& list);
    void AddCc(const std::string& list);
    void AddAttachments(const std::string& list);

    // True when the server accepted the message. The socket is closed
    // whatever the outcome.
    bool SendMail();
    // Opens the session; Connected() tells the outcome.
    void Connect();
    // 0 when the server accepted the message; otherwise the unexpected
    // reply code, or 1 for a socket, time-out, file or refused-input failure.
    int Send();
    // QUIT when connected; the socket is closed in every case.
    void Quit();
    bool Connected() const { return connected_; }

    void SetServer(std::string server) { server_ = std::move(server); }
    void SetFrom(std::string from) { from_ = std::move(from); }
    void SetSubject(std::string subject) { subject_ = std::move(subject); }
    void SetMessage(std::string text) { message_ = std::move(text); }
    // Default: `system` `SmtpPort` (25); tests name their server's port.
    void SetPort(uint16_t port) { port_ = port; }
    void SetTimeouts(Timeouts t) { timeouts_ = t; }
    // The wall time of the Date line (default: the program's clock).
    void SetDate(std::time_t t) { date_ = t; }
    // A stop request ends any wait of the session (the program's exit).
    void SetStop(std::stop_token stop) { stop_ = std::move(stop); }

    const std::string& Server() const { return server_; }
    const std::string& From() const { return from_; }
    const std::vector<std::string>& To() const { return to_; }
    const std::vector<std::string>& Cc() const { return cc_; }
    const std::string& Subject() const { return subject_; }
    const std::string& Message() const { return message_; }
    const std::vector<std::string>& Attachments() const { return attachments_; }
    // The temporary message file while it exists (tests).
    const std::string& TempFile() const { return tempFile_; }

    // Writes the whole message (headers, text, attachments) as it goes on
    // the wire before dot-stuffing; false when a file could not be read
    // or written. Public for the tests and the bench.
    bool WriteMessageFile(const std::string& path);

protected:
    std::string server_, from_, subject_, message_;
    std::vector<std::string> to_, cc_, attachments_;

private:
    bool SendAll(const char* data, size_t size);
    bool SendLine(const std::string& line);  // adds CR LF
    // The reply's code (its first three digits), or -1 on failure; the
    // whole reply text in *text.
    int ReadReply(std::string* text);
    int Command(const std::string& line, std::string* text);
    bool StreamMessage(const std::string& path);
    void CloseSocket();
    void RemoveTempFile();

    int fd_ = -1;
    bool connected_ = false;
    uint16_t port_;
    Timeouts timeouts_;
    std::time_t date_ = 0;
    std::stop_token stop_;
    std::string pending_;  // received bytes beyond the last reply
    std::string tempFile_;
};

// RFC 5322 date ("Thu, 17 Dec 2026 15:04:05 +0100 (CET)") of t in the
// local time zone: English names, numeric zone with summer time and minutes.
std::string SmtpDateLine(std::time_t t);
// Base64 of the bytes in lines of 60 characters, each ended by CR LF; the
// last line holds the final group(s) and its padding.
std::string Base64Lines(const uint8_t* data, size_t size);
// Text with each CR, LF and NUL removed (fields that go into a header or a command).
std::string WithoutLineBreaks(std::string text);
