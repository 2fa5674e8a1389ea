#pragma once
// The UPS as the recorder watches it: battery charge, mains or battery,
// whether the UPS can be reached, its maker and model. Two sources:
//   - the UPS daemon (NUT upsd) through its own client library: GET VAR of
//     battery.charge, ups.status (OL / OB), ups.mfr and ups.model of the
//     named UPS, or of the first one LIST UPS gives; any ERR answer or no
//     connection is "communication lost";
//   - a status file of "name: value" lines with the same names.
// Reads block (a socket, a file); UpsPoller reads on its own thread and the
// GUI takes the last snapshot, which never blocks.

#include "platform/threads/owned_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::ups {

struct UpsSnapshot {
    bool commLost = true;
    bool onBattery = false;
    int batteryCharge = -1;  // percent, -1 unknown
    std::string vendor;
    std::string model;
    bool operator==(const UpsSnapshot&) const = default;
};

class IUpsStatusSource {
public:
    virtual ~IUpsStatusSource() = default;
    // One blocking read of every value.
    virtual UpsSnapshot read() = 0;
};

inline constexpr uint16_t kDefaultNutPort = 3493;
// Socket reads and writes of one exchange give up after this long.
inline constexpr std::chrono::seconds kNutTimeout{3};

class NutUpsSource : public IUpsStatusSource {
public:
    // ups empty: the first UPS of LIST UPS.
    NutUpsSource(std::string host, uint16_t port, std::string ups);
    ~NutUpsSource() override;
    UpsSnapshot read() override;

private:
    struct Connection;
    std::string host_;
    uint16_t port_;
    std::string ups_;
    std::unique_ptr<Connection> conn_;
};

class FileUpsSource : public IUpsStatusSource {
public:
    explicit FileUpsSource(std::filesystem::path path) : path_(std::move(path)) {}
    UpsSnapshot read() override;

private:
    std::filesystem::path path_;
};

// The status file's text parsed: unknown names are skipped, a line without
// ": " is skipped; a file without ups.status is communication lost.
UpsSnapshot ParseUpsStatusText(std::string_view text);
// The charge as the UPS states it ("49", "49.5"); -1 for anything else.
int ParseBatteryCharge(std::string_view text);
// OB among the status words ("OB LB", "OL CHRG").
bool StatusOnBattery(std::string_view status);

// A source chosen by a setting:
//   ""                        upsd on 127.0.0.1:3493, its first UPS
//   "nut:<host>[:<port>][/<ups>]"  upsd there
//   "file:<path>"             the status file
// nullptr for a setting it does not understand.
std::unique_ptr<IUpsStatusSource> makeUpsSource(std::string_view setting);

// Reads a source every period on thread "kx-ups" and keeps the last snapshot.
class UpsPoller {
public:
    explicit UpsPoller(std::unique_ptr<IUpsStatusSource> source,
                       std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    ~UpsPoller();
    UpsPoller(const UpsPoller&) = delete;
    UpsPoller& operator=(const UpsPoller&) = delete;

    void Start();
    // Bounded by one read's time-out.
    void Stop();
    // The last snapshot; before the first read: communication lost.
    UpsSnapshot snapshot() const;
    // Reads counted so far (tests wait on it).
    uint64_t reads() const;
    // Blocks until `n` reads are done or the timeout passes; true when done.
    bool waitReads(uint64_t n, std::chrono::milliseconds timeout) const;

private:
    void run(std::stop_token stop);

    std::unique_ptr<IUpsStatusSource> source_;
    std::chrono::milliseconds period_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any cv_;
    UpsSnapshot last_;
    uint64_t reads_ = 0;
    OwnedThread thread_;
};

}  // namespace platform::ups
