/*
 * Dials NetworkManager profiles over D-Bus and reports the progress of each link to its caller. A
 * dial finds the profile, puts the user name into its in-memory settings, leaves the password with
 * the secret agent and activates the profile asynchronously. State signals and the answers to
 * pending calls then meet in ApplyState, which passes changes on through Deliver. links_ holds one
 * record per handle, and the agent holds passwords by profile path until the dial is decided. The
 * signal watch must be in place before the activation is sent.
 */
#include "platform/dialer/nm_dialer.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <algorithm>

namespace platform::dialer {

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManagerIface = "org.freedesktop.NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettingsIface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kProfileIface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kAgentManagerPath = "/org/freedesktop/NetworkManager/AgentManager";
constexpr const char* kAgentManagerIface = "org.freedesktop.NetworkManager.AgentManager";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";
constexpr const char* kNoSecrets = "org.freedesktop.NetworkManager.SecretAgent.NoSecrets";
constexpr const char* kPermissionDenied = "org.freedesktop.NetworkManager.SecretAgent.PermissionDenied";

// Active connection states.
constexpr uint kActivating = 1;
constexpr uint kActivated = 2;
// State 3, deactivating, has no constant: ApplyState ignores it, so a link ends only once it is
// fully down, and FindActive passes over it.
constexpr uint kDeactivated = 4;
// Secret request flag: the secrets given last were wrong.
constexpr uint kRequestNew = 0x2;
// Password flags: held by an agent, or asked for at every activation.
constexpr uint kAgentOwned = 0x1;
constexpr uint kNotSaved = 0x2;
// Update2: change the profile in memory only, the file on disk stays.
constexpr uint kUpdateInMemory = 0x2;

void RegisterTypes() {
    // The static initialiser runs once per process. Both the agent's and the dialer's constructors
    // come here, because the type must be known before a settings map is sent, cast or taken by a
    // slot.
    static const bool done = [] {
        qDBusRegisterMetaType<NmSettings>();
        // The agent's slots name the type by its alias.
        qRegisterMetaType<NmSettings>("NmSettings");
        // Qt looks up a slot's parameter types by their written name, so the qualified spelling is
        // registered as well.
        qRegisterMetaType<NmSettings>("platform::dialer::NmSettings");
        return true;
    }();
    (void)done;
}

// A value the service sent as text; anything else (a list, bytes, a
// number) is no text at all, never converted.
QString Text(const QVariant& v) { return v.typeId() == QMetaType::QString ? v.toString() : QString(); }

// Bluetooth passes here, but Profiles lists such a profile only when it also has a gsm or cdma
// section.
bool DialUpType(const QString& type) {
    return type == "gsm" || type == "cdma" || type == "pppoe" || type == "bluetooth";
}

// The characters are overwritten first because clear() by itself only resets the length.
void Wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// Failures of the bus or of the service itself are sorted out first by type; the service's own
// refusals are then told apart by name, and the rest become kErrFailed.
uint32_t ActivationError(const QDBusError& e) {
    const QString name = e.name();
    if (e.type() == QDBusError::ServiceUnknown || e.type() == QDBusError::NoReply ||
        e.type() == QDBusError::Disconnected)
        return kErrService;
    if (name == "org.freedesktop.NetworkManager.UnknownConnection") return kErrNoEntry;
    if (name == "org.freedesktop.NetworkManager.UnknownDevice" ||
        name == "org.freedesktop.NetworkManager.ConnectionNotAvailable")
        return kErrNoDevice;
    return kErrFailed;
}

}  // namespace

// Names the settings section that holds the user name and password. A bluetooth profile with a gsm
// section gives "gsm"; one with neither modem section gives an empty string and is no dial-up
// entry.
QString NmCredentialSetting(const NmSettings& settings) {
    const QString type = Text(settings.value("connection").value("type"));
    if (type == "gsm" || type == "cdma" || type == "pppoe") return type;
    if (type == "bluetooth") {
        if (settings.contains("gsm")) return "gsm";
        if (settings.contains("cdma")) return "cdma";
    }
    return {};
}

