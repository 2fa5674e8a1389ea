/*
 * Turns the day's minute table into running recordings: a run compares the slots each user wants
 * in the current minute with those noted in applied_ and acts on the difference. RunDueSchedules
 * replans the table when needed, then Apply starts slots, stops slots and renews the camera
 * requests, in that order. The logged-in user's slots are flags in the camera setups; another
 * user's are entries added at one index to the shared display-slot and recorder vectors.
 * background_ keeps the sockets opened for those other users, and a timer probes them while one
 * still asks for cameras.
 */
#include "client/core/schedule_runner.h"

#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/control_socket.h"
#include "client/core/password_seal.h"
#include "client/core/users_file.h"
#include "platform/clock/clock.h"
#include "shared/storage/storage.h"

#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace fl {

namespace {

// The cameras of recorder `recorder` that the user's scheduled slots need.
uint32_t ScheduledCameras(const CUser& user, size_t recorder) {
    // One bit per camera number: scheduled slots on cameras 0 and 3 of this recorder give 0x9. Two
    // slots on the same camera share a bit, so the mask counts cameras, not slots.
    uint32_t mask = 0;
    for (const CCameraSetup& c : user.cameras)
        if (c.schedule && c.recorderIndex == recorder && c.camera != kNoIndex) mask |= 1u << (c.camera % 32);
    return mask;
}

// A negative slot turns into a huge size_t and fails the first test. The recorder index is checked
// against the user's list here, which lets StartSlots index user.recorders without a test of its
// own.
bool Assigned(const CUser& user, int slot) {
    if (size_t(slot) >= user.cameras.size()) return false;
    const CCameraSetup& c = user.cameras[size_t(slot)];
    return c.recorderIndex != kNoIndex && c.camera != kNoIndex && c.recorderIndex < user.recorders.size();
}

// A socket still connecting counts as usable, so RequestCameras leaves it to finish instead of
// opening a second one over it.
bool Usable(const CControlSocket* c) { return c && c->IsOpen() && (c->connected || c->IsConnecting()); }

}  // namespace

// The recorder's live sender runs one pass per interval request: the
// background connections are probed like the panel probes the logged-in
// user's.
struct CScheduleRunner::Prober {
    QTimer timer;
};

CScheduleRunner::CScheduleRunner(ScheduleTargets targets)
    : targets_(std::move(targets)), table_(std::make_unique<ScheduleMinuteTable>()), prober_(new Prober) {
    for (auto& row : *table_) row.fill(0);
    prober_->timer.setInterval(kProbeIntervalMs);
    // The lambda holds this, so the connection must not outlive the runner; it ends with the
    // timer, which prober_ owns.
    QObject::connect(&prober_->timer, &QTimer::timeout, [this] { SendBackgroundProbes(); });
}

CScheduleRunner::~CScheduleRunner() {
    // The timer stops before the sockets go, because its handler walks background_.
    prober_->timer.stop();
    background_.clear();
}

uint32_t CScheduleRunner::Applied(const std::string& user) const {
    const auto it = applied_.find(user);
    return it == applied_.end() ? 0 : it->second;
}

const std::vector<std::unique_ptr<CControlSocket>>* CScheduleRunner::BackgroundControls(
    const std::string& user) const {
    const auto it = background_.find(user);
    return it == background_.end() ? nullptr : &it->second;
}

void CScheduleRunner::LoadSchedules() {
    LoadScheduleTasks(tasks_);
    // Without the mark, a reload on the same day with the same users would run from the table
    // planned for the old tasks.
    MarkSchedulesChanged();
    RunDueSchedules();
}

void CScheduleRunner::RunDueSchedules() {
    const platform::SystemTime now = platform::clock().localNow();
    const std::vector<std::string> users = ReadScheduleUsers();
    // A new calendar day or a different user list forces a new plan. The list matters because a
    // user's place in it is the table row: with A and B planned and only B listed now, row 0 would
    // still hold A's minutes.
    if (now.year != year_ || now.month != month_ || now.day != day_ || users != plannedUsers_)
        changed_ = true;
    if (changed_) {
        PlanScheduleDay(tasks_, users, now.year, now.month, now.day, now.dayOfWeek, *table_);
        plannedUsers_ = users;
        year_ = now.year;
        month_ = now.month;
        day_ = now.day;
        changed_ = false;
    }
    // Minute of the local day, the column of the table: 13:05 gives 785.
    const size_t minute = size_t(now.hour) * 60 + now.minute;
    // What each user wants now; users that run something but are no longer
    // listed want nothing.
    std::map<std::string, uint32_t> wanted;
    // The row limit and the name rule match the planner and the loader. A name listed twice is
    // merged by the OR; the planner fills only the row of its first place.
    for (size_t u = 0; u < users.size() && u < size_t(kScheduleUserRows); ++u)
        if (ScheduleUserNameAllowed(users[u]) && minute < size_t(kScheduleMinutes))
            wanted[users[u]] |= (*table_)[u][minute];
    // emplace leaves a name that is already there alone, so only users missing from the list get
    // 0, which stops their slots. The loop below walks wanted and not applied_, since Apply adds
    // to and erases from applied_.
    for (const auto& [name, mask] : applied_) wanted.emplace(name, 0u);
    for (const auto& [name, mask] : wanted) Apply(name, mask);
}

