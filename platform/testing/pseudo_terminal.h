#pragma once
// A pseudo-terminal for tests of serial-port code: the code under test opens
// the slave side by its path (mapped to a COM port), the test plays the far
// end of the line on the master side. Both sides start raw (no echo, no line
// editing, no CR/LF translation).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::test {

class PseudoTerminal {
public:
    // Throws std::system_error when no pseudo-terminal can be had.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }
    // The slave side as this object holds it open (to read the line settings).
    int slaveFd() const { return slave_; }

    // Waits up to `timeout` until `count` bytes have come; returns what came.
    std::vector<uint8_t> read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything that comes until the line has been quiet for `quiet`.
    std::vector<uint8_t> readUntilQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
    // Sends bytes to the code under test; false on a write error.
    bool write(const std::vector<uint8_t>& bytes);
    bool write(const std::string& text);

private:
    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up between opens
    std::string slavePath_;
};

}  // namespace platform::test
