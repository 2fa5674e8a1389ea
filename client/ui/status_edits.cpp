/*
 * Keeps a user's unsent changes to recorders' alarm or relay lists apart from the lists the
 * recorders reported. ShowRecorder picks the recorder whose rows are read and edited; Toggle and
 * SetDuration store edits by recorder index and entry id, and the getters let an edit win over the
 * reported value. Commit merges the edits into each socket's lists, sends them and clears the
 * edits, while Discard only clears them. Sensor lists are read-only here.
 */
#include "client/ui/status_edits.h"

#include "client/core/control_socket.h"

#include <algorithm>

namespace fl {

namespace {

constexpr const char* kImageOn = "0";   // green tick
constexpr const char* kImageOff = "1";  // red barred circle

}  // namespace

StatusEdits::StatusEdits(StatusKind kind, std::vector<std::unique_ptr<CControlSocket>>* controls)
    : kind_(kind), controls_(controls) {}

// Null for a missing vector, an index past its end or an empty slot, so callers may loop to a
// count larger than the vector.
CControlSocket* StatusEdits::Control(size_t index) const {
    if (!controls_ || index >= controls_->size()) return nullptr;
    return (*controls_)[index].get();
}

// The result points into the socket's own vectors, so it shows later changes to them and must not
// outlive the socket.
StatusEdits::Lists StatusEdits::ListsOf(const CControlSocket& c) const {
    switch (kind_) {
        case StatusKind::Alarms: return {&c.alarmIds, &c.alarmStates, &c.alarmNames};
        case StatusKind::Relays: return {&c.relayIds, &c.relayStates, &c.relayNames};
        case StatusKind::Sensors: break;
    }
    return {&c.sensorIds, &c.sensorStates, &c.sensorNames};
}

void StatusEdits::RequestLists(size_t count) {
    for (size_t j = 0; j < count; ++j) {
        CControlSocket* c = Control(j);
        if (!c) continue;
        switch (kind_) {
            case StatusKind::Alarms: c->RequestAlarmList(); break;
            case StatusKind::Relays: c->RequestRelayList(); break;
            case StatusKind::Sensors: c->RequestSensorList(); break;
        }
    }
}

void StatusEdits::ShowRecorder(int index) {
    const CControlSocket* c = index >= 0 ? Control(size_t(index)) : nullptr;
    shown_ = c ? index : -1;
    // The row count is fixed here; entries a later reply adds stay out of reach until the recorder
    // is shown again.
    rows_ = c ? int(ListsOf(*c).names->size()) : 0;
}

// The entry of a row in the shown recorder's current list: a reply that
// came since the click may have made the list shorter.
bool StatusEdits::EntryAt(int row, uint16_t* id) const {
    // True also guarantees that Control(shown_) is not null and that names and ids reach this row,
    // which the callers rely on. With 8 rows shown and a list since cut to 5, row 6 gives false
    // and leaves *id alone.
    const CControlSocket* c = shown_ >= 0 ? Control(size_t(shown_)) : nullptr;
    if (!c || row < 0 || row >= rows_) return false;
    const Lists l = ListsOf(*c);
    const size_t r = size_t(row);
    if (r >= l.names->size() || r >= l.ids->size()) return false;
    *id = (*l.ids)[r];
    return true;
}

uint16_t StatusEdits::StateOf(int row) const {
    uint16_t id = 0;
    if (!EntryAt(row, &id)) return 0;
    // Looked up by id rather than row, so an edit stays with its entry when a new reply reorders
    // the list.
    auto mine = states_.find(size_t(shown_));
    if (mine != states_.end()) {
        auto it = mine->second.find(id);
        if (it != mine->second.end()) return it->second;
    }
    const Lists l = ListsOf(*Control(size_t(shown_)));
    return size_t(row) < l.states->size() ? (*l.states)[size_t(row)] : 0;
}

uint16_t StatusEdits::DurationOf(int row) const {
    uint16_t id = 0;
    if (!EntryAt(row, &id)) return 0;
    auto mine = durations_.find(size_t(shown_));
    if (mine != durations_.end()) {
        auto it = mine->second.find(id);
        if (it != mine->second.end()) return it->second;
    }
    const std::vector<uint16_t>& pulse = Control(size_t(shown_))->relayPulse;
    return size_t(row) < pulse.size() ? pulse[size_t(row)] : 0;
}

std::string StatusEdits::CellText(int row, int columnId) const {
    uint16_t id = 0;
    if (!EntryAt(row, &id)) return {};
    switch (columnId) {
        case kStatusNameColumn: return (*ListsOf(*Control(size_t(shown_))).names)[size_t(row)];
        // The text selects a picture and runs opposite to the state: nonzero gives "0", zero gives
        // "1".
        case kStatusStateColumn: return StateOf(row) != 0 ? kImageOn : kImageOff;
        case kStatusDurationColumn:
            if (kind_ == StatusKind::Relays) return std::to_string(DurationOf(row));
            break;
        default: break;
    }
    return {};
}

bool StatusEdits::Toggle(int row) {
    uint16_t id = 0;
    if (kind_ == StatusKind::Sensors || !EntryAt(row, &id)) return false;
    const uint16_t now = StateOf(row) != 0 ? 0 : 1;
    // Back to what the recorder reported: no change left to send.
    const Lists l = ListsOf(*Control(size_t(shown_)));
    // For a reported 1, the first toggle stores 0 and the second finds 1 reported and erases the
    // edit. A row without a reported state never matches, so its edit stays stored.
    const bool reported = size_t(row) < l.states->size() && ((*l.states)[size_t(row)] != 0) == (now != 0);
    auto& mine = states_[size_t(shown_)];
    if (reported)
        mine.erase(id);
    else
        mine[id] = now;
    return true;
}

// Accepts decimal digits with spaces or tabs around them: " 45 " gives 45, while an empty text, "4
// 5", "-1" and "65536" fail and leave *seconds unchanged.
bool StatusEdits::ParseDuration(const std::string& text, uint16_t* seconds) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = text.find_last_not_of(" \t");
    uint32_t value = 0;
    for (size_t i = first; i <= last; ++i) {
        const char ch = text[i];
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + uint32_t(ch - '0');
        if (value > 0xFFFF) return false;  // never wrapped into 16 bits
    }
    *seconds = uint16_t(value);
    return true;
}