uint32_t NmReasonToError(uint32_t reason) {
    // Reasons without a case, such as 5, 7, 8 and 12, become kErrFailed. The result 0 tells
    // ApplyState that the link ended without an error.
    switch (reason) {
    case 0:   // unknown
    case 1:   // none
    case 2:   // disconnected by a user
        return 0;
    case 3: return kErrDisconnected;     // the device went down
    case 4: return kErrService;          // the service stopped
    case 6: return kErrNoAnswer;         // connect time-out
    case 9:                              // no secrets
    case 10: return kErrAuthentication;  // log-in failed
    case 11: return kErrNoEntry;         // the profile was removed
    case 13:                             // the device could not be made
    case 14: return kErrNoDevice;        // the device was removed
    default: return kErrFailed;
    }
}

// ---- the secret agent ----

NmSecretAgent::NmSecretAgent(QDBusConnection bus, QString trusted) : bus_(std::move(bus)), trusted_(std::move(trusted)) {
    RegisterTypes();
}

NmSecretAgent::~NmSecretAgent() {
    for (auto& [path, secret] : held_) Wipe(secret.password);
    // The bus must not keep the path of an object that is going away.
    if (exported_) bus_.unregisterObject(kNmAgentPath);
}

bool NmSecretAgent::Export() {
    // Exports once; after a failure the flag stays false, so the next call tries again.
    if (!exported_) exported_ = bus_.registerObject(kNmAgentPath, this, QDBusConnection::ExportAllSlots);
    return exported_;
}

void NmSecretAgent::Hold(const QString& profilePath, const QString& setting, const std::string& password) {
    // Forgetting first overwrites an older password for the same profile, which a plain assignment
    // would not do.
    Forget(profilePath);
    held_[profilePath] = Secret{setting, password};
}

void NmSecretAgent::Forget(const QString& profilePath) {
    const auto it = held_.find(profilePath);
    if (it == held_.end()) return;
    Wipe(it->second.password);
    held_.erase(it);
}

// Checks that the current call comes from the process that owns the trusted name. A message
// carries the sender's unique name, such as ":1.7", so the trusted name is resolved to its present
// owner on each call.
bool NmSecretAgent::FromTrusted() {
    // A direct call inside the process has no message to compare or to answer.
    if (!calledFromDBus()) return false;
    const QString owner = bus_.interface() ? bus_.interface()->serviceOwner(trusted_).value() : QString();
    // An empty owner means nobody holds the name and must not count as a match.
    if (!owner.isEmpty() && owner == message().service()) return true;
    sendErrorReply(kPermissionDenied, "Only the network service may ask for secrets");
    return false;
}

NmSettings NmSecretAgent::GetSecrets(const NmSettings&, const QDBusObjectPath& path, const QString& setting,
                                     const QStringList&, uint flags) {
    if (!FromTrusted()) return {};
    const auto it = held_.find(path.path());
    // A second request for the same dial means the password held was refused.
    if (it == held_.end() || it->second.setting != setting || (flags & kRequestNew)) {
        // The error reply takes the place of the return value, so the empty map below is not sent
        // as a second answer.
        sendErrorReply(kNoSecrets, "No secrets for this connection");
        return {};
    }
    NmSettings reply;
    // For a gsm profile the reply has the shape gsm, password, value: a map of sections, each a
    // map of keys.
    reply[setting]["password"] = QString::fromStdString(it->second.password);
    return reply;
}

// There is nothing to cancel, since GetSecrets answers before it returns; the check is still made
// so that other callers get an error.
void NmSecretAgent::CancelGetSecrets(const QDBusObjectPath&, const QString&) { FromTrusted(); }

// Nothing is stored: the password lives only as long as its dial.
void NmSecretAgent::SaveSecrets(const NmSettings&, const QDBusObjectPath&) { FromTrusted(); }
void NmSecretAgent::DeleteSecrets(const NmSettings&, const QDBusObjectPath&) { FromTrusted(); }

// ---- the dialer ----

NmDialer::NmDialer() : NmDialer(QDBusConnection::systemBus()) {}

NmDialer::NmDialer(QDBusConnection bus) : bus_(std::move(bus)) { RegisterTypes(); }

