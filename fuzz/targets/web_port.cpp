// What a browser or any peer sends the recorder's web port: a request head
// in pieces (the first byte sets where it splits), its URL and dates, Basic
// credentials, and "$$" text lines. Nothing may read outside its input or
// grow past the head and line limits.
#include "fuzz/fuzz_support.h"
#include "recorder/net/web_base64.h"
#include "recorder/net/web_request.h"
#include "recorder/net/web_text_channel.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const size_t split = in.Byte();
    const uint8_t* rest = in.data();
    const size_t n = in.size();
    const size_t cut = n ? split % (n + 1) : 0;

    CWebRequest request;
    request.ProcessData(rest, cut);
    request.ProcessData(rest + cut, n - cut);
    if (request.HeadTooLong() && !request.IsComplete()) std::abort();
    int camera = -1;
    if (request.ParseCameraUrl(&camera) && (camera < 0 || camera > 18)) std::abort();
    if (request.Path().size() > n) std::abort();
    ParseHttpDate(request.Header("if-modified-since"));
    const std::string text(reinterpret_cast<const char*>(rest), n);
    if (UrlDecode(text).size() > n) std::abort();
    ParseHttpDate(text);

    CBase64Decoder decoder;
    decoder.Decode(rest, n);
    if (std::string(decoder.GetResult()).size() > n) std::abort();

    CLiveTextChannel channel;
    channel.Parse(rest, cut);
    channel.Parse(rest + cut, n - cut);
    return 0;
}
