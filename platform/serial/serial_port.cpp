/*
 * Resolves COM numbers to device paths through the registry and drives the device with a
 * QSerialPort used in blocking style. Opening by number resolves the path and hands over to
 * openPath, which checks the settings, opens the device and applies them, and stores the port in
 * Impl once all of that has worked. A non-null port pointer therefore means open and configured,
 * and the read, write and discard calls test it first. No event loop runs here: transfers progress
 * inside Qt's waitFor calls, within the caller's timeout.
 */
#include "platform/serial/serial_port.h"

#include "platform/registry/registry.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QThread>

#include <algorithm>

namespace platform::serial {

namespace {

std::string valueName(int port) { return "COM" + std::to_string(port); }

bool validPort(int port) { return port >= 1 && port <= kMaxPort; }

// QSerialPort watches its descriptor with socket notifiers, which need an
// event dispatcher in the opening thread. A plain std::thread has none until
// an event loop object is made there (which needs the application object);
// the port's blocking waits do not run that loop, they only need it to exist.
void ensureEventDispatcher() {
    // Constructing the loop gives the thread its dispatcher, which stays with the thread after the
    // loop object is gone. Without an application object nothing is made.
    if (!QCoreApplication::instance() || QThread::currentThread()->eventDispatcher()) return;
    QEventLoop make;
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

std::string devicePath(int port) {
    if (!validPort(port)) return {};
    // An empty stored value counts as no mapping and falls through to the default, where COM3
    // becomes /dev/ttyS2.
    if (auto v = Registry::instance().getString(kSettingsKey, valueName(port)); v && !v->empty()) return *v;
    return "/dev/ttyS" + std::to_string(port - 1);
}

bool setDevicePath(int port, const std::string& path) {
    if (!validPort(port)) return false;
    Registry& reg = Registry::instance();
    // When deleteValue reports false, the removal still counts as done if no value is there, so
    // clearing a port that was never mapped succeeds.
    if (path.empty()) return reg.deleteValue(kSettingsKey, valueName(port)) || !reg.getString(kSettingsKey, valueName(port));
    return reg.setString(kSettingsKey, valueName(port), path);
}

std::string checkSettings(const LineSettings& s) {
    // The checks run in order and the first problem is the one reported. The upper bound also
    // keeps the later cast to qint32 in range.
    if (s.baudRate == 0 || s.baudRate > 4000000) return "baud rate " + std::to_string(s.baudRate) + " is not usable";
    if (s.byteSize < 5 || s.byteSize > 8) return "byte size " + std::to_string(s.byteSize) + " is not 5 to 8";
    // An enum can carry a number outside its named values through a cast. openPath indexes a table
    // with this one, so the range must be checked first.
    const int parity = static_cast<int>(s.parity);
    if (parity < 0 || parity > 4) return "parity " + std::to_string(parity) + " is unknown";
    const int stop = static_cast<int>(s.stopBits);
    if (stop < 0 || stop > 2) return "stop bits " + std::to_string(stop) + " is unknown";
    if (s.stopBits == StopBits::OneAndHalf && s.byteSize != 5) {
        return "1.5 stop bits need 5-bit bytes (byte size is " + std::to_string(s.byteSize) + ")";
    }
    return {};
}

struct SerialPort::Impl {
    std::unique_ptr<QSerialPort> port;
    std::string path;
};

SerialPort::SerialPort() : d(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(int port, const LineSettings& settings, std::string* error) {
    const std::string p = devicePath(port);
    if (p.empty()) {
        // Closes here as well, so a failed open leaves the object closed whichever step refused
        // it.
        close();
        setError(error, "COM" + std::to_string(port) + " is not a serial port number");
        return false;
    }
    return openPath(p, settings, error);
}

bool SerialPort::openPath(const std::string& path, const LineSettings& s, std::string* error) {
    // Comes before everything else: it releases the hold on the device, so the same path can be
    // opened again with other settings.
    close();
    if (std::string why = checkSettings(s); !why.empty()) {
        setError(error, path + ": " + why);
        return false;
    }
    ensureEventDispatcher();
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(QString::fromStdString(path));
    if (!port->open(QIODevice::ReadWrite)) {
        setError(error, path + ": " + port->errorString().toStdString());
        return false;
    }
    // Indexed by byteSize - 5, so 8 bits picks entry 3. checkSettings has already confined the
    // size to 5 to 8.
    static constexpr QSerialPort::DataBits kBits[] = {QSerialPort::Data5, QSerialPort::Data6, QSerialPort::Data7,
                                                       QSerialPort::Data8};
    // The order must follow the numeric values of Parity, which index this table.
    static constexpr QSerialPort::Parity kParity[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                      QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                      QSerialPort::SpaceParity};
    // With 5-bit bytes the UART sends 1.5 stop bits where two are asked for.
    const QSerialPort::StopBits stop = s.stopBits == StopBits::One ? QSerialPort::OneStop : QSerialPort::TwoStop;
    // The chain stops at the first setting refused, so errorString below describes that one.
    const bool applied = port->setBaudRate(static_cast<qint32>(s.baudRate)) &&
                         port->setDataBits(kBits[s.byteSize - 5]) &&
                         port->setParity(kParity[static_cast<int>(s.parity)]) && port->setStopBits(stop) &&
                         port->setFlowControl(QSerialPort::NoFlowControl);
    if (!applied) {
        setError(error, path + ": line settings refused: " + port->errorString().toStdString());
        port->close();
        return false;
    }
    d->port = std::move(port);
    d->path = path;
    return true;
}

bool SerialPort::isOpen() const { return d->port != nullptr; }

void SerialPort::close() {
    if (!d->port) return;
    d->port->close();
    d->port.reset();
    d->path.clear();
}

std::string SerialPort::path() const { return d->path; }

size_t SerialPort::write(const uint8_t* data, size_t size, std::chrono::milliseconds timeout) {
    if (!d->port || !data || size == 0) return 0;
    QSerialPort& port = *d->port;
    // This only queues the bytes in QSerialPort's buffer; the waits below move them to the device.
    const qint64 queued = port.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    if (queued <= 0) return 0;
    // One deadline covers all the rounds: with a 300 ms timeout, a first wait of 120 ms leaves 180
    // ms for the rest.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (port.bytesToWrite() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !port.waitForBytesWritten(static_cast<int>(left.count()))) break;
    }
    // Taken before the clear, which would bring the count to zero. With 10 bytes queued and 4
    // pending, the result is 6.
    const qint64 pending = port.bytesToWrite();
    // Bytes that did not leave in time are given up, so they cannot go out
    // later in the middle of the next message.
    if (pending > 0) port.clear(QSerialPort::Output);
    return static_cast<size_t>(std::max<qint64>(0, queued - pending));
}

size_t SerialPort::read(uint8_t* out, size_t max, std::chrono::milliseconds timeout) {
    if (!d->port || !out || max == 0) return 0;
    QSerialPort& port = *d->port;
    // Buffered bytes are looked for first because waitForReadyRead waits for new data. A negative
    // timeout becomes 0, since Qt takes -1 as waiting without limit.
    if (port.bytesAvailable() == 0 && !port.waitForReadyRead(static_cast<int>(std::max<int64_t>(0, timeout.count())))) {
        return 0;
    }
    // Takes what is there up to max and does not wait to fill the buffer, so a message may need
    // several calls.
    const qint64 n = port.read(reinterpret_cast<char*>(out), static_cast<qint64>(max));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void SerialPort::discardInput() {
    if (!d->port) return;
    d->port->clear(QSerialPort::Input);
    // Takes anything still readable after the clear, so the next read starts with later bytes.
    d->port->readAll();
}

}  // namespace platform::serial
