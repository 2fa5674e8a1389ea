// The alarm e-mail workers and the telephone call-out: snapshots from the
// frame's own format, the mail through Debian's aiosmtpd, the call-out
// sequence over a simulated line and over an AT modem on a pseudo-terminal,
// and a rule with both firing on scripted motion of two cameras.

#include "alarm_test_env.h"
#include "recorder/alarms/alarm_mailer.h"
#include "recorder/alarms/telephone_callout.h"
#include "recorder/devices/tests/smtp_sink.h"

#include "platform/audio/wave_file.h"
#include "platform/messages/forwarding_target.h"
#include "platform/serial/serial_port.h"
#include "platform/telephony/sim_line.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/telephony/tests/fake_modem.h"
#include "recorder/core/frame_buffer.h"
#include "recorder/core/history_log.h"
#include "recorder/core/reg_values.h"
#include "recorder/devices/alarm_mail_message.h"
#include "recorder/devices/smtp_mail.h"
#include "shared/image/yuv_tables.h"

#include <turbojpeg.h>

#include <QCoreApplication>

#include <atomic>
#include <mutex>
#include <thread>

namespace tel = platform::telephony;

namespace {

// A captured picture held by the test.
struct TestFrame {
    // The frame points into these bytes, so a TestFrame must not be copied and must outlive
    // everyone who took its frame.
    std::vector<uint8_t> bytes;
    CFrameBuffer frame;
    TestFrame(uint32_t fourcc, int w, int h) {
        const size_t n = fourcc == kFourCC_YUY2 ? Yuy2FrameBytes(w, h) : Yvu9FrameBytes(w, h);
        // Mid grey with every seventh byte changed, so that the picture is not one flat colour.
        bytes.assign(n, 0x80);
        for (size_t i = 0; i < n; i += 7) bytes[i] = uint8_t(i);
        frame.header.width = w;
        frame.header.height = h;
        frame.header.bitCount = fourcc == kFourCC_YUY2 ? 16 : 9;
        frame.header.compression = fourcc;
        frame.data = bytes.data();
        frame.size = uint32_t(n);
        // Starts at 0 instead of 1, so a count of 0 after the test shows that each Take was
        // matched by a release.
        frame.refCount.store(0);
    }
    // Hands out the frame with one reference added, which the receiver must release.
    CFrameBuffer* Take() {
        frame.AddRef();
        return &frame;
    }
};

// Width and height of a JPEG image, {0, 0} when it does not decode.
std::pair<int, int> JpegSize(const std::vector<uint8_t>& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, cs = 0;
    const bool ok = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &ht, &sub, &cs) == 0;
    // The extra byte keeps the buffer from being empty when the header could not be read and both
    // sizes are 0.
    std::vector<uint8_t> px(size_t(w) * size_t(ht) * 3 + 1);
    // The whole picture is decoded, not just the header, so a damaged body also ends as {0, 0}.
    // The pitch of 0 tells TurboJPEG that the rows are packed without gaps.
    const bool decoded = ok && tjDecompress2(h, jpeg.data(), jpeg.size(), px.data(), w, 0, ht, TJPF_BGR, 0) == 0;
    tjDestroy(h);
    return decoded ? std::pair{w, ht} : std::pair{0, 0};
}

// Collects six bits per character and gives out a byte as soon as eight are there. "TWE=" has 18
// bits after three characters: two bytes, "Ma", come out and the last two bits are dropped.
std::vector<uint8_t> Base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
        // Line ends and the padding sign are not in the alphabet and are skipped. The test for a
        // zero character is needed because strchr also finds the end of the string.
        if (!at || !c) continue;
        acc = acc << 6 | uint32_t(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

// The JPEG attachments of a stored message, by file name.
std::map<std::string, std::vector<uint8_t>> Attachments(const std::string& m) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (size_t at = 0; (at = m.find("filename=", at)) != std::string::npos;) {
        const size_t eol = m.find("\r\n", at);
        // The 9 is the length of "filename=". The name is taken up to the end of the line, so it
        // must be the last thing there and stand without quotes.
        const std::string name = m.substr(at + 9, eol - at - 9);
        const size_t body = m.find("\r\n\r\n", eol) + 4;
        // The body runs from the blank line to the next boundary line. The search goes on from
        // there; without another boundary the rest of the message is taken and the loop ends.
        const size_t end = m.find("\r\n--", body);
        out[name] = Base64Decode(m.substr(body, end - body));
        at = end;
    }
    return out;
}

