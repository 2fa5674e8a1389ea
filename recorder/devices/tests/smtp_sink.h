#pragma once
// Mail servers for the tests, on 127.0.0.1:
// - SmtpSink: Debian's aiosmtpd (smtp_sink.py, a ScriptServer),
//   storing each accepted message in a folder; optionally refusing RCPT.
// - ScriptedSmtpPeer: a one-connection peer of the test's own that sends
//   given replies (whole, split or multi-line) or stays silent, and keeps
//   what the client sent.

#include "platform/testing/script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SmtpSink {
public:
    explicit SmtpSink(std::filesystem::path folder, bool rejectRcpt = false)
        : folder_((std::filesystem::create_directories(folder), std::move(folder))),
          server_(KX_TEST_SMTP_SERVER, {folder_.string(), rejectRcpt ? "reject-rcpt" : "store"}),
          port(server_.port) {}
    bool Running() const { return port != 0; }
    // The n-th stored message (from 1) and its envelope; empty when none.
    std::string Message(int n) const { return Read("mail" + std::to_string(n) + ".eml"); }
    std::string Envelope(int n) const { return Read("mail" + std::to_string(n) + ".env"); }
    int Count() const {
        int n = 0;
        while (std::filesystem::exists(folder_ / ("mail" + std::to_string(n + 1) + ".eml"))) ++n;
        return n;
    }

private:
    std::string Read(const std::string& name) const {
        std::ifstream f(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::filesystem::path folder_;
    platform::test::ScriptServer server_;

public:
    const uint16_t port;
};

class ScriptedSmtpPeer {
public:
    // Each step: once the client's bytes (after the previous step's) hold
    // `waitFor` (empty: at once), the pieces are sent, each its own send. No
    // steps: the connection stays silent until the peer goes.
    struct Step {
        std::string waitFor;
        std::vector<std::string> sends;
    };
    explicit ScriptedSmtpPeer(std::vector<Step> steps) : steps_(std::move(steps)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(listen_, 1);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedSmtpPeer() {
        shutdown(listen_, SHUT_RDWR);
        {
            std::lock_guard g(lock_);
            if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
            done_ = true;
        }
        thread_.join();
        close(listen_);
    }
    std::string Received() {
        std::lock_guard g(lock_);
        return received_;
    }
    // True once the client closed its side.
    bool ClientClosed() {
        std::lock_guard g(lock_);
        return closed_;
    }

    uint16_t port = 0;

private:
    void Run() {
        const int c = accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        {
            std::lock_guard g(lock_);
            conn_ = c;
            if (done_) shutdown(c, SHUT_RDWR);
        }
        size_t cursor = 0;
        for (const auto& step : steps_) {
            bool ok = true;
            for (;;) {
                {
                    std::lock_guard g(lock_);
                    const size_t at = received_.find(step.waitFor, cursor);
                    if (at != std::string::npos) {
                        cursor = at + step.waitFor.size();
                        break;
                    }
                }
                if (!ReadLine(c)) {
                    ok = false;
                    break;
                }
            }
            if (!ok) break;
            for (const auto& s : step.sends) {
                send(c, s.data(), s.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        }
        // Keep reading until the client closes (or the peer goes).
        while (ReadLine(c)) {
        }
        close(c);
    }
    bool ReadLine(int c) {
        char ch;
        for (;;) {
            const ssize_t n = recv(c, &ch, 1, 0);
            if (n <= 0) {
                std::lock_guard g(lock_);
                closed_ = true;
                return false;
            }
            std::lock_guard g(lock_);
            received_ += ch;
            if (ch == '\n') return true;
        }
    }
    std::vector<Step> steps_;
    int listen_ = -1;
    int conn_ = -1;
    bool done_ = false;
    bool closed_ = false;
    std::mutex lock_;
    std::string received_;
    std::thread thread_;
};
