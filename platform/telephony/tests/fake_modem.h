#pragma once
// A voice modem for the tests on the master side of a pseudo-terminal: it
// answers each command line through a table function, takes AT+VTX data
// until DLE ETX (undoing the DLE doubling) and keeps the commands and the
// voice samples it got. A function may also send bytes after a reply.

#include "platform/testing/pseudo_terminal.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A modem on the master side: answers each command line by a table.
class FakeModem {
public:
    using Answer = std::function<std::string(const std::string& command)>;
    FakeModem(platform::test::PseudoTerminal& pty, Answer answer, std::function<std::string()> afterVoice = {})
        : answer(std::move(answer)), afterVoice(std::move(afterVoice)), pty_(pty) {
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeModem() {
        stop_ = true;
        thread_.join();
    }
    const Answer answer;
    // Bytes sent once a voice clip has ended (a far end that hangs up).
    const std::function<std::string()> afterVoice;
    std::vector<std::string> Commands() {
        std::lock_guard g(lock_);
        return commands_;
    }
    std::vector<uint8_t> Voice() {
        std::lock_guard g(lock_);
        return voice_;
    }

private:
    void Run() {
        std::string line;
        bool voice = false;
        bool dle = false;
        while (!stop_) {
            const auto bytes = pty_.read(1, std::chrono::milliseconds(20));
            for (uint8_t b : bytes) {
                if (voice) {
                    std::lock_guard g(lock_);
                    if (dle) {
                        dle = false;
                        if (b == 0x03) {
                            voice = false;
                            pty_.write("\r\nOK\r\n");
                            if (afterVoice) pty_.write(afterVoice());
                        } else {
                            voice_.push_back(b);  // DLE DLE
                        }
                    } else if (b == 0x10) {
                        dle = true;
                    } else {
                        voice_.push_back(b);
                    }
                    continue;
                }
                if (b != '\r') {
                    line += char(b);
                    continue;
                }
                {
                    std::lock_guard g(lock_);
                    commands_.push_back(line);
                }
                const std::string reply = answer ? answer(line) : "OK";
                if (line == "AT+VTX") voice = true;
                if (!reply.empty()) pty_.write("\r\n" + reply + "\r\n");
                line.clear();
            }
        }
    }
    platform::test::PseudoTerminal& pty_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> commands_;
    std::vector<uint8_t> voice_;
    std::thread thread_;
};