// Keeps registry, history and temporary files inside a folder of its own, so a test can look at
// what was left behind. The telephony provider is shared by the process and is put back after each
// test.
class MailAndCallOut : public ::testing::Test {
protected:
    platform::test::TempDir dir{"kx-mailcall"};
    void SetUp() override {
        TestApp();
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        // Temporary files go to an otherwise empty folder, which lets TempEmpty show that a worker
        // removed all it made there.
        setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
        std::filesystem::create_directories(dir.path() / "tmp");
        SetHistoryLogPath((dir.path() / "history.log").string());
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        SetTelephonyProvider(nullptr);
        ResetTelephonyProvider();
    }
    std::string History() { return ReadText(dir.path() / "history.log"); }
    bool TempEmpty() { return std::filesystem::is_empty(dir.path() / "tmp"); }
    // Waits while running this thread's Qt events, without which queued timers and messages would
    // not be delivered. The condition is called many times, about every 5 ms, and once more at the
    // end, so it has to bear being repeated.
    template <class F>
    bool WaitFor(F f, int seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!f() && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return f();
    }
    // Writes the same path on each call, so a later message replaces the earlier one. The server's
    // port is not part of it; the prepare route sets that.
    std::string MessageFile(const std::string& text) {
        const std::string path = (dir.path() / "MsgAlarm0.txt").string();
        WriteAlarmMailFile(path, {"127.0.0.1", "recorder@site.example", "guard@site.example", "", "Alarm 1", text});
        return path;
    }
    // A voice file of 8-bit 8 kHz mono samples, DLE among them.
    std::string VoiceFile(const std::vector<uint8_t>& samples) {
        const auto path = dir.path() / "voice.wav";
        platform::WaveFormat f{1, 8000, 8};
        const auto image = platform::makeWave(f, samples.data(), samples.size());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete when its path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return path.string();
    }
};

TEST_F(MailAndCallOut, SnapshotsAreSizedFromTheFrameAndRefusedWhenTheyCannotBe) {
    struct Case {
        uint32_t fourcc;
        int w, h;
        int outW, outH;  // 0: refused
    };
    // A 640x240 picture is doubled in height to 640x480, while 352x288 and 720x576 keep their
    // size. Refused are a format other than the two known ones, a width of 0 and a width of 5000.
    const Case cases[] = {
        {kFourCC_YUY2, 352, 288, 352, 288}, {kFourCC_YVU9, 320, 240, 320, 240}, {kFourCC_YUY2, 640, 240, 640, 480},
        {kFourCC_YUY2, 720, 576, 720, 576}, {kFourCC_I420, 320, 240, 0, 0},    {kFourCC_YUY2, 0, 240, 0, 0},
        {kFourCC_YUY2, 5000, 16, 0, 0},
    };
    for (const auto& c : cases) {
        // The buffer is made for at least 4 pixels of width, and the header then gets the width
        // under test. This way the zero width reaches the converter with real data behind it.
        TestFrame f(c.fourcc, std::max(c.w, 4), c.h);
        f.frame.header.width = c.w;
        std::string why;
        const auto dib = FrameToDib(f.frame, &why);
        if (c.outW == 0) {
            EXPECT_TRUE(dib.empty()) << c.w;
            EXPECT_FALSE(why.empty());
            continue;
        }
        ASSERT_FALSE(dib.empty()) << why;
        const auto h = BitmapInfoHeader::Read(dib.data());
        EXPECT_EQ(h.width, c.outW);
        EXPECT_EQ(h.height, c.outH);
        // A 40-byte header and rows of three bytes per pixel, rounded up to a multiple of 4. For
        // 352x288 that is 40 + 1056 * 288 = 304168.
        EXPECT_EQ(dib.size(), 40u + size_t((c.outW * 3 + 3) & ~3) * size_t(c.outH));
    }
    TestFrame shortFrame(kFourCC_YUY2, 320, 240);
    // The header promises 320 * 240 * 2 = 153600 bytes but the frame says it has 100, so
    // converting it would read past the end.
    shortFrame.frame.size = 100;
    std::string why;
    EXPECT_TRUE(FrameToDib(shortFrame.frame, &why).empty());
}

