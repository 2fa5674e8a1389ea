// The alarm e-mail's cost: CSmtpMail sending one message with four 50 KB
// JPEG attachments to a local aiosmtpd, against a plain socket session that
// sends the same message bytes, prepared in memory, with the same commands
// (goal 2x or less).
#include "bench/common/ratio_reporter.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/history_log.h"
#include "recorder/devices/smtp_mail.h"
#include "recorder/devices/tests/smtp_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace {

// Setup makes once what both benchmarks share: a temporary folder, the local server, four
// attachment files and the DATA bytes in wire. Fill gives each CSmtpMail the same content, both
// for the file that wire is made from and for the mails that are timed. The plain session then
// sends wire and waits for the server's reply after each command. main calls S() before the
// benchmarks start, so this work is not timed and a missing server ends the program early.
struct Setup {
    platform::test::TempDir dir{"kx-mail-bench"};
    std::unique_ptr<SmtpSink> sink;
    std::vector<std::string> files;
    std::string wire;  // the DATA bytes as CSmtpMail sends them
    Setup() {
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        setenv("TMPDIR", dir.path().c_str(), 1);
        SetHistoryLogPath((dir.path() / "history.log").string());
        sink = std::make_unique<SmtpSink>(dir.path() / "sink");
        std::mt19937 rng(7);
        for (int i = 0; i < 4; ++i) {
            std::vector<char> bytes(50 * 1024);
            for (auto& b : bytes) b = char(rng());
            // FF D8 is the marker that opens a JPEG file; the remaining bytes are random.
            bytes[0] = char(0xFF), bytes[1] = char(0xD8);
            files.push_back((dir.path() / ("Alarm1_Cam" + std::to_string(i + 1) + "_20261217120000.jpg")).string());
            // The temporary stream closes at the end of this statement, so the file is complete
            // before Fill attaches it.
            std::ofstream(files.back(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        }
        CSmtpMail m;
        Fill(m);
        const std::string path = (dir.path() / "message.eml").string();
        m.WriteMessageFile(path);
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // getline removes the LF and this removes the CR, so each line ends in exactly one CR
            // LF whichever ending the file had.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // SMTP doubles a dot at the start of a line, so ".x" goes out as "..x" and cannot be
            // mistaken for the lone dot that ends the message.
            if (!line.empty() && line[0] == '.') wire += '.';
            wire += line + "\r\n";
        }
        wire += ".\r\n";
    }
    // Needs sink and files to be ready, since it takes the port from one and the attachments from
    // the other.
    void Fill(CSmtpMail& m) const {
        m.SetPort(sink->port);
        m.SetServer("127.0.0.1");
        m.SetFrom("recorder@site.example");
        m.AddTo("guard@site.example");
        m.SetSubject("Alarm 1");
        m.SetMessage("Motion on four cameras.\r\n");
        m.SetDate(1797508800);
        for (const auto& f : files) m.AddAttachments(f);
    }
};

Setup& S() {
    static Setup s;
    return s;
}

void BM_SmtpMail(benchmark::State& state) {
    for (auto _ : state) {
        CSmtpMail m;
        S().Fill(m);
        if (!m.SendMail()) state.SkipWithError("the server did not take the mail");
    }
}
// The options become part of the reported name, "/min_time:2.000/real_time", which main repeats
// when it asks for the ratio. Real time is used because waiting for the server costs this thread
// no CPU time.
BENCHMARK(BM_SmtpMail)->Name("CSmtpMail four 50 KB attachments")->UseRealTime()->MinTime(2.0);

// One reply, read until its last line.
bool Reply(int fd, const char* code) {
    std::string got;
    char buf[1024];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, size_t(n));
        if (got.size() < 6 || got.compare(got.size() - 2, 2, "\r\n") != 0) continue;
        // The search starts before the final CR LF and so finds the end of the previous line: in
        // "250-a\r\n250 b\r\n" it returns 5, and the last line starts at 7.
        const size_t end = got.rfind("\r\n", got.size() - 3);
        const std::string last = got.substr(end == std::string::npos ? 0 : end + 2);
        // A space after the code marks the last line of a reply; a hyphen means more follow, so
        // the loop reads on.
        if (last.size() >= 4 && last[3] == ' ') return last.compare(0, 3, code) == 0;
    }
}

// A partial send counts as failure. MSG_NOSIGNAL turns a write to a closed connection into an
// error instead of a SIGPIPE that would end the process.
bool Say(int fd, const std::string& s) { return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }

void BM_PlainSession(benchmark::State& state) {
    const std::string& wire = S().wire;
    for (auto _ : state) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(S().sink->port);
        // The chain stops at the first command that fails or gets another code. Waiting for each
        // reply keeps the session in step with the server.
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && Reply(fd, "220") &&
                  Say(fd, "HELO bench\r\n") && Reply(fd, "250") && Say(fd, "MAIL FROM:<recorder@site.example>\r\n") &&
                  Reply(fd, "250") && Say(fd, "RCPT TO:<guard@site.example>\r\n") && Reply(fd, "250") &&
                  Say(fd, "DATA\r\n") && Reply(fd, "354") && Say(fd, wire) && Reply(fd, "250") &&
                  Say(fd, "QUIT\r\n") && Reply(fd, "221");
        close(fd);
        if (!ok) state.SkipWithError("the plain session failed");
    }
}
BENCHMARK(BM_PlainSession)->Name("plain socket session, same bytes")->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    S();
    if (!S().sink->Running()) {
        std::fprintf(stderr, "no local SMTP server (python3-aiosmtpd)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCSmtpMail / plain session: %.2fx (goal <= 2)\n",
                reporter.Ratio("CSmtpMail four 50 KB attachments/min_time:2.000/real_time",
                               "plain socket session, same bytes/min_time:2.000/real_time"));
    benchmark::Shutdown();
    return 0;
}
