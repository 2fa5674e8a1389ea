#pragma once
// The remote download: the recordings of a time range of the chosen display
// slots, fetched from every recorder concerned over a second connection to
// its control port + 1 and written through the channel recorders into the
// save path's download folder. One named thread per recorder reads its
// stream; the progress dialog is told from the GUI thread only (the threads
// post). Unit forms: shared/protocol/PROTOCOL.md.

#include "client/core/users.h"
#include "platform/threads/owned_thread.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

class CStorage;

namespace fl {

class CControlSocket;

// The control panel's download progress dialog (built with the client interface).
class IDownloadProgress {
public:
    virtual ~IDownloadProgress() = default;
    virtual void Reset(std::time_t begin, std::time_t end) = 0;
    // Runs modally; IDOK (Complete) or IDCANCEL (Abort).
    virtual int RunModal() = 0;
    virtual bool Exists() const = 0;
    virtual void Step(int slot, std::time_t time) = 0;
    virtual void MarkServerDone(int recorderIndex) = 0;
};

inline constexpr int kDownloadReceiveBuffer = 165500;
// A unit buffer holds the largest unit the u16 data length can announce, so
// every unit the recorder sends (frames up to 65,535 bytes) is read whole.
inline constexpr size_t kFullUnitBuffer = 52 + 0xFFFF;
inline constexpr size_t kShortUnitBuffer = 24 + 0xFFFF;

struct DownloadTargets {
    const CUser* user = nullptr;                                       // recorders and camera setups
    std::vector<std::unique_ptr<CControlSocket>>* controls = nullptr;  // one per recorder of the user
    std::vector<std::unique_ptr<CStorage>>* recorders = nullptr;       // the channel recorders
    std::atomic<bool>* savePathSwitch = nullptr;
    IDownloadProgress* progress = nullptr;
};

class CRemoteDownload {
public:
    struct Timing {
        std::chrono::milliseconds settle{1000};    // after the requests, before connecting
        std::chrono::milliseconds unitPause{5};    // after every unit
        std::chrono::milliseconds connect{10000};  // bound of a download connection's connect
        std::chrono::milliseconds join{5000};      // bound of a thread's end after its socket is shut
    };

    explicit CRemoteDownload(DownloadTargets targets, Timing timing);
    explicit CRemoteDownload(DownloadTargets targets) : CRemoteDownload(targets, Timing()) {}
    ~CRemoteDownload();

    // The whole download, the modal progress included; false when nothing
    // was fetched (no save path).
    bool FetchRemoteRecording(std::time_t begin, std::time_t end, uint32_t slotMask);

    const std::vector<uint16_t>& DownloadSlots() const { return slots_; }
    // Units written, per channel recorder (tests, benches).
    uint64_t UnitsWritten() const { return units_.load(); }

private:
    struct Stream;
    struct SlotProgress;
    void RunStream(Stream& s, std::stop_token stop);
    void ReportStep(uint16_t slot, std::time_t when);
    void Post(std::function<void()> f);

    DownloadTargets targets_;
    Timing timing_;
    std::vector<uint16_t> slots_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::atomic<uint64_t> units_{0};
    std::unique_ptr<SlotProgress[]> progress_;
    QObject gui_;  // posted reports run here, on the GUI thread
};

}  // namespace fl