StatusEdits::Edit StatusEdits::SetDuration(int row, int columnId, const std::string& text) {
    uint16_t id = 0;
    if (kind_ != StatusKind::Relays || columnId != kStatusDurationColumn || !EntryAt(row, &id)) return Edit::NotEditable;
    uint16_t seconds = 0;
    if (!ParseDuration(text, &seconds)) return Edit::Refused;
    // Stored even when equal to the reported duration, so it still counts as a change, unlike a
    // state toggled back.
    durations_[size_t(shown_)][id] = seconds;
    return Edit::Accepted;
}

int StatusEdits::Commit(size_t count) {
    int sent = 0;
    if (kind_ == StatusKind::Sensors) return 0;
    for (size_t j = 0; j < count; ++j) {
        CControlSocket* c = Control(j);
        if (!c) continue;
        const Lists l = ListsOf(*c);
        if (l.ids->empty()) continue;  // no reply yet: nothing to send back
        auto& states = kind_ == StatusKind::Alarms ? c->alarmStates : c->relayStates;
        // Gives each id a state, 0 where none was reported, so the index found by id below is in
        // range.
        states.resize(l.ids->size(), 0);
        // An edit whose id has left the list matches nothing and is not sent.
        for (const auto& [id, value] : states_[j])
            for (size_t i = 0; i < l.ids->size(); ++i)
                if ((*l.ids)[i] == id) states[i] = value;
        if (kind_ == StatusKind::Alarms) {
            c->SendAlarmEnables();
        } else {
            // Grows the durations to cover the ids but never cuts a longer list.
            c->relayPulse.resize(std::max(c->relayPulse.size(), l.ids->size()), 0);
            for (const auto& [id, value] : durations_[j])
                for (size_t i = 0; i < l.ids->size(); ++i)
                    if ((*l.ids)[i] == id) c->relayPulse[i] = value;
            c->SendRelaySettings();
        }
        // Counts recorders sent to, including those without edits, since the send does not depend
        // on having any.
        ++sent;
    }
    // Clears edits for skipped recorders as well as sent ones.
    Discard();
    return sent;
}

void StatusEdits::Discard() {
    states_.clear();
    durations_.clear();
}

bool StatusEdits::HasChanges() const {
    // An inner map can be left empty by a toggle back, so its presence alone is no change.
    for (const auto& [j, m] : states_)
        if (!m.empty()) return true;
    for (const auto& [j, m] : durations_)
        if (!m.empty()) return true;
    return false;
}

}  // namespace fl
