// Writes the seed corpora of the fuzz targets from the project's own
// writers: kx_fuzz_seeds <fuzz/corpus folder>. Run with TZ=UTC.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "codec/pictran.h"
#include "fuzz/fuzz_support.h"
#include "platform/audio/wave_file.h"
#include "platform/bytes/fourcc.h"
#include "platform/clock/clock.h"
#include "platform/ipc/ipc_frame.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "shared/image/dib_image.h"
#include "shared/protocol/remote_records.h"
#include "shared/storage/storage.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds each seed in memory and stores it as <target>/<name> below this folder, which main sets
// before calling the seed functions. Hour files and the settings store are first written to a
// scratch folder by their own writers and read back once those writers are destroyed; the other
// seeds are encoded straight into bytes. Several seeds carry extra bytes ahead of the real data,
// and these prefixes have to match what the fuzz target takes off the front.
fs::path g_out;

// An existing seed of the same name is replaced, but files that are no longer produced stay in the
// folder.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(g_out / target);
    std::ofstream out(g_out / target / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty result, not an error.
Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Copies by length, so zero bytes inside the string survive.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// An hour file of `frames` frames (tiny payloads), a caption and audio; its
// bytes and its side index.
std::pair<Bytes, Bytes> hourFile(const fs::path& dir, int frames, int audio) {
    const std::time_t hour = fuzz::RecordingHour();
    // storageSeeds calls this twice with the same folder and hour, so the first call's recording
    // must go before the second is written.
    fs::remove_all(dir / "rec");
    std::string path;
    {
        // The inner scope destroys the writer before its files are read back; only the path
        // outlives it.
        CStorage w(1, hour, (dir / "rec").string(), true);
        LogFont font{};
        w.AppendText("Lobby", font, 0xFFFFFF, 0, 200, hour, nullptr, false);
        for (int i = 0; i < frames; ++i) {
            // The payload carries the frame number, low byte first: frame 300 is 0x2C, 0x01, 7.
            const uint8_t b[3] = {uint8_t(i), uint8_t(i >> 8), 7};
            // Frames are spaced 100 ms apart, 600 to the minute: frame 519 falls at minute 0,
            // second 51, 900 ms.
            const HourStamp st = MakeHourStamp(unsigned(i / 600), unsigned(i / 10 % 60), unsigned(i % 10 * 100));
            w.AppendVideoFrame(b, 8, 8, 12, platform::MakeFourCC("MJPG"), sizeof b, i % 10 == 0, hour, &st, false);
            // Only the first `audio` frames get a sound block, made from two bytes of the frame's
            // payload.
            if (i < audio) {
                const auto wave = platform::makeWave({}, b, 2);
                w.AppendAudioBlock(wave.data(), 1, uint32_t(wave.size()), hour, &st, &st, false);
            }
        }
        path = w.GetFilePath();
    }
    // The side index shares the recording's name, with the last four characters, the extension,
    // replaced by ".log".
    return {slurp(path), slurp(path.substr(0, path.size() - 4) + ".log")};
}

void storageSeeds(const fs::path& dir) {
    const auto [small, smallSide] = hourFile(dir, 3, 2);
    const auto [two, twoSide] = hourFile(dir, 520, 0);
    auto withSide = [](const Bytes& file, const Bytes& side) {
        // The side index's length goes first in two bytes, low byte first, so the reader can tell
        // where the recording ends: 300 becomes 0x2C, 0x01. An index of 65536 bytes or more would
        // not fit.
        Bytes b = {uint8_t(side.size()), uint8_t(side.size() >> 8)};
        append(b, file);
        append(b, side);
        return b;
    };
    put("hour_file", "small", withSide(small, smallSide));
    put("hour_file", "two_blocks", withSide(two, twoSide));
    put("hour_file_writer", "small", small);
    // The same recording ending 9 bytes early, to start the fuzzer from a truncated file.
    put("hour_file_writer", "cut", Bytes(small.begin(), small.end() - 9));
    put("hour_file_writer", "two_blocks", two);
}

void ipcSeeds() {
    using platform::ipc::Frame;
    using platform::ipc::FrameKind;
    // This byte stands ahead of the first frame and belongs to none of them.
    Bytes stream = {5};
    Frame hello;
    hello.kind = FrameKind::Hello;
    hello.payload = text("Quillon Systems : KX Main Frame");
    append(stream, platform::ipc::encodeFrame(hello));
    Frame post;
    post.kind = FrameKind::Post;
    post.msg = 1039;
    post.wParam = 100;
    post.lParam = 4;
    append(stream, platform::ipc::encodeFrame(post));
    // Copies the post, so the two frames differ only in kind and sequence number.
    Frame send = post;
    send.kind = FrameKind::Send;
    send.seq = 1;
    append(stream, platform::ipc::encodeFrame(send));
    Frame copy;
    copy.kind = FrameKind::CopyData;
    copy.msg = platform::kCopyDataMessage;
    copy.seq = 2;
    copy.lParam = 3;
    copy.payload = {0, 0, 0, 0, 'H', 'i', 0};
    append(stream, platform::ipc::encodeFrame(copy));
    put("ipc_frames", "session", stream);

    // Appends the low n bytes of v, lowest first, whatever the host's byte order.
    auto word = [](Bytes& b, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    struct Seed {
        const char* name;
        uint64_t data;
        int64_t l;
        Bytes payload;
    };
    const Seed seeds[] = {
        {"magic", 0, 0, {}},
        {"caption_line", 3 | (2u << 16), 0, {1, 0, 0, 0, 'G', 'a', 't', 'e', 0}},
        {"caption_font", 4, 0, Bytes(60, 1)},
        {"caption_colour", 5, 0, {0xFF, 0, 0, 0}},
        {"caption_insert", 6, 0, {1, 0, 0, 0, 3, 0, 0, 0}},
        {"remote_layout", 9, 101, {}},
        {"watchdog_status", 100, 4, {}},
    };
    for (const Seed& s : seeds) {
        Bytes b;
        // Each seed is 8 bytes of data, 8 of l, one fixed byte, then the payload from offset 17.
        // The data of caption_line, 0x20003, is stored as 03 00 02 00 and four zeros.
        word(b, s.data, 8);
        word(b, uint64_t(s.l), 8);
        b.push_back(15);
        append(b, s.payload);
        put("copy_data", s.name, b);
    }
}

void settingsSeeds(const fs::path& dir) {
    const fs::path file = dir / "registry.dat";
    fs::remove(file);
    {
        // The store is read back only after this scope has destroyed the registry object. The
        // three values cover a number, a string and raw bytes.
        platform::Registry reg(file);
        reg.setDword("SOFTWARE\\Quillon Systems\\QMR\\system", "debug", 1);
        reg.setString("SOFTWARE\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath0", "/srv/rec");
        const uint8_t bin[5] = {1, 2, 3, 4, 5};
        reg.setValue("HKCU\\Software\\Viewer", "Window", platform::RegType::Binary, bin, sizeof bin);
    }
    put("settings_store", "store", slurp(file));
}

void iniSeeds() {
    // Mixes a comment line, blank lines, spaces around a number and a section that returns later
    // in another letter case.
    put("ini_file", "crlf",
        text("; live view layout\r\n[Main]\r\nRect=10,20, 300 ,400\r\nPath=C:\\Kestra\\%s.bmp\r\n\r\n[Other]\r\n"
             "key=other\r\n[main]\r\nExtra=second part\r\n"));
    // Lines end in a bare carriage return, with no line feed at all.
    put("ini_file", "cr_only", text("[Main]\rCount=4\r[Fuzz]\rKey=old\r"));
    // Starts with a UTF-8 byte order mark, repeats a key in another letter case and stops without
    // a final line end.
    put("ini_file", "lf_no_end", text("\xEF\xBB\xBF[a]\nx=1\n[Fuzz]\nkey = v\nKey=w"));
    put("lang_layout_file", "cp950", text(std::string(1, '\1') + "[StringTable]\r\n0=\xA4\xA4\xA4\xE5\r\n1=OK\r\n"));
    // The leading zero is added as a one-character string; written inside the literal it would end
    // the text at once. The seed before this one starts with 1 instead.
    put("lang_layout_file", "layout",
        text(std::string(1, '\0') + "[Layout]\r\nopviewarea=0,0,1024,700\r\npanel=0,700,1024,768\r\n"));
}

void pictureSeeds() {
    CDibImage img;
    img.Create(20, 15, 8, 2);
    for (size_t i = 0; i < img.ImageSize(); ++i) img.Bits()[i] = uint8_t(i % 3 == 0);
    std::ostringstream out;
    img.SaveFile(out);
    put("bitmap", "mask8", text(out.str()));
    CDibImage rgb;
    // Five pixels of 24 bits make 15 bytes, which a bitmap pads to 16, so this seed has rows with
    // padding.
    rgb.Create(5, 3, 24, 0);
    for (size_t i = 0; i < rgb.ImageSize(); ++i) rgb.Bits()[i] = uint8_t(i * 7);
    std::ostringstream out24;
    rgb.SaveFile(out24);
    put("bitmap", "rgb24", text(out24.str()));

    const uint8_t pcm[8] = {0, 1, 2, 3, 250, 251, 252, 253};
    // The same 8 bytes serve as four 16-bit mono samples here and as four 8-bit stereo pairs
    // below.
    put("wave", "pcm16", platform::makeWave({1, 8000, 16}, pcm, sizeof pcm));
    put("wave", "pcm8_stereo", platform::makeWave({2, 11025, 8}, pcm, sizeof pcm));

    // Without a working codec only the codec_decode seeds are left out; the rest are still
    // written.
    if (PIQ_CodecInit() != PIQ_OK) return;
    CodecHandle* enc = PIQ_AcquireCodec4CC(platform::MakeFourCC("MJPG"), PIQ_MODE_ENCODE);
    if (!enc) return;
    CodecParams p{};
    p.size = sizeof p;
    // Reading the parameters first fills in the fields not set here. They are read again after the
    // change because rawSize and compressedSize, which size the buffers below, depend on the new
    // format.
    PIQ_GetParam(enc, &p);
    p.rawFormat = platform::MakeFourCC("YUY2");
    p.width = 64;
    p.height = 48;
    p.quality = 50;
    p.flags = PIQ_PARAM_QUALITY;
    PIQ_SetParam(enc, &p);
    PIQ_GetParam(enc, &p);
    std::vector<uint8_t> raw(p.rawSize), jpeg(p.compressedSize + 4096);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 13);
    // size goes in as the room in the buffer and comes back as the encoded length, which marks how
    // much of jpeg is kept.
    int size = int(jpeg.size()), flags = 0;
    if (PIQ_EncodeStart(enc) == PIQ_OK && PIQ_EncodeFrame(enc, raw.data(), jpeg.data(), &size, &flags) == PIQ_OK) {
        // codec index 0 is whatever the library lists first: every index is tried by the fuzzer
        for (uint8_t codec = 0; codec < 3; ++codec) {
            // The same picture is stored under codec indexes 0, 1 and 2; the encoded data starts
            // at byte 4.
            Bytes b = {codec, 0, 7, 5};
            b.insert(b.end(), jpeg.begin(), jpeg.begin() + size);
            put("codec_decode", "mjpg_" + std::to_string(codec), b);
        }
    }
    PIQ_EncodeEnd(enc);
    PIQ_ReleaseCodec(enc);
    PIQ_CodecClose();
}

// Replies a recorder sends (remote_replies: a first byte choosing the piece
// size, then the packets) and live datagrams of both forms.
void remoteSeeds() {
    auto packet = [](uint16_t command, const Bytes& body) {
        Bytes p(rproto::kHeaderBytes);
        // The length field counts 8 bytes plus the body, so the 2-byte interval body gives 10.
        rproto::EncodeHeader(p.data(), {rproto::kMagic, uint16_t(8 + body.size()), command});
        p.insert(p.end(), body.begin(), body.end());
        return p;
    };
    Bytes login(rproto::kLoginReplyBodyBytes);
    rproto::EncodeLoginReply(login.data(), {0, 0xFFFF, 0x000F, 0x1});
    // Each record is a two-byte number, low byte first, and a zero-terminated name: 0 Gate, 1
    // Yard, 17 A.
    const Bytes cameras = {0, 0, 'G', 'a', 't', 'e', 0, 1, 0, 'Y', 'a', 'r', 'd', 0, 17, 0, 'A', 0};
    // Here two numbers precede each name: 1, 0, R1 and then 2, 1, R2. The same body is sent under
    // commands 13 and 10.
    const Bytes relays = {1, 0, 0, 0, 'R', '1', 0, 2, 0, 1, 0, 'R', '2', 0};
    Bytes ptz(68, 0);
    const Bytes name = {'h', 'o', 's', 't', 0};
    const Bytes interval = {200, 0};
    const Bytes notice = {'M', 'o', 't', 'i', 'o', 'n', 0};
    Bytes all = {7};
    for (const Bytes& p : {packet(1, login), packet(9, cameras), packet(13, relays), packet(10, relays),
                           packet(32, ptz), packet(8, name), packet(24, interval), packet(23, notice)})
        all.insert(all.end(), p.begin(), p.end());
    put("remote_replies", "session", all);
    // One camera packet alone, with a first byte of 0 where the session seed has 7.
    Bytes one = {0};
    const Bytes c = packet(9, cameras);
    one.insert(one.end(), c.begin(), c.end());
    put("remote_replies", "cameras_whole", one);

    Bytes full(rproto::kVideoHeaderBytes);
    // The 16 in the header must equal the number of payload bytes added below. In the time, the
    // field after the month is the weekday, and the day follows it.
    rproto::EncodeVideoHeader(full.data(), {1, 352, 240, 16, platform::MakeFourCC("MP42"), 1,
                                            {2024, 5, 1, 6, 10, 20, 30, 400}});
    full.insert(full.end(), 16, 0x5A);
    put("live_datagrams", "full", full);
    Bytes shortForm(rproto::kShortVideoHeaderBytes);
    // Here the payload length, 10, comes last, after the time.
    rproto::EncodeShortVideoHeader(shortForm.data(), {2, 320, 240, {2024, 5, 1, 6, 10, 20, 31, 0}, 10});
    shortForm.insert(shortForm.end(), 10, 0x33);
    put("live_datagrams", "short", shortForm);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz/corpus folder>\n", argv[0]);
        return 2;
    }
    // Has to be set before the first seed function, as put builds its paths from it.
    g_out = argv[1];
    platform::test::TempDir dir("kx_fuzz_seeds");
    storageSeeds(dir.path());
    ipcSeeds();
    settingsSeeds(dir.path());
    iniSeeds();
    pictureSeeds();
    remoteSeeds();
    return 0;
}