NmDialer::~NmDialer() {
    if (watching_)
        bus_.disconnect(kNmService, QString(), kActiveIface, "StateChanged", this,
                        SLOT(OnStateChanged(uint, uint, QDBusMessage)));
    // Blocks so that the service has answered, or the time limit has passed, before the agent
    // object is destroyed with the members.
    if (agentRegistered_) {
        QDBusMessage m = QDBusMessage::createMethodCall(kNmService, kAgentManagerPath, kAgentManagerIface, "Unregister");
        bus_.call(m, QDBus::Block, kCallTimeoutMs);
    }
}

bool NmDialer::Available() {
    // The order matters: interface() can be null without a connection, and it is tested before it
    // is used.
    return bus_.isConnected() && bus_.interface() && bus_.interface()->isServiceRegistered(kNmService).value();
}

// Collects the dial-up profiles with their full settings, at one blocking call for the list and
// one more per profile.
bool NmDialer::Profiles(std::vector<Profile>& out) {
    out.clear();
    // A service that is not running means an empty phone book, not an unreadable one. Dial
    // therefore tests Available() itself before it searches.
    if (!Available()) return true;
    const QDBusMessage list = bus_.call(
        QDBusMessage::createMethodCall(kNmService, kSettingsPath, kSettingsIface, "ListConnections"), QDBus::Block,
        kCallTimeoutMs);
    if (list.type() != QDBusMessage::ReplyMessage || list.arguments().isEmpty()) return false;
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(list.arguments().at(0));
    for (const QDBusObjectPath& p : paths) {
        const QDBusMessage got = bus_.call(
            QDBusMessage::createMethodCall(kNmService, p.path(), kProfileIface, "GetSettings"), QDBus::Block,
            kCallTimeoutMs);
        // A profile removed meanwhile, or one we may not read, is no entry.
        if (got.type() != QDBusMessage::ReplyMessage || got.arguments().isEmpty()) continue;
        Profile profile{p.path(), qdbus_cast<NmSettings>(got.arguments().at(0))};
        const QVariantMap connection = profile.settings.value("connection");
        if (!DialUpType(Text(connection.value("type"))) || NmCredentialSetting(profile.settings).isEmpty())
            continue;
        // Entries are looked up by id, so a profile without one could not be dialled.
        if (Text(connection.value("id")).isEmpty()) continue;
        out.push_back(std::move(profile));
    }
    return true;
}

// Compares the id exactly and takes the first match when profiles share a name. False stands both
// for no match and for a list that could not be read.
bool NmDialer::FindProfile(const std::string& entry, Profile& out) {
    std::vector<Profile> all;
    if (!Profiles(all)) return false;
    const QString id = QString::fromStdString(entry);
    for (Profile& p : all) {
        if (Text(p.settings.value("connection").value("id")) == id) {
            out = std::move(p);
            return true;
        }
    }
    return false;
}

bool NmDialer::ListEntries(std::vector<std::string>& names) {
    names.clear();
    std::vector<Profile> all;
    if (!Profiles(all)) return false;
    for (const Profile& p : all) names.push_back(Text(p.settings.value("connection").value("id")).toStdString());
    return true;
}

bool NmDialer::GetEntryParams(const std::string& entry, DialParams& params) {
    Profile p;
    if (!FindProfile(entry, p)) return false;
    params.entry = entry;
    // The name sits in the section of the credentials, for instance gsm; a missing section or key
    // gives an empty name.
    params.user = Text(p.settings.value(NmCredentialSetting(p.settings)).value("username")).toStdString();
    params.password.clear();
    return true;
}

