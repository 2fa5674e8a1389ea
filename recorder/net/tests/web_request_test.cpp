// The web server's pieces without sockets: the base64 decoder, URL decoding,
// HTTP dates, the request parser (split at every byte), and the responses
// of the file and camera flows, authorization and the path checks.
#include "recorder/net/tests/web_test_env.h"

#include "recorder/net/status_helpers.h"
#include "recorder/net/web_base64.h"
#include "recorder/net/web_request.h"
#include "recorder/net/web_text_channel.h"

#include <sys/stat.h>

#include <climits>

using namespace webtest;
namespace fs = std::filesystem;

namespace {

// Uses a fresh decoder for each input, so the invalid mark of one cannot reach the next. The
// result is copied into a std::string before the decoder goes out of scope; being a C string, it
// would end at a decoded zero byte.
std::string Decode64(const std::string& in, bool* invalid = nullptr) {
    CBase64Decoder d;
    d.DecodeText(in.c_str());
    if (invalid) *invalid = d.HadInvalid();
    return d.GetResult();
}

}  // namespace

// ---- base64 --------------------------------------------------------------------------

TEST(WebBase64, Rfc4648VectorsWithAndWithoutPadding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"Zg==", "f"},       {"Zm8=", "fo"},        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"},
        // Without padding: the last one to three characters are a partial group.
        {"Zg", "f"},      {"Zm8", "fo"},       {"Zm9vYg", "foob"},    {"Zm9vYmE", "fooba"},
        // White space anywhere is skipped.
        {" Zm9v\r\n\tYmFy ", "foobar"}, {"Z m 9 v", "foo"},
    };
    for (const auto& [in, out] : cases) {
        bool invalid = true;
        EXPECT_EQ(Decode64(in, &invalid), out) << in;
        EXPECT_FALSE(invalid) << in;
    }
    CBase64Decoder d;
    d.DecodeText(nullptr);
    EXPECT_STREQ(d.GetResult(), "");
}

TEST(WebBase64, CharactersOutsideTheAlphabetMarkTheInput) {
    // Fill in front, the two characters of the URL-safe alphabet and a byte after the fill all set
    // the mark. Just the mark is checked, not what was decoded before it.
    for (const char* in : {"Zm9v*mFy", "Zm9v\x01", "=Zm9", "Zm9v-_", "YWRtaW46cHc=\x80"}) {
        bool invalid = false;
        Decode64(in, &invalid);
        EXPECT_TRUE(invalid) << in;
    }
}

TEST(WebBase64, OneAlphabetWithTheAccountsAndEveryCutIsAPrefix) {
    // The accounts' older form (no padding) decodes here to the same text.
    EXPECT_EQ(Decode64(Base64Encode("user:pass")), "user:pass");
    const std::string text = "admin:secret!";
    const std::string enc = Encode64(text);
    for (size_t k = 0; k <= enc.size(); ++k) {
        const std::string got = Decode64(enc.substr(0, k));
        // Each character carries 6 bits, so a cut after 5 characters holds 30 bits, which is 3
        // whole bytes. The comparison is limited to the bytes that were decoded.
        const size_t whole = k * 6 / 8;
        EXPECT_EQ(got.substr(0, std::min(whole, got.size())), text.substr(0, std::min(whole, got.size())))
            << "cut " << k;
        EXPECT_LE(got.size(), text.size());
    }
}

// ---- URL decoding and dates ----------------------------------------------------------------

