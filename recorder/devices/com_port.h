#pragma once
// The serial port a PTZ camera listens on: COM1 or COM2 opened exclusively
// with the line settings of the camera's protocol file. It only writes; a
// line that does not drain costs its caller at most kWriteTimeoutMs.

#include "platform/serial/serial_port.h"

#include <cstdint>

// Who is told when a port cannot be opened: the operator at the recorder
// (a message box) or nobody on the screen (a history-log line), when a
// remote client asked for the camera.
enum class ComOpenReport { MessageBox, HistoryLog };

class CComPort {
public:
    static constexpr int kWriteTimeoutMs = 5000;
    static constexpr int kByteTimeoutMs = 1000;
    static constexpr const char* kOpenFailedText = "This ComPort is using or not find";

    CComPort() = default;
    ~CComPort() { Close(); }
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // port 1 = COM1. True when open, also when it was open already.
    bool Open(int port, const platform::serial::LineSettings& settings,
              ComOpenReport report = ComOpenReport::MessageBox);
    bool Close();  // true in every case
    bool IsOpen() const { return port_.isOpen(); }
    // One byte; a byte that has not left within kByteTimeoutMs is given up.
    // Always true.
    bool WriteByte(uint8_t b);
    // count, or 0 when the port is not open or count is not positive. The
    // bytes go out together, bounded by kWriteTimeoutMs in all; bytes given
    // up on a dead line are not reported.
    int Write(const uint8_t* bytes, int count);

private:
    platform::serial::SerialPort port_;
};