CUser* CScheduleRunner::FindUser(const std::string& name, bool& current) {
    current = false;
    if (!targets_.users) return nullptr;
    // The logged-in user is looked up first, so that changes reach currentUser and not an entry of
    // the same name in allUsers.
    if (targets_.users->currentUser.name == name) {
        current = true;
        return &targets_.users->currentUser;
    }
    for (CUser& u : targets_.users->allUsers)
        if (u.name == name) return &u;
    return nullptr;
}

void CScheduleRunner::Apply(const std::string& name, uint32_t wanted) {
    const uint32_t applied = Applied(name);
    // The bits that differ split into edges: applied 0011 and wanted 0110 give change 0101, so
    // start is 0100 and stop is 0001, while the slot in both masks is left running.
    const uint32_t change = wanted ^ applied;
    if (change == 0) return;
    bool current = false;
    CUser* user = FindUser(name, current);
    if (!user) return;  // not a user of this client: passed over
    const uint32_t start = wanted & change, stop = applied & change;
    if (start) StartSlots(*user, current, start);
    if (stop) StopSlots(*user, current, stop);
    // Must follow the starts and stops, because the camera masks are built from the flags and
    // display slots they leave behind.
    RequestCameras(*user, current, start != 0);
    if (start) WriteHistoryLog("%s's schedule is starting.", name.c_str());
    if (stop) WriteHistoryLog("%s's schedule has been carried out.", name.c_str());
    if (wanted)
        applied_[name] = wanted;
    else
        applied_.erase(name);
}

void CScheduleRunner::StartSlots(CUser& user, bool current, uint32_t which) {
    std::string root;
    for (int i = 0; i < kSlotCount; ++i) {
        if (!(which & (1u << i)) || !Assigned(user, i)) continue;
        CCameraSetup& setup = user.cameras[size_t(i)];
        if (current) {
            setup.schedule = 1;
            if (targets_.view) targets_.view->ShowScheduledRecording(i, true);
            continue;
        }
        if (!targets_.displaySlots || !targets_.recorders) continue;
        auto& displays = *targets_.displaySlots;
        auto& recorders = *targets_.recorders;
        // A user's slot is known by name and row among the entries behind the live ones. One that
        // is already there is kept, so a row never gets two recorders.
        bool running = false;
        for (size_t j = kSlotCount; j < displays.size(); ++j)
            if (displays[j].user == user.name && displays[j].row == i) running = true;
        if (running) continue;
        // Looked up once per call, and only when a background slot is really to be made. The
        // folder is the same for all of the user's slots, so an empty one ends the whole call.
        if (root.empty()) root = UserFolderPath(GetCurrentSavePath(), user.name);
        if (root.empty()) {
            WriteHistoryLog("No save path for %s: the schedule does not record", user.name.c_str());
            return;
        }
        DisplaySlot slot;
        slot.senderAddress = ResolveSlotAddress(user.recorders[setup.recorderIndex].address);
        slot.camera = setup.camera;
        // The row keeps the slot number of the user's own setup; StopSlots and BackgroundMask find
        // the entry and its setup through it.
        slot.row = uint16_t(i);
        slot.user = user.name;
        slot.lastFrame = kSlotStartTime;
        auto recorder = std::make_unique<CStorage>();
        recorder->Init(i + 1, platform::clock().nowTimeT(), root, true);
        // The receiver pairs a slot with the recorder of the same index.
        recorders.resize(std::max(recorders.size(), displays.size()));
        // Both vectors grow together: with 16 display slots and no recorders yet, the recorders
        // are first filled to 16 with null and both new entries land at index 16.
        displays.push_back(std::move(slot));
        recorders.push_back(std::move(recorder));
    }
}

void CScheduleRunner::StopSlots(CUser& user, bool current, uint32_t which) {
    for (int i = 0; i < kSlotCount; ++i) {
        if (!(which & (1u << i))) continue;
        if (current) {
            // Only a slot that was started shows the record pictures.
            if (size_t(i) >= user.cameras.size() || !user.cameras[size_t(i)].schedule) continue;
            user.cameras[size_t(i)].schedule = 0;
            // While everything is being recorded the button keeps its record pictures, although
            // the schedule flag is cleared.
            if (targets_.view && !targets_.view->RecordAll()) targets_.view->ShowScheduledRecording(i, false);
            continue;
        }
        if (!targets_.displaySlots || !targets_.recorders) continue;
        auto& displays = *targets_.displaySlots;
        auto& recorders = *targets_.recorders;
        for (size_t j = kSlotCount; j < displays.size(); ++j) {
            if (displays[j].user != user.name || displays[j].row != i) continue;
            // The recorder is closed and taken out at the same index as its display slot, so the
            // entries behind both move down by one and stay paired.
            if (j < recorders.size()) {
                if (recorders[j]) recorders[j]->Close();
                recorders.erase(recorders.begin() + std::ptrdiff_t(j));
            }
            displays.erase(displays.begin() + std::ptrdiff_t(j));
            break;
        }
    }
}

