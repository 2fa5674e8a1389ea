#pragma once
// Serial ports by their old names: COMn is mapped to a device path by a
// setting of the installation's store (key "SOFTWARE\Quillon Systems\Serial",
// string value "COM<n>"); without one COM1 is /dev/ttyS0, COM2 /dev/ttyS1 and
// so on. Tests map a port to the slave side of a pseudo-terminal.
//
// A port is opened exclusively (a lock file and the terminal's exclusive
// mode, so another program or another SerialPort of this one cannot open it
// at the same time) with the line settings applied, raw, without flow
// control. Use one SerialPort from one thread: the thread that opened it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::serial {

inline constexpr const char* kSettingsKey = "SOFTWARE\\Quillon Systems\\Serial";
inline constexpr int kMaxPort = 256;

enum class Parity : int { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : int { One = 0, OneAndHalf = 1, Two = 2 };

struct LineSettings {
    uint32_t baudRate = 9600;
    int byteSize = 8;  // 5..8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
};

// The device path of COM<port> (1 = COM1); "" for a port outside 1..kMaxPort.
std::string devicePath(int port);
// Writes the mapping into the store (setup pages and tests); an empty path
// removes it, so the default applies again. False on a bad port number or
// when the store cannot be written.
bool setDevicePath(int port, const std::string& path);

// Empty when the settings can be applied here, else why not. 1.5 stop bits
// exist on the wire only for 5-bit bytes (a UART given two stop bits with
// 5-bit bytes sends 1.5), so any other byte size is refused.
std::string checkSettings(const LineSettings& s);

class SerialPort {
public:
    SerialPort();
    ~SerialPort();  // closes
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens COM<port>. False with the reason in *error when the settings are
    // refused, the port is not mapped, does not exist, is held by someone
    // else, or refuses the settings. Opening an open port closes it first.
    bool open(int port, const LineSettings& settings, std::string* error = nullptr);
    // Opens a device path directly (the mapping already resolved).
    bool openPath(const std::string& path, const LineSettings& settings, std::string* error = nullptr);
    bool isOpen() const;
    void close();
    // The device path while open, else "".
    std::string path() const;

    // Writes the bytes and waits until they have left for the device, for
    // at most `timeout` in all. Returns how many were handed to the device
    // (fewer when the line did not drain in time or failed).
    size_t write(const uint8_t* data, size_t size, std::chrono::milliseconds timeout);
    // Reads what is there, waiting up to `timeout` for the first byte.
    // Returns the count (0: nothing came, or the port is closed).
    size_t read(uint8_t* out, size_t max, std::chrono::milliseconds timeout);
    // Drops what was received and not yet read.
    void discardInput();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform::serial
