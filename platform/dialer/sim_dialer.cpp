/*
 * Plays scripted dial outcomes from a phone book. Dial checks the entry, stores a link under a new
 * handle and starts that link's timer; when it fires, Step looks up the entry's outcome and either
 * brings the link up or passes it to End, which closes it and tells the caller. Events therefore
 * arrive only from the owning thread's Qt event loop. Ended links stay in links_, so State still
 * answers for their handles.
 */
#include "platform/dialer/sim_dialer.h"

#include "platform/ini/ini.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform::dialer {

namespace {

// The whole text must be one number in min..kSimMaxDelayMs: "250" passes, "250ms" fails because
// parsing stops before the end. On failure out keeps its old value.
bool ParseMs(const std::string& text, int min, int& out) {
    int v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || v < min || v > kSimMaxDelayMs) return false;
    out = v;
    return true;
}

bool ParseOutcome(std::string text, SimEntry::Outcome& out) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static const std::pair<const char*, SimEntry::Outcome> kNames[] = {
        {"connect", SimEntry::Connect},     {"busy", SimEntry::Busy}, {"noanswer", SimEntry::NoAnswer},
        {"nocarrier", SimEntry::NoCarrier}, {"auth", SimEntry::AuthFail}, {"drop", SimEntry::Drop},
        {"refuse", SimEntry::Refuse},
    };
    for (const auto& [name, outcome] : kNames) {
        if (text == name) {
            out = outcome;
            return true;
        }
    }
    return false;
}