// The user name goes into the profile (in memory only); the password's flag
// becomes "not saved", so that NetworkManager asks the agents for it at this
// activation instead of using a stored one.
bool NmDialer::ApplyCredentials(Profile& profile, const DialParams& params) {
    const QString setting = NmCredentialSetting(profile.settings);
    // A reference into profile.settings, so the changes below are part of the map that is sent.
    QVariantMap& s = profile.settings[setting];
    bool changed = false;
    const QString user = QString::fromStdString(params.user);
    // An empty user name leaves the one in the profile in force.
    if (!params.user.empty() && Text(s.value("username")) != user) {
        s["username"] = user;
        changed = true;
    }
    // Flags of 0 mean that the service keeps the password itself, and they become 2. Flags that
    // already contain 1 or 2 make it ask an agent and are left alone.
    if (!params.password.empty() && !(s.value("password-flags").toUInt() & (kAgentOwned | kNotSaved))) {
        s["password-flags"] = QVariant::fromValue(uint(kNotSaved));
        changed = true;
    }
    if (!changed) return true;
    QDBusMessage m = QDBusMessage::createMethodCall(kNmService, profile.path, kProfileIface, "Update2");
    // The complete settings go back, not just the changed keys, because Update2 replaces the
    // profile's settings.
    m << QVariant::fromValue(profile.settings) << QVariant::fromValue(uint(kUpdateInMemory)) << QVariantMap();
    const QDBusMessage r = bus_.call(m, QDBus::Block, kCallTimeoutMs);
    return r.type() == QDBusMessage::ReplyMessage;
}

bool NmDialer::RegisterAgent() {
    if (agentRegistered_) return true;
    if (!agent_) agent_ = std::make_unique<NmSecretAgent>(bus_);
    // The object is exported before it is registered, since the service may call it from then on.
    if (!agent_->Export()) return false;
    QDBusMessage m = QDBusMessage::createMethodCall(kNmService, kAgentManagerPath, kAgentManagerIface, "Register");
    m << QString(kNmAgentIdentifier);
    // A refusal leaves the flag false, so the next dial with a password registers again.
    agentRegistered_ = bus_.call(m, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
    return agentRegistered_;
}

DialHandle NmDialer::Dial(const DialParams& params, DialCallback onEvent, uint32_t* error) {
    auto refuse = [error](uint32_t code) -> DialHandle {
        if (error) *error = code;
        return 0;
    };
    // Tested first, because a missing service would otherwise look like an empty phone book and be
    // reported as kErrNoEntry.
    if (!Available()) return refuse(kErrService);
    Profile profile;
    if (!FindProfile(params.entry, profile)) return refuse(kErrNoEntry);
    // This also finds a link that was brought up outside this program.
    if (FindActive(params.entry) != 0) return refuse(kErrAlreadyConnected);
    const QString setting = NmCredentialSetting(profile.settings);
    // Only a dial with a password needs the agent; without one the service uses what the profile
    // has.
    if (!params.password.empty() && !RegisterAgent()) return refuse(kErrSecretAgent);
    if (!ApplyCredentials(profile, params)) return refuse(kErrFailed);
    // The password must be in place before the activation is sent, as the service asks for it
    // while activating. It is held only after the refusals above, so a refused dial leaves none
    // behind.
    if (!params.password.empty()) agent_->Hold(profile.path, setting, params.password);

    WatchAll();
    const DialHandle h = next_++;
    Link& link = links_[h];
    link.entry = params.entry;
    link.profilePath = profile.path;
    link.onEvent = std::move(onEvent);

    // The device and the specific object are NetworkManager's choice.
    QDBusMessage m = QDBusMessage::createMethodCall(kNmService, kManagerPath, kManagerIface, "ActivateConnection");
    m << QVariant::fromValue(QDBusObjectPath(profile.path)) << QVariant::fromValue(QDBusObjectPath("/"))
      << QVariant::fromValue(QDBusObjectPath("/"));
    // The watcher is a child of the dialer, so a pending answer cannot reach a dialer that has
    // been destroyed. Its handler runs from the event loop, which lets the caller have the handle
    // before the first event.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, h](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        const auto it = links_.find(h);
        if (it == links_.end()) return;
        if (reply.isError()) {
            // The activation never started, so no state signal will come to clear the password.
            if (agent_) agent_->Forget(it->second.profilePath);
            if (!it->second.hungUp) Deliver(h, {LinkState::Disconnected, ActivationError(reply.error()), 0});
            return;
        }
        Activated(h, reply.value().path());
    });
    if (error) *error = 0;
    return h;
}