TEST_F(MailAndCallOut, WorkerMailsOneJpegPerMotionCameraAndLeavesNothingBehind) {
    SmtpSink sink(dir.path() / "sink");
    ASSERT_TRUE(sink.Running());
    TestFrame cam0(kFourCC_YUY2, 352, 288), cam2(kFourCC_YVU9, 640, 240);
    AlarmMailRoutes routes;
    routes.latestFrame = [&](int camera) -> CFrameBuffer* {
        return camera == 0 ? cam0.Take() : camera == 2 ? cam2.Take() : nullptr;
    };
    // The second line begins with a dot, which SMTP treats specially at the start of a line. It
    // must arrive just as it was written.
    const std::string text = "Motion in the yard\r\n.a line with a dot\r\n";
    routes.messageFile = [&](int) { return MessageFile(text); };
    routes.prepare = [&](CSmtpMail& m) { m.SetPort(sink.port); };
    // Atomic because the worker may count from its own thread while the test polls it.
    std::atomic<int> finished{0};
    {
        // The mailer lives in an inner block, so it is destroyed before the frame counts and the
        // folder are checked.
        AlarmMailer mailer(routes);
        AlarmMailJob job;
        job.ruleIndex = 0;
        // Condition 3 asks for nothing, 0 asks for quiet and only 1 asks for motion, so cameras 0
        // and 2 are the two that get a picture.
        job.cameraConditions.fill(3);
        job.cameraConditions[0] = 1;
        job.cameraConditions[2] = 1;
        job.cameraConditions[1] = 0;  // no motion asked: no picture
        job.Finished = [&] { ++finished; };
        mailer.Send(job);
        ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
        EXPECT_EQ(mailer.Running(), 0);
    }
    ASSERT_EQ(sink.Count(), 1) << History();
    const std::string m = sink.Message(1);
    EXPECT_NE(m.find("Content-Type: text/plain\r\n\r\n" + text), std::string::npos) << m;
    const auto att = Attachments(m);
    ASSERT_EQ(att.size(), 2u);
    for (const auto& [name, bytes] : att) {
        // Searching backwards from position 0 tests for a prefix. File names count cameras from 1,
        // so camera 2 appears as Cam3, and its 640x240 frame as a picture of 640x480.
        EXPECT_EQ(name.rfind(name.find("Cam1") != std::string::npos ? "Alarm1_Cam1_" : "Alarm1_Cam3_", 0), 0u) << name;
        EXPECT_EQ(JpegSize(bytes), name.find("Cam1") != std::string::npos ? std::pair(352, 288) : std::pair(640, 480));
    }
    EXPECT_EQ(cam0.frame.RefCount(), 0) << "the frame was given back";
    EXPECT_TRUE(TempEmpty()) << "snapshots, their folder and the message file are gone";
}

TEST_F(MailAndCallOut, ADeadServerOrAMissingPictureMakesTheRuleIdleAgain) {
    // An empty script: the peer takes the connection but never replies.
    ScriptedSmtpPeer silent({});
    TestFrame cam0(kFourCC_YUY2, 64, 48);
    AlarmMailRoutes routes;
    bool haveFrame = true;
    routes.latestFrame = [&](int) { return haveFrame ? cam0.Take() : nullptr; };
    routes.messageFile = [&](int) { return MessageFile("x"); };
    routes.prepare = [&](CSmtpMail& m) {
        m.SetPort(silent.port);
        CSmtpMail::Timeouts t;
        // Short limits, so that the failing mail ends well within the wait below.
        t.connect = t.send = t.reply = std::chrono::milliseconds(800);
        m.SetTimeouts(t);
    };
    AlarmMailer mailer(routes);
    std::atomic<int> finished{0};
    AlarmMailJob job;
    job.cameraConditions.fill(3);
    job.cameraConditions[0] = 1;
    job.Finished = [&] { ++finished; };
    mailer.Send(job);
    // Finished must come after a failure too. Without it the rule would count as busy for good and
    // could not mail again.
    ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
    EXPECT_NE(History().find("No SMTP reply from 127.0.0.1"), std::string::npos);
    haveFrame = false;
    mailer.Send(job);
    ASSERT_TRUE(WaitFor([&] { return finished == 2; }));
    // The job's camera 0 is camera 1 in the history text.
    EXPECT_NE(History().find("no picture of camera 1"), std::string::npos);
    EXPECT_TRUE(TempEmpty());
    // A worker stuck on a server that never answers ends at the stop.
    routes.prepare = [&](CSmtpMail& m) { m.SetPort(silent.port); };
    haveFrame = true;
    AlarmMailer slow(routes);
    slow.Send(job);
    // This mailer's route sets no short timeouts, so the stop itself has to end the waiting
    // worker.
    EXPECT_TRUE(slow.Stop(std::chrono::seconds(10)));
}

