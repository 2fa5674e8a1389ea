// The alarm e-mail: message files (good, short, hostile, damaged at every
// byte), the SMTP session against Debian's aiosmtpd and against scripted
// peers (multi-line and split replies, silence, refusals), the message's
// wire form (dot-stuffing, CR LF, wrapping, base64, Date).

#include "recorder/devices/alarm_mail_message.h"
#include "recorder/devices/smtp_mail.h"
#include "smtp_sink.h"

#include "platform/testing/temp_dir.h"
#include "recorder/core/history_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// A file that cannot be opened reads as an empty string, so a search in its text finds nothing
// instead of failing here.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Gives each test a private folder and points the registry file, the history log and TMPDIR into
// it. What a test reads through History or checks through TempEmpty therefore comes from its own
// sendings.
class Mail : public ::testing::Test {
protected:
    platform::test::TempDir dir{"kx-smtp"};
    void SetUp() override {
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        // The folder must exist before a mail is sent. It holds nothing else, so one leftover
        // message file is enough to make TempEmpty false.
        setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
        std::filesystem::create_directories(dir.path() / "tmp");
        SetHistoryLogPath((dir.path() / "history.log").string());
    }
    // The environment belongs to the whole process; without this, later tests would inherit a
    // temporary folder of a finished test.
    void TearDown() override { unsetenv("TMPDIR"); }
    std::string History() { return ReadFile(dir.path() / "history.log"); }
    // One value for all three phases keeps the silent-server test to about a second and a half of
    // waiting for the reply.
    static CSmtpMail::Timeouts Short() {
        CSmtpMail::Timeouts t;
        t.connect = t.send = t.reply = std::chrono::milliseconds(1500);
        return t;
    }
    // A client of the local server at `port` with short time-outs.
    static void Local(CSmtpMail& m, uint16_t port, const std::string& from) {
        m.SetPort(port);
        m.SetTimeouts(Short());
        m.SetServer("127.0.0.1");
        m.SetFrom(from);
    }
    // The temporary folder holds no message file after a sending.
    bool TempEmpty() { return std::filesystem::is_empty(dir.path() / "tmp"); }
};