void NmDialer::Activated(DialHandle h, const QString& activePath) {
    Link& link = links_[h];
    link.activePath = activePath;
    if (link.hungUp) {  // cancelled while NetworkManager was answering
        QDBusMessage m = QDBusMessage::createMethodCall(kNmService, kManagerPath, kManagerIface, "DeactivateConnection");
        m << QVariant::fromValue(QDBusObjectPath(activePath));
        // Sent without waiting: the caller has already hung up and expects no event.
        bus_.asyncCall(m);
        return;
    }
    // A change reported before the answer carries the reason the state alone lacks.
    if (const auto early = early_.find(activePath); early != early_.end()) {
        // Copied before the erase, which ends the entry's life, and erased before ApplyState runs
        // the caller's callback.
        const EarlyState e = early->second;
        early_.erase(early);
        ApplyState(h, e.state, e.reason);
        // An early activation goes on to the query below, whose answer is then ignored because the
        // link is no longer dialling.
        if (link.state == LinkState::Disconnected) return;
    }
    // The state it already has (a link can be up before the signal is watched).
    QDBusMessage m = QDBusMessage::createMethodCall(kNmService, activePath, kPropsIface, "Get");
    m << QString(kActiveIface) << QString("State");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, h](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *w;
        const auto it = links_.find(h);
        // A signal or a hang-up may have come before this answer; only a link that is still
        // dialling takes its state from it.
        if (it == links_.end() || it->second.state != LinkState::Dialling) return;
        if (reply.isError()) {
            // Gone before it could be read: the activation ended.
            ApplyState(h, kDeactivated, 0);
            return;
        }
        // State 1, activating, changes nothing in ApplyState; the link then waits for signals.
        ApplyState(h, reply.value().variant().toUInt(), 0);
    });
}

// One match for every active connection, made before the first activation:
// the service's answer and the new connection's first signals then arrive
// in the order it sent them, and no reason is lost in between.
void NmDialer::WatchAll() {
    // The empty object path matches every active connection. If connecting fails, watching_ stays
    // false and the next call tries again.
    if (!watching_)
        watching_ = bus_.connect(kNmService, QString(), kActiveIface, "StateChanged", this,
                                 SLOT(OnStateChanged(uint, uint, QDBusMessage)));
}

void NmDialer::OnStateChanged(uint state, uint reason, const QDBusMessage& message) {
    bool known = false;
    for (auto& [h, link] : links_) {
        if (link.activePath != message.path()) continue;
        if (!link.hungUp) {
            // Returns straight afterwards, because the callback may dial again and add to links_
            // while this loop walks it.
            ApplyState(h, state, reason);
            return;
        }
        // The search goes on past a hung-up link, since FindActive may have given the same path a
        // new handle.
        known = true;
    }
    if (known) return;  // the end of one hung up
    // Maybe ours, its activation's answer still on the way; others' are
    // dropped in bulk so that the record stays small.
    if (early_.size() >= 64) early_.clear();
    // Only the latest state is kept per path: 2 followed by 4 leaves 4 with its reason.
    early_[message.path()] = {state, reason};
}

// Turns a service state into at most one event. The tests on link.state make repeats harmless, so
// a signal and a query reporting the same state do not produce two events.
void NmDialer::ApplyState(DialHandle h, uint state, uint reason) {
    Link& link = links_[h];
    if (state == kActivated && link.state == LinkState::Dialling) {
        if (agent_) agent_->Forget(link.profilePath);
        Deliver(h, {LinkState::Connected, 0, 0});
    } else if (state == kDeactivated && link.state != LinkState::Disconnected) {
        // Forgotten before the event goes out: the callback may redial the same profile, and a
        // later Forget would drop the new password.
        if (agent_) agent_->Forget(link.profilePath);
        const uint32_t error = NmReasonToError(reason);
        // Reason 10 gives error 691 with extended 10; reason 2, ended by a user, gives 0 for both.
        Deliver(h, {LinkState::Disconnected, error, error != 0 ? reason : 0});
    }
}

void NmDialer::Deliver(DialHandle h, DialEvent event) {
    Link& link = links_[h];
    // Set before the callback runs, so that State() called from inside it already gives the new
    // state.
    link.state = event.state;
    // A copy is called because the callback may hang up, which clears link.onEvent while it would
    // still be running.
    const DialCallback cb = link.onEvent;
    if (event.state == LinkState::Disconnected) link.onEvent = nullptr;
    if (cb) cb(h, event);
}