// The operator view's window for the sequence: timers and line messages.
struct ViewWindow {
    // Empty until the constructor's body has run, which is why both handlers of the target test it
    // first.
    std::unique_ptr<CallOutSequence> seq;
    // Messages and status texts go into the same list, in the order in which they came.
    std::vector<std::string> panel;
    std::vector<int> cleared;
    bool monitoring = true;
    platform::ForwardingTarget target{
        [this](uint32_t m, uintptr_t w, intptr_t l) {
            if (seq) seq->OnMessage(m, w, l);
            return 0L;
        },
        [this](uintptr_t id) {
            if (seq) seq->OnTimer(id);
        }};
    // The routes capture this object's address, so it has to stay where it was made.
    explicit ViewWindow(std::string modem) {
        CallOutSequence::Routes r;
        r.setTimer = [this](uintptr_t id, uint32_t ms) { target.setTimer(id, ms); };
        r.killTimer = [this](uintptr_t id) { target.killTimer(id); };
        r.panelMessage = [this](const std::string& t, int) { panel.push_back(t); };
        r.panelStatus = [this](const std::string& t) { panel.push_back(t); };
        r.modemOf = [modem](int, std::string* m) {
            *m = modem;
            return true;
        };
        r.clearCallOutReady = [this](int rule) { cleared.push_back(rule); };
        r.monitoring = [this] { return monitoring; };
        seq = std::make_unique<CallOutSequence>(&target, std::move(r));
        seq->SetDelays(20000, 10);
    }
};

// Writes a rule's call-out list to the registry: "Alarm0" holds the count and the type,
// "Alarm0\CallOut0" the first entry. Type 0 goes to the next number only if the line is busy, and
// type 1 dials all. With voice 1 the content is the path of a wave file, with 0 it is digits to
// send.
void Entries(int rule, int type, const std::vector<std::tuple<std::string, std::string, int>>& entries) {
    const std::string key = "Alarm" + std::to_string(rule);
    // Entries of a longer earlier list are not deleted, so the count has to be written anew each
    // time.
    RegSetInt(key.c_str(), "calloutcnt", int(entries.size()));
    RegSetInt(key.c_str(), "callouttype", type);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string e = key + "\\CallOut" + std::to_string(i);
        RegSetString(e.c_str(), "number", std::get<0>(entries[i]));
        RegSetString(e.c_str(), "content", std::get<1>(entries[i]));
        RegSetInt(e.c_str(), "voice", std::get<2>(entries[i]));
    }
}

