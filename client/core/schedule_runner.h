#pragma once
// CScheduleRunner: the scheduled-recording executor. LoadSchedules reads
// the tasks and runs at once; RunDueSchedules (the control panel's clock
// thread posts second 0 of each minute to the GUI thread, which calls it)
// plans the day when needed and puts the current minute's slot masks into
// effect, edge-triggered: a slot starts in the first run of the first
// minute it is wanted and stops in the first run of the first minute it is
// no longer wanted.
//
// For the logged-in user a slot records through its camera setup's
// schedule flag (the live-video receiver records while it is set) and the
// panel shows its channel button with the record pictures. For any other
// user the runner adds a background display slot behind the 16 live ones
// with a channel recorder of its own under "<save path>/USER/<name>/", and
// opens that user's recorder connections itself (they stay open).
//
// What is running is compared with what is wanted on every run, also
// across midnight: a new day's table stops what it no longer wants and
// keeps what it still wants running. Each recorder's requested cameras are
// rebuilt from every slot that needs them, and a recorder already
// connected is asked for the new set at once. The background connections
// get the interval requests that pace a recorder's live video, as the
// panel's probe timer gives the logged-in user's.
//
// GUI thread only: sockets, the client's arrays and the panel are touched
// here and nowhere else.

#include "client/core/display_slot.h"
#include "client/core/schedule_tasks.h"
#include "client/core/startup_rules.h"
#include "client/core/user_store.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CStorage;

namespace fl {

class CControlSocket;

// What the control panel shows of the logged-in user's scheduled slots.
class IScheduleSlotView {
public:
    virtual ~IScheduleSlotView() = default;
    // Channel button `slot` with the record pictures (on) or its normal ones.
    virtual void ShowScheduledRecording(int slot, bool on) = 0;
    virtual bool RecordAll() const = 0;
};

// The application's data the runner works on.
struct ScheduleTargets {
    CUserStore* users = nullptr;
    std::vector<DisplaySlot>* displaySlots = nullptr;
    std::vector<std::unique_ptr<CStorage>>* recorders = nullptr;       // same index as displaySlots
    std::vector<std::unique_ptr<CControlSocket>>* controls = nullptr;  // the logged-in user's, by recorder
    PortRange* portRange = nullptr;
    // The logged-in user's recorder j connected again from the local port.
    std::function<void(size_t recorder, uint16_t localPort)> connectRecorder;
    IScheduleSlotView* view = nullptr;  // null: no panel
};

class CScheduleRunner {
public:
    // The interval requests of the background connections (as the panel's probe timer).
    static constexpr int kProbeIntervalMs = 100;

    explicit CScheduleRunner(ScheduleTargets targets = {});
    ~CScheduleRunner();
    CScheduleRunner(const CScheduleRunner&) = delete;
    CScheduleRunner& operator=(const CScheduleRunner&) = delete;

    void SetTargets(const ScheduleTargets& targets) { targets_ = targets; }

    void LoadSchedules();
    void ClearScheduleTasks() { tasks_.Clear(); }
    void MarkSchedulesChanged() { changed_ = true; }
    void RunDueSchedules();

    // ---- state (tests) ----
    const CScheduleTaskList& Tasks() const { return tasks_; }
    const ScheduleMinuteTable& Table() const { return *table_; }
    // The slots in effect for a user (0 when none).
    uint32_t Applied(const std::string& user) const;
    // The background connections opened for a user, by recorder.
    const std::vector<std::unique_ptr<CControlSocket>>* BackgroundControls(const std::string& user) const;

private:
    CUser* FindUser(const std::string& name, bool& current);
    void Apply(const std::string& name, uint32_t wanted);
    void StartSlots(CUser& user, bool current, uint32_t which);
    void StopSlots(CUser& user, bool current, uint32_t which);
    void RequestCameras(CUser& user, bool current, bool connect);
    uint32_t BackgroundMask(const CUser& user, size_t recorder) const;
    CControlSocket* Control(const CUser& user, bool current, size_t recorder);
    void UpdateProber();
    void SendBackgroundProbes();

    ScheduleTargets targets_;
    CScheduleTaskList tasks_;
    std::unique_ptr<ScheduleMinuteTable> table_;
    std::vector<std::string> plannedUsers_;
    std::map<std::string, uint32_t> applied_;
    int year_ = 0, month_ = 0, day_ = 0;
    bool changed_ = true;
    std::map<std::string, std::vector<std::unique_ptr<CControlSocket>>> background_;
    struct Prober;
    std::unique_ptr<Prober> prober_;
};

}  // namespace fl