TEST(AlarmMailFile, GoodShortAndHostileTexts) {
    struct Case {
        const char* what;
        std::string text;
        AlarmMailFields want;
    };
    const Case cases[] = {
        {"as the dialog writes it",
         "SMTP:mail.example.com#\r\nFrom:a@b.c#\r\nTo:x@y.z;w@v.u#\r\nCc:#\r\nSubject:Alarm#\r\nContent:\r\nline 1\r\n.dot\r\n#",
         {"mail.example.com", "a@b.c", "x@y.z;w@v.u", "", "Alarm", "line 1\r\n.dot\r\n"}},
        {"empty", "", {}},
        {"no colon anywhere", "garbage#more garbage", {}},
        {"truncated in the content", "SMTP:s.t#\r\nContent:\r", {"s.t", "", "", "", "", ""}},
        {"a later piece holding To: wins", "To:first@a.b#\r\nSubject:To:second@a.b#",
         {"", "", "To:second@a.b", "", "To:second@a.b", ""}},
        {"text after # is lost", "Subject:one#two#", {"", "", "", "", "one", ""}},
        {"line breaks and NUL dropped from fields",
         std::string("SMTP:a\rb\nc#From:x") + std::string(1, '\0') + "y@z.w#Subject:Hi\r\nBcc: evil@x.y#",
         {"abc", "xy@z.w", "", "", "HiBcc: evil@x.y", ""}},
        {"binary", std::string("\xff\xfe:\x01\x02#\x10:", 9), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseAlarmMailText(c.text), c.want) << c.what;
}

// Writes a file and reads it back, then uses those stored bytes as the reference for the refusals
// and for the parse of every prefix.
TEST_F(Mail, FileRoundTripRefusalsAndDamageAtEveryByte) {
    const std::string path = (dir.path() / "MsgAlarm3.txt").string();
    AlarmMailFields f{"mail.example.com", "rec@site.org", "a@b.c;d@e.f", "", "Alarm 3", "Motion!\nline two\n"};
    ASSERT_TRUE(WriteAlarmMailFile(path, f));
    AlarmMailFields back;
    ASSERT_EQ(ReadAlarmMailFile(path, &back), 0);
    f.message = "Motion!\r\nline two\r\n";  // stored with CR LF
    EXPECT_EQ(back, f);
    // Fields the layout cannot carry are refused and the file stays.
    const std::string before = ReadFile(path);
    // A '#' would end the field early, so "a#b.c" would come back as "a"; line breaks are dropped
    // on reading, so the second sender would come back as one run-on address.
    for (auto bad : {AlarmMailFields{"a#b.c"}, AlarmMailFields{"s.t", "a@b.c\r\nRCPT TO:<x@y.z>"},
                     AlarmMailFields{"s.t", "", "", "", "", "text # more"}}) {
        EXPECT_FALSE(AlarmMailFieldsFault(bad).empty());
        EXPECT_FALSE(WriteAlarmMailFile(path, bad));
    }
    EXPECT_EQ(ReadFile(path), before);
    // Cut at every byte: never more than the whole file says, no crash.
    for (size_t n = 0; n <= before.size(); ++n) {
        const AlarmMailFields cut = ParseAlarmMailText(before.substr(0, n));
        EXPECT_LE(cut.message.size(), f.message.size());
        // rfind with position 0 tests for a prefix: a cut inside the server name may shorten it
        // but not change it.
        EXPECT_TRUE(cut.server.empty() || f.server.rfind(cut.server, 0) == 0) << n;
    }
    // Missing and oversized files leave the message empty.
    EXPECT_EQ(ReadAlarmMailFile((dir.path() / "none.txt").string(), &back), -1);
    // The nine bytes of "SMTP:x.y#" put the file over the limit. They are also a valid field, so a
    // reader that parsed the start of the file anyway would show "x.y" as server.
    std::ofstream(dir.path() / "big.txt") << "SMTP:x.y#" << std::string(kMaxAlarmMailFileBytes, 'a');
    EXPECT_EQ(ReadAlarmMailFile((dir.path() / "big.txt").string(), &back), -2);
    // back held the fields of the round trip before these calls, so equality with an empty value
    // shows that a failed read clears the caller's fields.
    EXPECT_EQ(back, AlarmMailFields{});
    CAlarmMailMessage missing((dir.path() / "none.txt").string());
    EXPECT_FALSE(missing.SendMail()) << "no server: nothing is sent";
}

TEST(SmtpWire, Base64GroupsLinesAndPadding) {
    struct Case {
        std::vector<uint8_t> in;
        std::string out;
    };
    // A line takes 45 input bytes, which make 60 characters. With 46 the last byte starts a second
    // line, "AA==", and empty input gives no line at all, not even CR LF.
    const Case cases[] = {
        {{}, ""},
        {{'M'}, "TQ==\r\n"},
        {{'M', 'a'}, "TWE=\r\n"},
        {{'M', 'a', 'n'}, "TWFu\r\n"},
        {{0x01, 0x02, 0x03, 0xFF}, "AQID/w==\r\n"},
        {std::vector<uint8_t>(45, 0), std::string(60, 'A') + "\r\n"},
        {std::vector<uint8_t>(46, 0), std::string(60, 'A') + "\r\nAA==\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Lines(c.in.data(), c.in.size()), c.out) << c.in.size();
}

// Both times are noon UTC, one in June and one in December, so the expected hour is 12 plus the
// zone's offset: 14:00 in summer and 13:00 in winter for the first zone.
TEST(SmtpWire, DateLineIsRfc5322WithSummerTimeAndMinutes) {
    const char* old = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    struct Case {
        const char* tz;
        std::time_t t;
        const char* want;
    };
    // POSIX zone strings count west as positive, so "IST-5:30" lies east and prints +0530, while
    // "<-0330>3:30" prints -0330. That zone's name is no word, and the expected line leaves out
    // the name in brackets.
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1781697600, "Wed, 17 Jun 2026 14:00:00 +0200 (CEST)"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1797508800, "Thu, 17 Dec 2026 13:00:00 +0100 (CET)"},
        {"IST-5:30", 1797508800, "Thu, 17 Dec 2026 17:30:00 +0530 (IST)"},
        {"<-0330>3:30", 1797508800, "Thu, 17 Dec 2026 08:30:00 -0330"},
        {"UTC0", 1797508800, "Thu, 17 Dec 2026 12:00:00 +0000 (UTC)"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        // Makes the C library take over the changed TZ; not every conversion function looks at the
        // variable again by itself.
        tzset();
        EXPECT_EQ(SmtpDateLine(c.t), c.want) << c.tz;
    }
    // An unset TZ is not the same as an empty one, so it is removed again rather than set to "".
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

// Sends one mail with every awkward feature at once and checks what the server stored: the
// envelope, the headers, the text part and the attachment.
TEST_F(Mail, RealServerStoresThreeRecipientsDotLinesLongLinesAndAttachment) {
    SmtpSink sink(dir.path() / "sink");
    ASSERT_TRUE(sink.Running());
    const auto att = dir.path() / "four.bin";
    std::ofstream(att, std::ios::binary).write("\x01\x02\x03\xff", 4);
    // The line holding a single dot would end the mail early if it went out unstuffed, and "last"
    // has no line end of its own.
    const std::string text = "First line\r\n.starts with a dot\r\n..two dots\r\n.\r\n100% sure\r\n" +
                             std::string(2000, 'x') + "\r\nlast";
    CSmtpMail mail;
    Local(mail, sink.port, "recorder@site.example");
    // Both separators and a space after one of them: the three addresses must still arrive as
    // separate recipients.
    mail.AddTo("a@x.example; b@x.example,c@x.example");
    mail.AddCc("");
    mail.SetSubject("Alarm\r\nBcc: evil@x.example");
    mail.SetMessage(text);
    mail.AddAttachments(att.string());
    ASSERT_TRUE(mail.SendMail()) << History();
    ASSERT_EQ(sink.Count(), 1);
    // The sink writes the sender first and then one recipient to a line, so this also fixes their
    // order and shows that no fourth recipient was added.
    EXPECT_EQ(sink.Envelope(1), "recorder@site.example\na@x.example\nb@x.example\nc@x.example\n");
    const std::string m = sink.Message(1);
    EXPECT_NE(m.find("To: a@x.example,\r\n\tb@x.example,\r\n\tc@x.example\r\n"), std::string::npos) << m;
    // An empty Cc list must leave the header out altogether, not write it without a value.
    EXPECT_EQ(m.find("\nCc:"), std::string::npos);
    EXPECT_NE(m.find("Subject: AlarmBcc: evil@x.example\r\n"), std::string::npos) << "no header injection";
    EXPECT_EQ(m.find("\nBcc:"), std::string::npos);
    // The text part unchanged (the server removed the transparency dots),
    // the 2000-byte line wrapped at 998.
    const std::string wrapped = "First line\r\n.starts with a dot\r\n..two dots\r\n.\r\n100% sure\r\n" +
                                std::string(998, 'x') + "\r\n" + std::string(998, 'x') + "\r\n" +
                                std::string(4, 'x') + "\r\nlast\r\n";
    // 2000 bytes become 998 + 998 + 4, and the unfinished last line gains a CR LF.
    EXPECT_NE(m.find("Content-Type: text/plain\r\n\r\n" + wrapped), std::string::npos) << m;
    EXPECT_NE(m.find("filename=four.bin\r\n\r\nAQID/w==\r\n"), std::string::npos) << m;
    // The two dashes after the boundary mark the end of the last part, so the multipart body was
    // sent to its end.
    EXPECT_NE(m.find("\r\n----=46001745A401AAECD0016B92--\r\n"), std::string::npos);
    std::istringstream lines(m);
    // getline removes the LF but leaves the CR, so a full line of 998 characters counts 999 here.
    for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 999u);
    EXPECT_TRUE(mail.TempFile().empty());
    EXPECT_TRUE(TempEmpty());
}

// Runs the refusal twice: the sink shows the logged reply and that no mail was stored, the
// scripted peer shows the exact commands the client sent.
TEST_F(Mail, RefusedRecipientEndsWithoutDataOrQuit) {
    SmtpSink sink(dir.path() / "sink", true);
    ASSERT_TRUE(sink.Running());
    CSmtpMail mail;
    Local(mail, sink.port, "r@s.t");
    mail.AddTo("nobody@x.example");
    mail.SetMessage("text");
    EXPECT_FALSE(mail.SendMail());
    EXPECT_EQ(mail.Send(), 1) << "the socket is closed";
    EXPECT_NE(History().find("550 5.1.1 no such user here"), std::string::npos) << History();
    EXPECT_EQ(sink.Count(), 0);
    // The same against a peer that keeps what it got: no DATA, no QUIT, closed.
    ScriptedSmtpPeer peer({{"", {"220 hi\r\n"}},
                           {"HELO", {"250 ok\r\n"}},
                           {"MAIL FROM:<r@s.t>\r\n", {"250 ok\r\n"}},
                           {"RCPT TO:<nobody@x.example>\r\n", {"550 no\r\n"}}});
    // Only the port changes: sender, recipient and text are still those set above, and the second
    // SendMail has to open a new connection after the failed one.
    mail.SetPort(peer.port);
    EXPECT_FALSE(mail.SendMail());
    // The peer notices the close on its own thread, so this polls for up to 500 x 20 ms = 10 s.
    // Once it has, its transcript is complete, and the missing DATA and QUIT below mean they were
    // not sent.
    for (int i = 0; i < 500 && !peer.ClientClosed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_EQ(peer.Received().find("DATA"), std::string::npos);
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
    EXPECT_TRUE(TempEmpty());
}

TEST_F(Mail, MultiLineAndSplitRepliesAreReadWhole) {
    // The greeting has three lines, the second cut between two sends, and the reply to MAIL FROM
    // is cut inside its code. A client that took one receive, or the first line, for the whole
    // reply would get out of step with the dialogue.
    ScriptedSmtpPeer peer({{"", {"220-mail.example ESMTP\r\n220-second li", "ne\r\n220 ready\r\n"}},
                           {"HELO ", {"250-mail.example\r\n250-PIPELINING\r\n250 8BITMIME\r\n"}},
                           {"MAIL FROM:<a@b.c>\r\n", {"25", "0 ok\r\n"}},
                           {"RCPT TO:<d@e.f>\r\n", {"250 ok\r\n"}},
                           {"DATA\r\n", {"354 go\r\n"}},
                           {"\r\n.\r\n", {"250 queued\r\n"}},
                           {"QUIT\r\n", {"221 bye\r\n"}}});
    CSmtpMail mail;
    Local(mail, peer.port, "a@b.c");
    mail.AddTo("d@e.f");
    mail.SetMessage(".hidden\r\n");
    EXPECT_TRUE(mail.SendMail()) << History();
    EXPECT_NE(peer.Received().find("\r\n..hidden\r\n"), std::string::npos) << "dot-stuffed on the wire";
    // The stuffed line has a second dot after the line break, so this pattern matches only if the
    // dot was sent single.
    EXPECT_EQ(peer.Received().find("\r\n.hidden"), std::string::npos);
}

TEST_F(Mail, SilentServerTimesOutAndTooLongAddressesAreRefused) {
    {
        // Without steps the peer accepts the connection but sends no greeting, so the client's
        // wait for the first reply has to run out.
        ScriptedSmtpPeer silent({});
        CSmtpMail mail;
        Local(mail, silent.port, "a@b.c");
        mail.AddTo("d@e.f");
        EXPECT_FALSE(mail.SendMail());
        EXPECT_NE(History().find("No SMTP reply from 127.0.0.1"), std::string::npos);
    }
    // The script ends after HELO: a client that sent MAIL FROM would have it recorded by the peer
    // but get no answer.
    ScriptedSmtpPeer peer({{"", {"220 hi\r\n"}}, {"HELO", {"250 ok\r\n"}}});
    CSmtpMail mail;
    Local(mail, peer.port, "a@b.c");
    mail.AddTo(std::string(600, 'x') + "@e.f");
    EXPECT_FALSE(mail.SendMail());
    EXPECT_NE(History().find("E-mail address too long"), std::string::npos);
    EXPECT_EQ(peer.Received().find("MAIL FROM"), std::string::npos) << "nothing sent for a refused address";
    // No server at all: not connected, nothing logged as a reply.
    CSmtpMail none;
    none.SetServer("");
    EXPECT_FALSE(none.SendMail());
}

TEST(SmtpLists, SplitTrimAndCaps) {
    CSmtpMail m;
    // Blanks around an address are trimmed, and the empty entries between ";;" and after the last
    // comma are dropped.
    m.AddTo(" a@b.c ;; d@e.f,g@h.i ,");
    EXPECT_EQ(m.To(), (std::vector<std::string>{"a@b.c", "d@e.f", "g@h.i"}));
    std::string many;
    for (int i = 0; i < 60; ++i) many += "u" + std::to_string(i) + "@x.y;";
    m.AddCc(many);
    EXPECT_EQ(m.Cc().size(), 50u);
    // The cap is on the list, not on one call: three addresses are already in, so 47 of these 60
    // fit. The full Cc list takes nothing from it.
    m.AddTo(many);
    EXPECT_EQ(m.To().size(), 50u);
}

}  // namespace