TEST_F(MailAndCallOut, SequenceOnASimulatedLine) {
    auto sim = std::make_shared<tel::SimTelephonyProvider>(std::vector<std::string>{"Sim line"});
    SetTelephonyProvider(sim);
    // 0x10 is the DLE byte, here alone and as a pair; the line must hand on both unchanged.
    const std::vector<uint8_t> samples = {0x80, 0x10, 0x90, 0x10, 0x10, 0x70};
    const std::string voice = VoiceFile(samples);
    sim->Script("111", {tel::SimOutcome::Busy});
    sim->Script("222", {tel::SimOutcome::Answer, std::chrono::milliseconds(5), std::chrono::milliseconds(300)});
    sim->Script("333", {tel::SimOutcome::Answer, std::chrono::milliseconds(5), std::chrono::milliseconds(300), "9"});
    sim->Script("444", {tel::SimOutcome::NoAnswer});
    // In these cases `cleared` gets the rule's number once for each answered call. With "dial all"
    // that is twice, as 444 does not answer; after a busy 111 the answered 222 ends the sequence,
    // and 333 is never dialled.
    struct Case {
        const char* what;
        int type;
        std::vector<std::tuple<std::string, std::string, int>> entries;
        std::vector<std::string> dialled;
        int voices;
        std::string digits;
        std::vector<int> cleared;
    };
    const Case cases[] = {
        {"no entries: ends at the first step", 0, {}, {}, 0, "", {}},
        {"busy, then the next line", 0, {{"111", voice, 1}, {"222", voice, 1}, {"333", voice, 1}},
         {"111", "222"}, 1, "", {0}},
        {"dial all", 1, {{"222", voice, 1}, {"333", "12#", 0}, {"444", voice, 1}}, {"222", "333", "444"}, 1, "12#",
         {0, 0}},
    };
    for (const auto& c : cases) {
        Entries(0, c.type, c.entries);
        ViewWindow view("Sim line   ");  // blanks at the end match
        // The simulated line keeps one record for the whole test, so each case compares only what
        // was added since this point.
        const auto before = sim->Record();
        // A list without entries still counts as started and ends at its first step. The second
        // call gets 0 because the first sequence has not run yet.
        EXPECT_EQ(view.seq->StartAlarmCallOut(0), 1) << c.what;
        EXPECT_EQ(view.seq->StartAlarmCallOut(0), 0) << "one sequence at a time";
        ASSERT_TRUE(WaitFor([&] { return view.seq->Idle(); })) << c.what;
        const auto after = sim->Record();
        EXPECT_EQ(std::vector<std::string>(after.dialled.begin() + ptrdiff_t(before.dialled.size()), after.dialled.end()),
                  c.dialled) << c.what;
        EXPECT_EQ(int(after.voice.size() - before.voice.size()), c.voices) << c.what;
        if (c.voices) {
            EXPECT_EQ(after.voice.back(), samples);
        }
        EXPECT_EQ(after.digitsSent.substr(before.digitsSent.size()), c.digits) << c.what;
        EXPECT_EQ(view.cleared, c.cleared) << c.what;
    }
    // A modem nobody has: the panel says so and the sequence ends.
    Entries(0, 1, {{"222", voice, 1}});
    ViewWindow view("Other modem");
    view.seq->StartAlarmCallOut(0);
    ASSERT_TRUE(WaitFor([&] { return view.seq->Idle(); }));
    EXPECT_EQ(view.panel.back(), "Modem Other modem not available");
    // A voice file in another format is refused before the line plays it.
    const auto wav = dir.path() / "stereo.wav";
    const std::vector<uint8_t> pcm(400, 0);
    const auto image = platform::makeWave({2, 22050, 16}, pcm.data(), pcm.size());
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    CTelephoneCallout callout(&view.target);
    // The line is checked before the file: without an open line the answer is 1, whatever the file
    // holds. Once open, a wrong format and a missing file give the same -304.
    EXPECT_EQ(callout.PlayWave(wav.string()), 1) << "no line";
    ASSERT_EQ(callout.Open(0), 0);
    EXPECT_EQ(callout.PlayWave(wav.string()), -304);
    EXPECT_EQ(callout.PlayWave((dir.path() / "none.wav").string()), -304);
    callout.Close();
    // After Close there is no line left to set the rings on.
    EXPECT_EQ(callout.SetRings(2), -310);
}