TEST(WebRequestText, UrlDecoding) {
    // A doubled percent sign becomes one, and a plus stays a plus. An escape that is cut short or
    // has a non-hex digit is kept as typed. Encoded dots and slashes do decode, so path checks
    // have to look at the decoded text.
    const std::pair<const char*, const char*> cases[] = {
        {"/a%41%62", "/aAb"}, {"/a%%b", "/a%b"}, {"/a+b", "/a+b"},   {"/%7e%7E", "/~~"},
        {"/50%", "/50%"},     {"/5%4", "/5%4"},  {"/%zz", "/%zz"},   {"/%4g", "/%4g"},
        {"/%2e%2e", "/.."},   {"/a%2fb", "/a/b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(UrlDecode(in), std::string_view(out)) << in;
    // The length is given because the literal would otherwise end at the zero byte. Decoding keeps
    // that byte, and the file flow later refuses such a path with 400.
    EXPECT_EQ(UrlDecode("/%00x"), std::string("/\0x", 3));
}

TEST(WebRequestText, HttpDatesInTheirThreeForms) {
    constexpr std::time_t t = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    EXPECT_EQ(FormatHttpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
    for (const char* s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                          "Sun Nov  6 08:49:37 1994", "sun, 06 NOV 1994 08:49:37 GMT"})
        EXPECT_EQ(ParseHttpDate(s), std::optional<std::time_t>(t)) << s;
    // A two-digit year has to be put in a century: 94 above means 1994, while 09 here means 2009.
    EXPECT_EQ(ParseHttpDate("Thursday, 01-Jan-09 00:00:00 GMT"), std::optional<std::time_t>(1230768000));
    // Day 32 and minute 61 must be refused, not carried over into the next month or hour.
    for (const char* s : {"", "Sun", "yesterday", "Sunday 06-Nov-94 08:49:37", "Sun, 32 Nov 1994 08:49:37 GMT",
                          "Sun, 06 Nov 0000 08:49:37 GMT", "Sun, 06 Xyz 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 08:61:37 GMT", "Sun, 06 Nov 1994"})
        EXPECT_FALSE(ParseHttpDate(s).has_value()) << s;
}

// Extensions are given without the dot and in either letter case. An unknown one gives an empty
// string; the response for such a file carries no Content-type header.
TEST(WebRequestText, MediaTypesFromTheSystemList) {
    EXPECT_EQ(MediaTypeOf("htm"), "text/html");
    EXPECT_EQ(MediaTypeOf("JPG"), "image/jpeg");
    EXPECT_EQ(MediaTypeOf("cab"), "application/vnd.ms-cab-compressed");
    EXPECT_EQ(MediaTypeOf("nosuchextension"), "");
    EXPECT_EQ(MediaTypeOf(""), "");
}

// ---- parsing ---------------------------------------------------------------------------------

namespace {

struct Parsed {
    std::string method, path, version, query, host;
    // In the cases below, state 1 is a request line still open, 2 is a head waiting for more
    // headers, and 5 is a finished head.
    int state, queryFlag;
    int64_t length;
    bool operator==(const Parsed&) const = default;
};

// Feeds the chunks in order to one request, so each call has to go on where the last one stopped,
// then copies the results out for comparison as a whole.
Parsed Parse(const std::vector<std::string>& chunks) {
    CWebRequest r;
    for (const auto& c : chunks) r.ProcessData(reinterpret_cast<const uint8_t*>(c.data()), c.size());
    return {r.Method(), r.Path(), r.Version(), r.Query(), r.Header("host"), r.State(), r.QueryFlag(),
            r.ContentLength()};
}

}  // namespace

// The last three values of a case are state, query flag and content length. A bare line feed ends
// a line as well as CR LF does, the last of two equal headers wins, and a line without a colon is
// passed over. A negative length becomes 0 and an overflowing one is held at 2^40. Method and path
// stay empty until the request line has ended.
TEST(WebRequestParse, RequestLinesAndHeaders) {
    struct Case {
        std::string in;
        Parsed want;
    } cases[] = {
        {"GET /index.htm HTTP/1.0\r\nHost: x\r\n\r\n", {"GET", "/index.htm", "HTTP/1.0", "", "x", 5, 0, 0}},
        {"GET   /a%41?x=1&y HTTP/1.1\n\n", {"GET", "/aA", "HTTP/1.1", "x=1&y", "", 5, 1, 0}},
        {"HEAD /only-path   \r\n\r\n", {"HEAD", "/only-path", "", "", "", 5, 0, 0}},
        {"NOBLANK\r\n\r\n", {"", "", "", "", "", 5, 0, 0}},
        {"GET / HTTP/1.0\r\nHOST:   spaced  \r\nHost: last\r\nno colon line\r\n\r\n",
         {"GET", "/", "HTTP/1.0", "", "last", 5, 0, 0}},
        {"POST /f HTTP/1.0\r\nContent-Length: 12\r\n\r\nbody", {"POST", "/f", "HTTP/1.0", "", "", 5, 0, 12}},
        {"GET / HTTP/1.0\r\nContent-Length: -4\r\n\r\n", {"GET", "/", "HTTP/1.0", "", "", 5, 0, 0}},
        {"GET / HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n",
         {"GET", "/", "HTTP/1.0", "", "", 5, 0, int64_t(1) << 40}},
        {"GET / HTTP/1.0\r\nHost: x\r\n", {"GET", "/", "HTTP/1.0", "", "x", 2, 0, 0}},
        {"GET / HT", {"", "", "", "", "", 1, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse({c.in}), c.want) << c.in;
}

TEST(WebRequestParse, AHeadSplitAtEveryByteParsesAsWhole) {
    const std::string head =
        "GET /cam3.jpg?50 HTTP/1.0\r\nUser-Agent: Push\r\nAuthorization: Basic YWRtaW46cHc=\r\nHost: h\r\n\r\n";
    const Parsed whole = Parse({head});
    ASSERT_EQ(whole.state, 5);
    // Starting at 1 and stopping before the full size keeps both parts non-empty. The cuts include
    // those between CR and LF and inside the closing blank line, where the parser has to remember
    // half of an ending.
    for (size_t k = 1; k < head.size(); ++k) {
        EXPECT_EQ(Parse({head.substr(0, k), head.substr(k)}), whole) << "split at " << k;
        // Cut short at k, the head is never complete.
        EXPECT_NE(Parse({head.substr(0, k)}).state, 5) << "cut at " << k;
    }
    // One byte at a time.
    std::vector<std::string> bytes;
    for (char c : head) bytes.emplace_back(1, c);
    EXPECT_EQ(Parse(bytes), whole);
}

TEST(WebRequestParse, AHeadAbove8KiBIsRefused) {
    CWebRequest r;
    const std::string big = "GET / HTTP/1.0\r\nX-Fill: " + std::string(8200, 'a');
    // The head comes in steps of 100 bytes, so the limit has to count across calls. It adds up to
    // 24 + 8200 = 8224 bytes, and no blank line ever comes.
    for (size_t at = 0; at < big.size(); at += 100) {
        const std::string c = big.substr(at, 100);
        r.ProcessData(reinterpret_cast<const uint8_t*>(c.data()), c.size());
    }
    // Too long also counts as complete; without that, a caller waiting for completion would not
    // get to Dispatch and its 400 answer.
    EXPECT_TRUE(r.IsComplete());
    EXPECT_TRUE(r.HeadTooLong());
    r.Dispatch();
    EXPECT_EQ(r.ResponseStatus(), kHttpBadRequest);
    // Exactly at the limit is still a head.
    CWebRequest ok;
    std::string fits = "GET / HTTP/1.0\r\nX: ";
    // The 4 leaves room for the closing CR LF CR LF. With 19 bytes already there, a limit of 8192
    // gives 8169 fill characters.
    fits += std::string(CWebRequest::kMaxHead - fits.size() - 4, 'b') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), CWebRequest::kMaxHead);
    ok.ProcessData(reinterpret_cast<const uint8_t*>(fits.data()), fits.size());
    EXPECT_TRUE(ok.IsComplete());
    EXPECT_FALSE(ok.HeadTooLong());
}

TEST(WebRequestParse, CameraUrls) {
    // The first character is skipped whatever it is, so "xcam2.jpg" is camera 2 but "/xcam1.jpg"
    // is none. A missing number counts as 0, 18 is the highest accepted, and too many digits are
    // refused, not wrapped round. Text after ".jpg" is ignored.
    const std::pair<const char*, int> cases[] = {
        {"/cam3.jpg", 3}, {"/CAM3.JPG", 3}, {"/cam.jpg", 0},   {"/cam18.jpg", 18}, {"/cam19.jpg", -1},
        {"/cam007.jpg", 7}, {"/cam-1.jpg", -1}, {"/cam1.png", -1}, {"/cam1.jpgx", 1}, {"/c.jpg", -1},
        {"/xcam1.jpg", -1}, {"/camera", -1},  {"xcam2.jpg", 2},  {"/cam1", -1},     {"/cam99999999999.jpg", -1},
    };
    for (const auto& [path, want] : cases) {
        CWebRequest r;
        // The query is added to each path to show that it does not disturb the camera number.
        const std::string head = std::string("GET ") + path + "?50 HTTP/1.0\r\n\r\n";
        r.ProcessData(reinterpret_cast<const uint8_t*>(head.data()), head.size());
        int camera = -1;
        const bool is = r.ParseCameraUrl(&camera);
        EXPECT_EQ(is ? camera : -1, want) << path;
    }
}

// ---- responses -------------------------------------------------------------------------------

class WebResponses : public WebTest {
protected:
    // Lays out files to be served beside things that must be refused: dot files, files in dir_
    // outside the web root, and links leading to either.
    void SetUp() override {
        WebTest::SetUp();
        WriteFile(root_ / "index.htm", "<html>index</html>");
        WriteFile(root_ / "page.html", "page");
        WriteFile(root_ / "setup.exe", "MZ");
        WriteFile(root_ / "lib.dll", "MZ");
        WriteFile(root_ / "data.unknownext", "x");
        WriteFile(root_ / ".htpasswd", "secret");
        WriteFile(root_ / "sub" / ".hidden", "secret");
        WriteFile(root_ / "sub" / "ok.txt", "ok");
        fs::create_directories(root_ / "empty");
        WriteFile(dir_ / "outside.txt", "outside");
        WriteFile(dir_ / "WebCam2" / "secret.txt", "sibling");
        fs::create_symlink(dir_ / "outside.txt", root_ / "out-link.txt");
        // A relative target is resolved from the directory that holds the link, so this means the
        // WebCam2 directory beside root_.
        fs::create_symlink("../WebCam2", root_ / "sibling");
        // The link's own name is not hidden, so the 403 expected for it has to come from the
        // target's name.
        fs::create_symlink(".htpasswd", root_ / "visible");
    }
    // The whole response to a request head.
    std::string Respond(const std::string& head, CWebRequest* keep = nullptr) {
        CWebRequest local;
        // A caller passes its own request when it wants to look at it after the response, for
        // example to see whether a file is still open.
        CWebRequest& r = keep ? *keep : local;
        // Reset comes first so that a request used before starts empty, and the head must be
        // complete before Dispatch chooses the response.
        r.Reset();
        r.Link(server_.get(), nullptr);
        r.ProcessData(reinterpret_cast<const uint8_t*>(head.data()), head.size());
        EXPECT_TRUE(r.IsComplete()) << head;
        r.Dispatch();
        std::string out;
        bool finished = false;
        // One call need not send the whole response, so the loop goes on until finished is set.
        // The bound turns a response that does not end into a failed check instead of a hanging
        // test.
        for (int i = 0; i < 10000 && !finished; ++i) {
            size_t sent = 0;
            EXPECT_EQ(r.SendResponseWith(
                          [&](const void* d, size_t n, size_t* k) {
                              out.append(static_cast<const char*>(d), n);
                              *k = n;
                              return 0;
                          },
                          &sent, &finished),
                      0);
        }
        EXPECT_TRUE(finished) << head;
        return out;
    }
    // Extra header lines must each bring their own CR LF, because the blank line follows directly.
    std::string Get(const std::string& path, const std::string& extra = {}) {
        return Respond("GET " + path + " HTTP/1.0\r\n" + extra + "\r\n");
    }
    static std::string HeaderOf(const std::string& response, const std::string& name) {
        const auto at = response.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "(none)";
        // The 4 counts the CR LF before the name and the colon and space after it. Searching with
        // that CR LF keeps a name from matching the tail of a longer one.
        const auto from = at + 4 + name.size();
        return response.substr(from, response.find("\r\n", from) - from);
    }
};

TEST_F(WebResponses, FileFlowTable) {
    // With security at 0, requests pass without credentials, so the statuses below come from the
    // file flow alone.
    RegSetInt("Network\\WebCam", "security", 0);
    struct Case {
        std::string request;
        std::string status;
        std::string body;  // "-" not looked at
    } cases[] = {
        {"GET / HTTP/1.0", "200 OK", "<html>index</html>"},
        {"GET /page.html HTTP/1.0", "200 OK", "page"},
        {"GET /page.html?x=1 HTTP/1.0", "400 Bad Request", ""},
        {"GET /setup.exe?x HTTP/1.0", "501 Not Implemented", ""},
        {"GET /lib.dll?x HTTP/1.0", "501 Not Implemented", ""},
        {"GET /setup.exe HTTP/1.0", "200 OK", "MZ"},
        {"GET /?x HTTP/1.0", "501 Not Implemented", ""},
        {"GET /empty HTTP/1.0", "404 Not Found", ""},
        {"GET /missing.html HTTP/1.0", "400 Bad Request", ""},
        {"HEAD /page.html HTTP/1.0", "200 OK", ""},
        {"PUT /page.html HTTP/1.0", "501 Not Implemented", ""},
        {"get /page.html HTTP/1.0", "200 OK", "page"},
        {"GET /page.html HTTP/1.0\r\nContent-Length: 5", "501 Not Implemented", ""},
        {"POST /setup.exe HTTP/1.0\r\nContent-Length: 5", "501 Not Implemented", ""},
        {"POST /page.html HTTP/1.0\r\nContent-Length: 5", "400 Bad Request", ""},
        {"POST /missing HTTP/1.0\r\nContent-Length: 5", "400 Bad Request", ""},
        {"POST /page.html HTTP/1.0", "501 Not Implemented", ""},
        // Traversal and hidden names.
        {"GET /../outside.txt HTTP/1.0", "403 Forbidden", ""},
        {"GET /%2e%2e/outside.txt HTTP/1.0", "403 Forbidden", ""},
        {"GET /sub%2f..%2f..%2foutside.txt HTTP/1.0", "403 Forbidden", ""},
        {"GET /sub/./ok.txt HTTP/1.0", "403 Forbidden", ""},
        {"GET /sub\\ok.txt HTTP/1.0", "400 Bad Request", ""},
        {"GET /sub%5cok.txt HTTP/1.0", "400 Bad Request", ""},
        {"GET /page.html%00.jpg HTTP/1.0", "400 Bad Request", ""},
        {"GET /" + std::string(1100, 'a') + " HTTP/1.0", "400 Bad Request", ""},
        {"GET /out-link.txt HTTP/1.0", "400 Bad Request", ""},
        {"GET /sibling/secret.txt HTTP/1.0", "400 Bad Request", ""},
        {"GET /.htpasswd HTTP/1.0", "403 Forbidden", ""},
        {"GET /sub/.hidden HTTP/1.0", "403 Forbidden", ""},
        {"GET /visible HTTP/1.0", "403 Forbidden", ""},
        {"GET /sub//ok.txt HTTP/1.0", "200 OK", "ok"},
    };
    for (const auto& c : cases) {
        // The cases leave off their last line end, so this adds both that and the blank line.
        const std::string r = Respond(c.request + "\r\n\r\n");
        EXPECT_EQ(StatusLine(r), "HTTP/1.0 " + c.status) << c.request;
        EXPECT_EQ(Body(r), c.body) << c.request;
        EXPECT_EQ(HeaderOf(r, "Server"), "WebCam-HttpServer/1.0") << c.request;
        // The date changes from run to run, so it is checked for its form and not its value.
        EXPECT_TRUE(ParseHttpDate(HeaderOf(r, "Date")).has_value()) << c.request;
    }
}

TEST_F(WebResponses, HeadersOfAFileAndHeadClosesIt) {
    RegSetInt("Network\\WebCam", "security", 0);
    const std::string get = Get("/index.htm");
    EXPECT_EQ(HeaderOf(get, "Content-type"), "text/html");
    EXPECT_EQ(HeaderOf(get, "Content-Length"), "18");
    // The struct keyword is needed because stat also names the function, and the lambda called on
    // the spot lets the result be const.
    const struct stat st = [&] {
        struct stat s{};
        stat((root_ / "index.htm").c_str(), &s);
        return s;
    }();
    EXPECT_EQ(HeaderOf(get, "Last-Modified"), FormatHttpDate(st.st_mtim.tv_sec));
    EXPECT_EQ(HeaderOf(Get("/data.unknownext"), "Content-type"), "(none)");
    CWebRequest head;
    const std::string h = Respond("HEAD /index.htm HTTP/1.0\r\n\r\n", &head);
    // Two responses may fall in different seconds, so the Date line is cut out before they are
    // compared. The cut runs from the CR LF before it to the one after, which leaves the next
    // header its own line break.
    auto withoutDate = [](std::string r) {
        const auto at = r.find("\r\nDate: ");
        return r.erase(at, r.find("\r\n", at + 2) - at);
    };
    // The 4 keeps the blank line, so the head of the GET must match the complete HEAD response,
    // Content-Length included.
    EXPECT_EQ(withoutDate(h), withoutDate(get.substr(0, get.find("\r\n\r\n") + 4)));
    // HEAD reports the file's size and date but sends no content, and must not leave the file open
    // behind it.
    EXPECT_FALSE(head.FileOpen());
}

TEST_F(WebResponses, LargeFilesStreamInWholeSteps) {
    RegSetInt("Network\\WebCam", "security", 0);
    std::string big;
    // The pattern repeats after 26 bytes, so a lost or doubled block shows: dropping 4096 bytes,
    // for example, would shift the letters by 14.
    for (int i = 0; i < 20000; ++i) big += char('a' + i % 26);
    WriteFile(root_ / "big.bin", big);
    const std::string r = Get("/big.bin");
    EXPECT_EQ(HeaderOf(r, "Content-Length"), "20000");
    EXPECT_EQ(Body(r), big);
}

TEST_F(WebResponses, NotModifiedInTheThreeDateFormsByWholeSeconds) {
    RegSetInt("Network\\WebCam", "security", 0);
    // Written at 08:49:37.6: the Last-Modified a client echoes says :37.
    const timespec times[2] = {{784111777, 600000000}, {784111777, 600000000}};
    // The two entries set the access and the modification time. This has to come after the file is
    // written, since writing sets a new time.
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "page.html").c_str(), times, 0), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "304 Not Modified"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "304 Not Modified"},
        {"Sun Nov  6 08:49:37 1994", "304 Not Modified"},
        {"Sun, 06 Nov 1994 09:00:00 GMT", "304 Not Modified"},
        {"Sun, 06 Nov 1994 08:49:36 GMT", "200 OK"},
        {"not a date", "200 OK"},
    };
    // The date sent is compared with :37, not :37.6, so an equal or later date gives 304 and one a
    // second earlier gives the page. A date that cannot be parsed is ignored and the page is sent.
    for (const auto& [date, status] : cases) {
        const std::string r = Get("/page.html", "If-Modified-Since: " + date + "\r\n");
        EXPECT_EQ(StatusLine(r), "HTTP/1.0 " + status) << date;
        EXPECT_EQ(Body(r), status == "200 OK" ? "page" : "") << date;
    }
    // The fraction is cut off; rounding would give :38.
    EXPECT_EQ(HeaderOf(Get("/page.html"), "Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST_F(WebResponses, CameraFlowRedirectsAndFrames) {
    RegSetInt("Network\\WebCam", "security", 0);
    RegSetInt("Network", "camera", 0x7);  // cameras 0-2 offered
    // Camera 1 holds a frame; camera 2 holds one but has no signal.
    frames_.bytes.assign(3000, 0);
    // The pattern runs through all 256 byte values, zero included, so the body must be sent by
    // length and not as text.
    for (size_t i = 0; i < frames_.bytes.size(); ++i) frames_.bytes[i] = uint8_t(i * 7);
    // Camera 0 is offered but gets no frame, so it is redirected like camera 2, which has a frame
    // but no signal. Cameras outside the mask go to the disabled picture instead.
    server_->KeepNetworkEncoding(1, WebFrameReaders()[1]);
    server_->KeepNetworkEncoding(2, WebFrameReaders()[2]);
    noSignal_[2] = true;
    // A null location stands for the frame itself, any other for a redirect.
    const std::pair<const char*, const char*> cases[] = {
        {"/cam1.jpg?50", nullptr},           {"/cam0.jpg", "/videoloss.jpg"}, {"/cam2.jpg", "/videoloss.jpg"},
        {"/cam3.jpg", "/disabled.jpg"},      {"/cam16.jpg", "/disabled.jpg"}, {"/cam18.jpg", "/disabled.jpg"},
    };
    for (const auto& [path, location] : cases) {
        const std::string r = Get(path);
        if (location) {
            EXPECT_EQ(StatusLine(r), "HTTP/1.0 302 Redirection") << path;
            EXPECT_EQ(HeaderOf(r, "Location"), location) << path;
            EXPECT_EQ(Body(r), "") << path;
        } else {
            EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 OK") << path;
            EXPECT_EQ(HeaderOf(r, "Content-type"), "image/jpeg");
            EXPECT_EQ(HeaderOf(r, "Content-Length"), "3000");
            // The date is the frame's own time and not that of the request: local 10:14:05, also
            // seen in the text replies, written out in GMT.
            EXPECT_EQ(HeaderOf(r, "Last-Modified"),
                      FormatHttpDate(platform::Clock::fromLocal({2003, 4, 5, 4, 10, 14, 5, 123})));
            EXPECT_EQ(Body(r), std::string(frames_.bytes.begin(), frames_.bytes.end()));
        }
    }
}

TEST_F(WebResponses, BasicAuthorizationAndRightsOfTheSameRequest) {
    // Both cameras get a frame, so the redirect of "user" on camera 1 can come from missing rights
    // alone.
    server_->KeepNetworkEncoding(0, WebFrameReaders()[0]);
    server_->KeepNetworkEncoding(1, WebFrameReaders()[1]);
    struct Case {
        std::string path, auth, status, location;
    } cases[] = {
        {"/cam0.jpg", "", "401 Authorization Required", ""},
        {"/cam0.jpg", "Authorization: Digest abc\r\n", "401 Authorization Required", ""},
        {"/cam0.jpg", Basic("user", "wrong"), "401 Authorization Required", ""},
        {"/cam0.jpg", "Authorization: Basic dXNlcjpwdw*=\r\n", "401 Authorization Required", ""},
        {"/cam0.jpg", "Authorization: Basic " + Encode64("userpw") + "\r\n", "401 Authorization Required", ""},
        {"/cam0.jpg", Basic("user", "pw"), "200 OK", ""},
        {"/cam1.jpg", Basic("user", "pw"), "302 Redirection", "/prohibited.jpg"},
        {"/page.html", Basic("user", "pw"), "200 OK", ""},
        {"/cam1.jpg", Basic("admin", "pw"), "200 OK", ""},
    };
    // The cases run in order against one server, and a case must not profit from the log-in of the
    // one before it. Credentials with a character outside base64 or without a colon get the same
    // 401 as a wrong password.
    for (const auto& c : cases) {
        const std::string r = Get(c.path, c.auth);
        EXPECT_EQ(StatusLine(r), "HTTP/1.0 " + c.status) << c.path << " " << c.auth;
        if (c.status.starts_with("401")) {
            EXPECT_NE(r.find("\r\nWWW-Authenticate: Basic realm=\"Kxm WebCam\"\r\n"), std::string::npos);
        }
        if (!c.location.empty()) {
            EXPECT_NE(r.find("Location: " + c.location), std::string::npos);
        }
    }
    // The name left behind is that of the last case; a case added after it for another user would
    // change this value.
    EXPECT_EQ(GetWebUserName(), "admin");
}

// ---- text channel --------------------------------------------------------------------------

class WebText : public WebTest {
protected:
    // Parses one piece of input and returns the reply, empty if there is none. A channel passed in
    // may already hold the start of a line, and it is emptied before returning.
    std::string Line(const std::string& line, CLiveTextChannel* keep = nullptr) {
        CLiveTextChannel local;
        CLiveTextChannel& t = keep ? *keep : local;
        t.Link(server_.get(), nullptr);
        t.Parse(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        std::string out;
        bool finished = false;
        size_t sent = 0;
        // The callback takes whatever it is given, so a single call has to finish, also when there
        // is nothing to send.
        EXPECT_EQ(t.SendReplyWith(
                      [&](const void* d, size_t n, size_t* k) {
                          out.append(static_cast<const char*>(d), n);
                          *k = n;
                          return 0;
                      },
                      &sent, &finished),
                  0);
        EXPECT_TRUE(finished);
        t.Reset();
        return out;
    }
};

TEST_F(WebText, LinesAndReplies) {
    SetHostNameForTesting("room-7");
    char version[64] = {};
    GetProductVersionText(version);
    const std::string name2 = channels_[2]->CameraName();
    // A camera number of 16, a negative one or one that overflows is answered with "$$2", while
    // "$$B" without a number means camera 0. In "$$0" the minus sign asks for a camera, and
    // entries without it or out of range are dropped. The width is 320 plus the camera number, so
    // 321 and 323 show whose frame was used. The last case gives its length because of the zero
    // byte inside.
    const std::pair<std::string, std::string> cases[] = {
        {"$$A\r\n", "$$A#room-7\r\n"},
        {"$$B#2\r\n", "$$B#2-" + name2 + "\r\n"},
        {"$$B#9\r\n", "$$B#9-" + channels_[9]->CameraName() + "\r\n"},
        {"$$B#16\r\n", "$$2\r\n"},
        {"$$B#-1\r\n", "$$2\r\n"},
        {"$$B#99999999999999999999\r\n", "$$2\r\n"},
        {"$$B\r\n", "$$B#0-" + channels_[0]->CameraName() + "\r\n"},
        {"$$V#1.0 beta\r\n", std::string("$$V#") + version + "\r\n"},
        {"$$0#-1\r\n", "$$1 <1><10:14:05:123><321,240><1196444237,0>\r\n"},
        {"$$0 # - 3 \r\n", "$$1 <3><10:14:05:123><323,240><1196444237,0>\r\n"},
        {"$$0#-20\r\n", ""},
        {"$$0#-99999999999999\r\n", ""},
        {"$$0#+1#-x#1\r\n", ""},
        {"$$0\r\n", ""},
        {"$$D\r\n", ""},
        {"$$\r\n", ""},
        {"$$A", ""},  // no line end yet
        {"GET / HTTP/1.0\r\n", ""},
        {std::string("$$A\0\r\n", 6), ""},
    };
    for (const auto& [line, reply] : cases) EXPECT_EQ(Line(line), reply) << line;
    EXPECT_TRUE(traffic_.lines.empty());  // no connection: nothing logged
    // The test name outlives this test, so it is taken back for those that follow.
    SetHostNameForTesting("");
}

TEST_F(WebText, AllSixteenCamerasFitOneReply) {
    std::string line = "$$0";
    for (int c = 0; c < 16; ++c) line += "#-" + std::to_string(c);
    const std::string reply = Line(line + "\r\n");
    // Stops here on a shorter reply, because size() - 2 would wrap round in the next check.
    ASSERT_GE(reply.size(), 2u);
    EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
    EXPECT_LE(reply.size(), CLiveTextChannel::kReplyBytes);
    size_t entries = 0;
    // Entries follow each other without a separator and share one line end, so they are counted by
    // their opening text.
    for (size_t at = reply.find("$$1 <"); at != std::string::npos; at = reply.find("$$1 <", at + 1)) ++entries;
    EXPECT_EQ(entries, 16u);
    EXPECT_NE(reply.find("$$1 <15><10:14:05:123><335,240>"), std::string::npos);
}

TEST_F(WebText, NoSignalNothingNewAndSecurityInTheCameraState) {
    noSignal_[1] = true;
    // Without a signal the size drops to 1,1, but the frame's time is still reported.
    EXPECT_EQ(Line("$$0#-1\r\n"), "$$1 <1><10:14:05:123><1,1><1196444237,0>\r\n");
    noSignal_[1] = false;
    // Nothing newer: the same time again, and the reader holds no frame.
    frames_.fresh = false;
    EXPECT_EQ(Line("$$0#-1\r\n"), "$$1 <1><10:14:05:123><321,240><1196444237,0>\r\n");
    EXPECT_FALSE(WebFrameReaders()[1].Valid());
    // A camera that never had a frame shows no picture.
    EXPECT_EQ(Line("$$0#-4\r\n"), "$$1 <4><0:00:00:000><1,1><0,0>\r\n");
    // The mask 0x5 offers cameras 0 and 2 and comes back as the second field. The third is 0 while
    // security is on; with it off, it is 131071, the lowest 17 bits set.
    RegSetInt("Network", "camera", 0x5);
    EXPECT_EQ(Line("$$C\r\n"), "$$C <16><5><0>\r\n");
    RegSetInt("Network\\WebCam", "security", 0);
    EXPECT_EQ(Line("$$C\r\n"), "$$C <16><5><131071>\r\n");
}

TEST_F(WebText, APartialSendKeepsTheRestAndALongLineIsCut) {
    CLiveTextChannel t;
    t.Link(server_.get(), nullptr);
    const std::string line = "$$0#-1#-2\r\n";
    t.Parse(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    std::string out;
    int calls = 0;
    bool finished = false;
    // The reply has 90 bytes, two entries of 44 and a line end, so steps of five need 18 writes.
    // The bound keeps a stuck channel from looping on.
    while (!finished && calls < 100) {
        ++calls;
        size_t sent = 0;
        // Starts true to let one write through; that write clears it, and a second one in the same
        // round is told that the socket is full.
        bool block = true;
        // Five bytes, then the socket is full until the next write notice.
        const int r = t.SendReplyWith(
            [&](const void* d, size_t n, size_t* k) {
                if (!block) return kSockWouldBlock;
                block = false;
                *k = std::min<size_t>(n, 5);
                out.append(static_cast<const char*>(d), *k);
                return 0;
            },
            &sent, &finished);
        // A full socket is a normal result here: the channel must keep its place, since a byte
        // sent twice or skipped would show in the joined text.
        EXPECT_TRUE(r == 0 || r == kSockWouldBlock);
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(out,
              "$$1 <1><10:14:05:123><321,240><1196444237,0>$$1 <2><10:14:05:123><322,240><1196444237,0>\r\n");
    // 600 bytes without a line end: the buffer keeps 512, no line.
    t.Reset();
    const std::string flood(600, 'x');
    t.Parse(reinterpret_cast<const uint8_t*>(flood.data()), flood.size());
    t.Parse(reinterpret_cast<const uint8_t*>("\r\n"), 2);
    // With the buffer full, the line end that comes later is dropped too, so the flood does not
    // turn into a line.
    EXPECT_FALSE(t.HasLine());
}

TEST_F(WebText, ALineSplitAtEveryByteGetsTheSameReply) {
    const std::string line = "$$0#-1#-3\r\n";
    const std::string whole = Line(line);
    ASSERT_FALSE(whole.empty());
    for (size_t k = 1; k < line.size(); ++k) {
        CLiveTextChannel t;
        t.Link(server_.get(), nullptr);
        t.Parse(reinterpret_cast<const uint8_t*>(line.data()), k);
        // The longest first part still lacks the final LF, so a CR alone must not count as the end
        // of a line.
        EXPECT_FALSE(t.HasLine()) << k;
        // Line links the channel again before it adds the rest, so Link must not throw away the
        // part already held.
        EXPECT_EQ(Line(line.substr(k), &t), whole) << "split at " << k;
    }
}