LinkState NmDialer::State(DialHandle link) {
    const auto it = links_.find(link);
    // An ended link keeps its record and answers Disconnected; None is for a handle that has no
    // record.
    return it == links_.end() ? LinkState::None : it->second.state;
}

void NmDialer::HangUp(DialHandle h) {
    const auto it = links_.find(h);
    if (it == links_.end()) return;
    Link& link = it->second;
    // Marked before anything is sent: signals and pending answers that arrive later see the flag
    // and stay silent.
    link.hungUp = true;
    link.onEvent = nullptr;
    link.state = LinkState::Disconnected;
    if (agent_) agent_->Forget(link.profilePath);
    if (link.activePath.isEmpty()) return;  // deactivated once NetworkManager answers
    QDBusMessage m = QDBusMessage::createMethodCall(kNmService, kManagerPath, kManagerIface, "DeactivateConnection");
    m << QVariant::fromValue(QDBusObjectPath(link.activePath));
    // Waits for the service up to the time limit but does not look at the answer; the link counts
    // as ended either way.
    bus_.call(m, QDBus::Block, kCallTimeoutMs);
}

// Looks first among dials that have no active path yet, then asks the service, which also knows
// links from other programs.
DialHandle NmDialer::FindActive(const std::string& entry) {
    // A dial of ours that the service has not answered yet.
    for (const auto& [h, link] : links_)
        if (link.entry == entry && link.activePath.isEmpty() && link.state == LinkState::Dialling && !link.hungUp)
            return h;
    if (!Available()) return 0;
    QDBusMessage m = QDBusMessage::createMethodCall(kNmService, kManagerPath, kPropsIface, "Get");
    m << QString(kManagerIface) << QString("ActiveConnections");
    const QDBusMessage r = bus_.call(m, QDBus::Block, kCallTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return 0;
    // The property arrives as a variant inside the reply, and its list is still in D-Bus form, so
    // it is unwrapped twice before the cast.
    const QDBusArgument arg = qvariant_cast<QDBusVariant>(r.arguments().at(0)).variant().value<QDBusArgument>();
    const auto actives = qdbus_cast<QList<QDBusObjectPath>>(arg);
    const QString id = QString::fromStdString(entry);
    for (const QDBusObjectPath& a : actives) {
        QDBusMessage all = QDBusMessage::createMethodCall(kNmService, a.path(), kPropsIface, "GetAll");
        all << QString(kActiveIface);
        const QDBusMessage props = bus_.call(all, QDBus::Block, kCallTimeoutMs);
        // A connection that ended after the list was read is skipped.
        if (props.type() != QDBusMessage::ReplyMessage || props.arguments().isEmpty()) continue;
        const QVariantMap p = qdbus_cast<QVariantMap>(props.arguments().at(0));
        const uint state = p.value("State").toUInt();
        // The type is checked as well as the name, so that a wired or wireless connection with the
        // same name is not taken for the link.
        if (Text(p.value("Id")) != id || !DialUpType(Text(p.value("Type")))) continue;
        if (state != kActivating && state != kActivated) continue;
        const QString profilePath = qvariant_cast<QDBusObjectPath>(p.value("Connection")).path();
        for (const auto& [h, link] : links_) {
            if (link.state == LinkState::Disconnected || link.hungUp) continue;
            // Ours, also while the answer to its activation is still on its way.
            if (link.activePath == a.path() || (link.activePath.isEmpty() && link.profilePath == profilePath)) return h;
        }
        // A link brought up elsewhere: followed from now on.
        const DialHandle h = next_++;
        // The new record has no callback: its state is kept up to date by signals, but nobody is
        // told of the changes.
        Link& link = links_[h];
        link.entry = entry;
        link.profilePath = profilePath;
        link.activePath = a.path();
        link.state = state == kActivated ? LinkState::Connected : LinkState::Dialling;
        // Needed here too, since there may have been no dial yet to start the watch.
        WatchAll();
        return h;
    }
    return 0;
}

}  // namespace platform::dialer