// Rebuilt from the slots now present, not kept as a running mask: when two slots use one camera,
// stopping the first leaves the bit set by the second.
uint32_t CScheduleRunner::BackgroundMask(const CUser& user, size_t recorder) const {
    uint32_t mask = 0;
    if (!targets_.displaySlots) return 0;
    const auto& displays = *targets_.displaySlots;
    for (size_t j = kSlotCount; j < displays.size(); ++j) {
        const DisplaySlot& d = displays[j];
        if (d.user != user.name || d.row >= user.cameras.size()) continue;
        if (user.cameras[d.row].recorderIndex == recorder) mask |= 1u << (d.camera % 32);
    }
    return mask;
}

CControlSocket* CScheduleRunner::Control(const CUser& user, bool current, size_t recorder) {
    if (current) {
        if (!targets_.controls || recorder >= targets_.controls->size()) return nullptr;
        return (*targets_.controls)[recorder].get();
    }
    // Makes the user's list when there is none and grows it to one entry per recorder, null until
    // connected. RequestCameras relies on this when it stores a new socket at index j.
    auto& list = background_[user.name];
    if (list.size() < user.recorders.size()) list.resize(user.recorders.size());
    return recorder < list.size() ? list[recorder].get() : nullptr;
}

// Every recorder of the user asked for the cameras its running slots need;
// at a start edge the recorders not connected are connected and logged in
// (the camera request follows their log-in).
void CScheduleRunner::RequestCameras(CUser& user, bool current, bool connect) {
    uint16_t base = 0;
    bool seeded = false;
    std::vector<CServerManager> opened;  // another user's recorders with their passwords opened
    for (size_t j = 0; j < user.recorders.size(); ++j) {
        const CServerManager& r = user.recorders[j];
        // For the logged-in user the schedule only adds to the recorder entry's own cameraMask, so
        // a stop does not take away cameras set there.
        const uint32_t mask = current ? (r.cameraMask | ScheduledCameras(user, j)) : BackgroundMask(user, j);
        CControlSocket* c = Control(user, current, j);
        if (Usable(c)) {
            c->requestedCameraMask = mask;
            if (c->connected) c->RequestLiveVideo();
            continue;
        }
        // A stop opens no connection, and neither does a recorder that none of the slots needs.
        if (!connect || mask == 0) continue;
        // The base is drawn once per call, at the first recorder to be connected, so that the
        // ports of all recorders follow from the same base.
        if (!seeded && targets_.portRange) {
            std::srand(unsigned(platform::clock().nowTimeT()));
            base = BaseLocalPort(*targets_.portRange, unsigned(std::rand()));
            seeded = true;
        }
        const uint16_t port =
            targets_.portRange ? RecorderLocalPort(*targets_.portRange, base, unsigned(j)) : 0;
        if (current) {
            if (!targets_.connectRecorder) continue;
            targets_.connectRecorder(j, port);
            // The socket is fetched again, since c was read before the callback connected the
            // recorder.
            if (CControlSocket* made = Control(user, current, j)) made->requestedCameraMask = mask;
            continue;
        }
        // Opened at most once per call and in a copy, so user.recorders keeps its passwords in the
        // stored form.
        if (opened.empty()) {
            opened = user.recorders;
            CUser copy;
            copy.recorders = opened;
            PasswordSealer sealer(targets_.users ? targets_.users->keyFile() : std::string());
            StoredPasswordForms forms(sealer);
            forms.OpenRecorderPasswords(copy);
            opened = std::move(copy.recorders);
        }
        auto socket = std::make_unique<CControlSocket>();
        socket->requestedCameraMask = mask;
        socket->recorderName = r.name;
        if (socket->Create(port) != 0)
            WriteHistoryLog("Control socket on local port %u cannot be made", unsigned(port));
        if (socket->Connect(r.address, r.port)) socket->SendLogin(opened[j].user, opened[j].password);
        WriteHistoryLog("Connect to %s for %s's schedule", r.address.c_str(), user.name.c_str());
        // Takes the place of any unusable socket left from an earlier start.
        background_[user.name][j] = std::move(socket);
    }
    UpdateProber();
}

void CScheduleRunner::UpdateProber() {
    bool any = false;
    for (const auto& [name, list] : background_)
        for (const auto& c : list)
            if (c && c->requestedCameraMask) any = true;
    // Starting a QTimer that is running restarts its interval, so an active one is left alone.
    if (any && !prober_->timer.isActive()) prober_->timer.start();
    if (!any) prober_->timer.stop();
}

// A connection with an empty camera mask stays open but is not probed.
void CScheduleRunner::SendBackgroundProbes() {
    for (auto& [name, list] : background_)
        for (auto& c : list)
            if (c && c->connected && c->IsOpen() && c->requestedCameraMask) c->SendProbe(0);
}

}  // namespace fl
