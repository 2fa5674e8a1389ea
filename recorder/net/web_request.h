#pragma once
// CWebRequest: the HTTP/1.0 side of one web connection. Parses one request
// head (kept across receives, at most kMaxHead bytes), checks Basic
// authorization against the user accounts, and builds one response: the
// frame a camera's web frame reader holds for /camN.jpg (or a redirect to
// "/disabled.jpg", "/prohibited.jpg", "/videoloss.jpg"), or a file below
// the web root. Programs are never run (501). A declared body is not kept:
// the answer is built as soon as the head is complete. GUI thread.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CAsyncServer;
class CAsyncConnection;
class CTcpSocket;

// Status string ids (the status line is "HTTP/1.0 " and the text).
inline constexpr int kHttpOk = 6000;
inline constexpr int kHttpRedirect = 6002;
inline constexpr int kHttpNotModified = 6004;
inline constexpr int kHttpBadRequest = 6005;
inline constexpr int kHttpForbidden = 6006;
inline constexpr int kHttpNotFound = 6007;
inline constexpr int kHttpNotImplemented = 6008;
inline constexpr int kHttpUnavailable = 6009;
inline constexpr int kHttpUnauthorized = 6010;

// Sends up to `length` bytes; 0 with the count sent, kSockWouldBlock, or
// another code. The connection's socket, or a test's sink.
using WebSender = std::function<int(const void* data, size_t length, size_t* sent)>;

// "%" and two hex digits become that byte, "%%" one "%"; any other "%"
// stays as it is; "+" stays.
std::string UrlDecode(std::string_view text);
// Seconds since the epoch of an HTTP date in one of its three forms
// (RFC 1123, RFC 850, asctime); nullopt when it does not parse.
std::optional<std::time_t> ParseHttpDate(std::string_view text);
// The RFC 1123 form of a UTC time ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string FormatHttpDate(std::time_t t);
// The media type of a file extension (without its dot, any case) from
// /etc/mime.types; "" when unknown.
std::string MediaTypeOf(std::string_view extension);

class CWebRequest {
public:
    enum State { kRequestLine = 1, kHeaderLines = 2, kBody = 3, kComplete = 5 };
    static constexpr size_t kMaxHead = 8192;
    static constexpr size_t kOutputStep = 1024;
    static constexpr size_t kMaxPath = 1024;

    CWebRequest();
    virtual ~CWebRequest();
    CWebRequest(const CWebRequest&) = delete;
    CWebRequest& operator=(const CWebRequest&) = delete;

    void Link(CAsyncServer* server, CAsyncConnection* connection);
    void Reset();
    void ProcessData(const uint8_t* bytes, size_t count);
    bool IsComplete() const { return state_ == kComplete; }
    // Builds the response head (and the first piece of a body).
    void Dispatch();
    int SendResponse(CTcpSocket& socket, size_t* sent, bool* finished);
    int SendResponseWith(const WebSender& send, size_t* sent, bool* finished);

    bool CheckAuthorization();
    bool ParseCameraUrl(int* camera) const;
    void SendCameraImage(int camera);
    void StartResponse(int statusId);
    void AddHeader(const std::string& name, const std::string& value);

    // Observers.
    int State() const { return state_; }
    int ResponseStatus() const { return status_; }
    int QueryFlag() const { return queryFlag_; }
    bool HeadTooLong() const { return headTooLong_; }
    int64_t ContentLength() const { return contentLength_; }
    const std::string& Method() const { return method_; }
    const std::string& Path() const { return path_; }
    const std::string& Version() const { return version_; }
    const std::string& Query() const { return query_; }
    std::string Header(const std::string& lowerName) const;
    const std::string& ResolvedPath() const { return resolved_; }
    bool FileOpen() const { return fd_ >= 0; }

private:
    void TakeLine(std::string_view line);
    void ParseRequestLine(std::string_view line);
    void EndHead();
    void ErrorResponse(int statusId);
    void Redirect(const char* location);
    void CameraFlow(int camera);
    void FileFlow(bool withBody);
    int ResolvePath();
    void OpenFile(bool withBody);
    void CloseFile();
    void Refill();
    void AppendText(std::string_view text);
    std::string PeerText() const;

    CAsyncServer* server_ = nullptr;
    CAsyncConnection* connection_ = nullptr;
    int state_ = kRequestLine;
    int queryFlag_ = 0;
    std::string method_, path_, version_, query_;
    std::map<std::string, std::string> headers_;
    int64_t contentLength_ = 0;
    std::string partial_;  // a line not ended yet
    size_t headBytes_ = 0;
    bool headTooLong_ = false;
    int status_ = 0;
    std::string resolved_;
    int fd_ = -1;
    std::vector<uint8_t> memoryBody_;
    size_t memoryMoved_ = 0;
    bool hasMemoryBody_ = false;
    // Output: bytes [start_, out_.size()) are due; capacity in 1024 steps.
    std::string out_;
    size_t start_ = 0;
    size_t capacity_ = kOutputStep;
    // Camera rights of this request's user (0x1FFFF with security off).
    uint32_t rights_ = 0;
};
