/*
 * Wraps one serial port for writing, reporting a failed open to the history log and, if asked, in
 * a message box.
 */
#include "recorder/devices/com_port.h"

#include "recorder/core/history_log.h"
#include "recorder/core/message_box.h"

#include <chrono>
#include <string>

bool CComPort::Open(int port, const platform::serial::LineSettings& settings, ComOpenReport report) {
    // A port that is already open stays as it is; the port number and settings of this call are
    // ignored.
    if (port_.isOpen()) return true;
    std::string error;
    if (port_.open(port, settings, &error)) return true;
    LogHistory("%s: COM%d (%s)", kOpenFailedText, port, error.c_str());
    if (report == ComOpenReport::MessageBox) AppMessageBox(kOpenFailedText);
    return false;
}

bool CComPort::Close() {
    port_.close();
    return true;
}

bool CComPort::WriteByte(uint8_t b) {
    port_.write(&b, 1, std::chrono::milliseconds(kByteTimeoutMs));
    return true;
}

int CComPort::Write(const uint8_t* bytes, int count) {
    // Also turns down a null buffer, before the count is converted to an unsigned size.
    if (!port_.isOpen() || !bytes || count <= 0) return 0;
    port_.write(bytes, static_cast<size_t>(count), std::chrono::milliseconds(kWriteTimeoutMs));
    return count;
}