// The bytes are compared as unsigned, so those from 0x80 up, as in UTF-8 names, pass; as signed
// chars they would be negative and count as control characters.
bool PlainText(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

std::vector<SimEntry> ReadSimPhoneBook(const std::filesystem::path& file, std::vector<std::string>* problems) {
    std::vector<SimEntry> out;
    ini::IniFile ini;
    if (!ini.load(file)) return out;
    auto refuse = [&](const std::string& name, const std::string& why) {
        if (problems) problems->push_back("entry \"" + name + "\" left out: " + why);
    };
    for (const std::string& name : ini.sections()) {
        SimEntry e;
        e.name = name;
        if (name.empty() || name.size() > kSimMaxNameChars || !PlainText(name)) {
            refuse(name.substr(0, 40), "bad name");
            continue;
        }
        // One past the limit, so a value cut to this length still fails the size check: 257 > 256.
        const size_t big = kSimMaxNameChars + 1;
        e.user = ini.get(name, "User", "", big);
        if (e.user.size() > kSimMaxNameChars || !PlainText(e.user)) {
            refuse(name, "bad User");
            continue;
        }
        // A missing key keeps SimEntry's default; only a value that is present and unreadable
        // drops the entry.
        if (const auto v = ini.value(name, "Outcome"); v && !ParseOutcome(*v, e.outcome)) {
            refuse(name, "unknown Outcome \"" + v->substr(0, 40) + "\"");
            continue;
        }
        if (const auto v = ini.value(name, "DelayMs"); v && !ParseMs(*v, 0, e.delayMs)) {
            refuse(name, "DelayMs not in 0.." + std::to_string(kSimMaxDelayMs));
            continue;
        }
        if (const auto v = ini.value(name, "DropAfterMs"); v && !ParseMs(*v, -1, e.dropAfterMs)) {
            refuse(name, "DropAfterMs not in -1.." + std::to_string(kSimMaxDelayMs));
            continue;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// The file is read in the body because problems_ is declared after entries_ and would not yet
// exist in the initializer list.
SimDialer::SimDialer(const std::filesystem::path& file) : SimDialer(std::vector<SimEntry>{}) {
    entries_ = ReadSimPhoneBook(file, &problems_);
}

SimDialer::SimDialer(std::vector<SimEntry> entries) : entries_(std::move(entries)), context_(new QObject) {}

// Defined here, where QObject is a complete type, as context_ needs. Deleting context_ deletes the
// timers too, so no Step runs on a dead dialer.
SimDialer::~SimDialer() = default;

// The pointer stays good because entries_ doesn't change after construction. With duplicate names
// the first wins.
const SimEntry* SimDialer::Find(const std::string& name) const {
    for (const SimEntry& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

bool SimDialer::ListEntries(std::vector<std::string>& names) {
    names.clear();
    for (const SimEntry& e : entries_) names.push_back(e.name);
    return true;
}

bool SimDialer::GetEntryParams(const std::string& entry, DialParams& params) {
    const SimEntry* e = Find(entry);
    if (!e) return false;
    params.entry = e->name;
    params.user = e->user;
    params.password.clear();
    return true;
}

DialHandle SimDialer::Dial(const DialParams& params, DialCallback onEvent, uint32_t* error) {
    uint32_t refusal = 0;
    const SimEntry* e = Find(params.entry);
    if (!e)
        refusal = kErrNoEntry;
    else if (FindActive(params.entry) != 0)
        refusal = kErrAlreadyConnected;
    else if (e->outcome == SimEntry::Refuse)
        refusal = kErrNoDevice;
    // Recorded before the refusal returns, so refused dials are listed too.
    dialled_.push_back(params.entry + " " + params.user);
    if (refusal != 0) {
        if (error) *error = refusal;
        return 0;
    }
    const DialHandle h = next_++;
    Link& link = links_[h];
    link.entry = params.entry;
    link.onEvent = std::move(onEvent);
    link.timer = new QTimer(context_.get());
    link.timer->setSingleShot(true);
    // Captures the handle, not the link, and Step looks it up again. Even a delay of 0 fires from
    // the event loop, after Dial has returned the handle.
    QObject::connect(link.timer, &QTimer::timeout, [this, h] { Step(h); });
    link.timer->start(e->delayMs);
    if (error) *error = 0;
    return h;
}

// One timer serves both stages, and the link's state tells them apart: with delayMs 100 and
// dropAfterMs 500, the link comes up at about 100 ms and drops at about 600.
void SimDialer::Step(DialHandle h) {
    const auto it = links_.find(h);
    if (it == links_.end()) return;
    const SimEntry* e = Find(it->second.entry);
    if (it->second.state == LinkState::Connected) {  // the drop of a link that was up
        End(h, {LinkState::Disconnected, kErrDisconnected, 0});
        return;
    }
    switch (e->outcome) {
    case SimEntry::Connect: {
        it->second.state = LinkState::Connected;
        if (e->dropAfterMs >= 0) it->second.timer->start(e->dropAfterMs);
        // Called through a copy, since the callback may call HangUp, which clears the stored one.
        // State and drop timer are set first so that such a HangUp has the last word.
        const DialCallback cb = it->second.onEvent;
        if (cb) cb(h, {LinkState::Connected, 0, 0});
        return;
    }
    case SimEntry::Busy: End(h, {LinkState::Disconnected, kErrBusy, 0}); return;
    case SimEntry::NoAnswer: End(h, {LinkState::Disconnected, kErrNoAnswer, 0}); return;
    case SimEntry::NoCarrier: End(h, {LinkState::Disconnected, kErrNoCarrier, 0}); return;
    case SimEntry::AuthFail: End(h, {LinkState::Disconnected, kErrAuthentication, 0}); return;
    case SimEntry::Drop:
    case SimEntry::Refuse: End(h, {LinkState::Disconnected, 0, 0}); return;
    }
}

// The link is closed before the callback runs, so the callback can dial the same entry again
// without kErrAlreadyConnected. h must be in links_; otherwise operator[] would add a link with a
// null timer.
void SimDialer::End(DialHandle h, DialEvent event) {
    Link& link = links_[h];
    link.state = LinkState::Disconnected;
    link.timer->stop();
    const DialCallback cb = std::move(link.onEvent);
    link.onEvent = nullptr;
    if (cb) cb(h, event);
}

LinkState SimDialer::State(DialHandle link) {
    const auto it = links_.find(link);
    return it == links_.end() ? LinkState::None : it->second.state;
}

// The caller gets no event for its own hang-up: the timer is stopped and the callback dropped.
// Hanging up an ended link still counts; an unknown handle doesn't.
void SimDialer::HangUp(DialHandle link) {
    const auto it = links_.find(link);
    if (it == links_.end()) return;
    ++hangUps_;
    it->second.state = LinkState::Disconnected;
    it->second.timer->stop();
    it->second.onEvent = nullptr;
}

// Dial relies on this to keep at most one live link per entry. 0 can mean "none" because handles
// start at 1.
DialHandle SimDialer::FindActive(const std::string& entry) {
    for (const auto& [h, link] : links_)
        if (link.entry == entry && (link.state == LinkState::Dialling || link.state == LinkState::Connected))
            return h;
    return 0;
}

}  // namespace platform::dialer