// End to end: two rules fire on scripted motion of cameras 1 and 2; rule 1
// mails snapshots of both to aiosmtpd and calls out on an AT modem on a
// pseudo-terminal ("Dial next line if busy": the first number is busy, the
// second answered with the voice file), rule 2 pages with digits.
TEST_F(MailAndCallOut, RuleWithMailAndCallOutFiresOnTwoMovingCameras) {
    SmtpSink sink(dir.path() / "sink");
    ASSERT_TRUE(sink.Running());
    platform::test::PseudoTerminal pty;
    // Makes COM7 stand for the pseudo-terminal. The setting belongs to the process and is taken
    // back at the end of the test.
    ASSERT_TRUE(platform::serial::setDevicePath(7, pty.slavePath()));
    std::atomic<bool> paged{false};
    FakeModem modem(
        pty,
        [&](const std::string& l) -> std::string {
            // The busy number must be tested before the general ATD line, which would otherwise
            // answer it as connected.
            if (l == "ATD5550001") return "BUSY";
            if (l.rfind("ATD", 0) == 0) return "VCON";
            if (l == "AT+VTX") return "CONNECT";
            if (l.rfind("AT+VTS=", 0) == 0) {
                paged = true;
                // The string is split because "\x10b" would be read as one hexadecimal escape. DLE
                // and "b" is how a voice modem reports a busy tone.
                return "OK\r\n\x10" "b";  // the pager hangs up once it has the digits
            }
            return "OK";
        },
        [] { return std::string("\x10" "b"); });  // the far end hangs up after the message
    SetTelephonyProvider(tel::MakeTelephonyProvider({{"Voice Modem", "COM7", "modem"}}));
    // Holds a single DLE, a pair, and one as the last byte, right before the end mark of the voice
    // data. Each must be doubled on the wire, or the modem would take it and the byte after it as
    // a command.
    const std::vector<uint8_t> samples = {0x80, 0x10, 0x81, 0x10, 0x10, 0x7F, 0x03, 0x10};
    const std::string voice = VoiceFile(samples);
    Entries(0, 0, {{"5550001", voice, 1}, {"5550002", voice, 1}});
    Entries(1, 0, {{"5550003", "42#", 0}});

    // The rules' file: motion on cameras 1 and 2, e-mail once, a modem each.
    const auto alarmFile = dir.path() / "kxalarm.bin";
    const std::string cams = Conditions({{0, 1}, {1, 1}});
    // "01Asec" is the key "1Asec" of rule 0 and "11Asec" that of rule 1; with 0 both fire inside
    // the scan. The blanks after rule 0's modem name must not keep it from being found.
    WriteText(alarmFile, "[alarm]\nn=2\n0ena=1\n0cam=" + cams + "\n01Asec=0\n0eml=MsgAlarm0.txt\n0tim=1\n" +
                             "0mod=Voice Modem  \n1ena=1\n1cam=" + cams + "\n11Asec=0\n1mod=Voice Modem\n");
    FakeAlarmIo io;
    io.cameras[0].motion = io.cameras[1].motion = true;
    CardsOnlyDevice device{{4}, {3}};
    CEventLogFile log;
    std::filesystem::create_directories(dir.path() / "EventLog");
    log.SetFolder(dir.path() / "EventLog");
    AlarmEngine engine;
    engine.SetFiles(alarmFile, dir.path() / "kxmap.bin");
    engine.SetIo(&io);
    engine.SetDevice(&device);
    engine.SetEventLog(&log);

    TestFrame cam1(kFourCC_YUY2, 352, 288), cam2(kFourCC_YVU9, 320, 240);
    AlarmMailRoutes routes;
    routes.latestFrame = [&](int camera) -> CFrameBuffer* {
        return camera == 0 ? cam1.Take() : camera == 1 ? cam2.Take() : nullptr;
    };
    const std::string text = "Motion on two cameras.\r\n.\r\n.. and a line of dots\r\n";
    routes.messageFile = [&](int) { return MessageFile(text); };
    routes.prepare = [&](CSmtpMail& m) { m.SetPort(sink.port); };
    AlarmMailer mailer(routes);
    engine.SetMailer(&mailer);

    // Only the target and the panel list of this view are used. Its own sequence is replaced below
    // by one that asks the engine for the modem.
    ViewWindow view("");
    CallOutSequence::Routes r;
    r.setTimer = [&](uintptr_t id, uint32_t ms) { view.target.setTimer(id, ms); };
    r.killTimer = [&](uintptr_t id) { view.target.killTimer(id); };
    r.panelMessage = [&](const std::string& t, int) { view.panel.push_back(t); };
    r.modemOf = [&](int rule, std::string* m) {
        const auto& rules = engine.Config().Rules();
        if (rule < 0 || size_t(rule) >= rules.size()) return false;
        *m = rules[size_t(rule)]->modem;
        return true;
    };
    // Closes the circle: once the sequence has dealt with a rule, the engine stops asking for a
    // call-out on each scan.
    r.clearCallOutReady = [&](int rule) { engine.ClearCallOutReady(rule); };
    r.monitoring = [] { return true; };
    view.seq = std::make_unique<CallOutSequence>(&view.target, std::move(r));
    view.seq->SetDelays(20000, 10);
    AlarmHooks hooks;
    // Returns false while another sequence is running. The engine then leaves the rule ready, so
    // rule 1, refused during rule 0's calls, starts on a later scan.
    hooks.startCallOut = [&](int index) { return view.seq->StartAlarmCallOut(index) != 0; };
    engine.SetHooks(hooks);
    engine.LoadAlarmConfig();
    engine.EnableAlarms(true);

    // The scan runs until both rules have called out and the mail is in.
    const bool done = WaitFor(
        [&] {
            // The condition does the work as well: each pass of the wait scans once, and the event
            // loop in between moves the sequence on.
            engine.ScanAlarms();
            return engine.IsCallOutDone(0) && engine.IsCallOutDone(1) && view.seq->Idle() && sink.Count() >= 1 &&
                   engine.MailIdle(0);
        },
        60);
    if (!done) {
        std::string panel, cmds;
        for (const auto& t : view.panel) panel += t + " | ";
        for (const auto& t : modem.Commands()) cmds += t + " | ";
        FAIL() << "rules " << engine.Config().Rules().size() << " mailSet " << engine.CompiledRules().mailSet
               << " callOutSet " << engine.CompiledRules().callOutSet << " active " << engine.AlarmActiveMask()
               << " live " << engine.LiveWord() << " ready0 " << engine.CallOutReady(0) << " done0 " << engine.IsCallOutDone(0) << " done1 " << engine.IsCallOutDone(1) << " idle "
               << view.seq->Idle() << " mails " << sink.Count() << " mailIdle " << engine.MailIdle(0) << "\npanel "
               << panel << "\nmodem " << cmds << "\n" << History();
    }
    // The engine lets go of the mailer before it is stopped, so the scans below cannot hand it a
    // job.
    engine.SetMailer(nullptr);
    EXPECT_TRUE(mailer.Stop());
    for (int i = 0; i < 5; ++i) engine.ScanAlarms();  // nothing more starts

    // The mail: the text unchanged, one JPEG per moving camera at its size.
    ASSERT_EQ(sink.Count(), 1);
    const std::string m = sink.Message(1);
    EXPECT_NE(m.find("Content-Type: text/plain\r\n\r\n" + text), std::string::npos) << m;
    const auto att = Attachments(m);
    ASSERT_EQ(att.size(), 2u);
    for (const auto& [name, bytes] : att)
        EXPECT_EQ(JpegSize(bytes), name.find("_Cam1_") != std::string::npos ? std::pair(352, 288) : std::pair(320, 240))
            << name;
    EXPECT_TRUE(TempEmpty()) << "snapshots and the message file are gone";

    // The modem: each number dialled, the voice shielded, the pager's digits.
    const auto c = modem.Commands();
    std::vector<std::string> dials;
    for (const auto& l : c)
        if (l.rfind("ATD", 0) == 0) dials.push_back(l);
    // Rule 0's two numbers come first and rule 1's after them, since one sequence runs at a time.
    EXPECT_EQ(dials, (std::vector<std::string>{"ATD5550001", "ATD5550002", "ATD5550003"}));
    // Equal to the file's samples, so the doubled DLE bytes were turned back into single ones.
    EXPECT_EQ(modem.Voice(), samples);
    // The digits "42#" go out one by one, with commas between them.
    EXPECT_NE(std::find(c.begin(), c.end(), "AT+VTS=4,2,#"), c.end());
    EXPECT_TRUE(paged);

    // Event 8 once per call-out start.
    log.Close();
    std::vector<uint32_t> callOuts;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "EventLog")) {
        const std::string bytes = ReadText(e.path());
        for (size_t p = 0; p + 12 <= bytes.size(); p += 12) {
            const auto rec = DecodeEventRecord(reinterpret_cast<const uint8_t*>(bytes.data() + p), 12);
            // A record that does not decode is passed over here.
            if (rec && rec->code == uint32_t(EventCode::CallOut)) callOuts.push_back(rec->value);
        }
    }
    // The log was never opened through the engine, so there are no opening records to skip. Rule 0
    // is logged once although it dialled two numbers, and its scans that were refused left
    // nothing.
    EXPECT_EQ(callOuts, (std::vector<uint32_t>{1u, 2u}));
    platform::serial::setDevicePath(7, "");
}

}  // namespace
