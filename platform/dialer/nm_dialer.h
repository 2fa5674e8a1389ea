#pragma once
// The NetworkManager back end, over QtDBus on the system bus (the exchange
// in DIALER.md). Its phone book is the connection profiles of types gsm,
// cdma, pppoe and bluetooth, named by their id. A dial activates the
// profile and follows the active connection's State and StateChanged
// signal; a hang-up deactivates it. The password reaches NetworkManager
// only through this process's secret agent, registered with NetworkManager's
// AgentManager, and only when NetworkManager itself asks for it; it is never
// written into the profile. Without NetworkManager on the bus the phone book
// is empty and a dial is refused at once.

#include "platform/dialer/dialer.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <string>

namespace platform::dialer {

// NetworkManager's settings: setting name -> property -> value.
using NmSettings = QMap<QString, QVariantMap>;

inline constexpr const char* kNmService = "org.freedesktop.NetworkManager";
inline constexpr const char* kNmAgentPath = "/org/freedesktop/NetworkManager/SecretAgent";
inline constexpr const char* kNmAgentIdentifier = "kestra.farlook.dialer";

// The setting of a profile that holds its user name and password ("gsm",
// "cdma", "pppoe"; a Bluetooth dial-up profile's gsm or cdma setting);
// "" when the profile is not a dial-up one.
QString NmCredentialSetting(const NmSettings& settings);
// The active connection's reason for leaving, as an error code (0: none).
uint32_t NmReasonToError(uint32_t reason);

// The secret agent: answers NetworkManager's requests for the password of a
// profile being dialled. Only the bus name that owns NetworkManager's name
// is answered; a password is held only while its dial runs.
class NmSecretAgent : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.SecretAgent")
public:
    // trusted: the well-known name whose owner may ask (NetworkManager's).
    NmSecretAgent(QDBusConnection bus, QString trusted = kNmService);
    ~NmSecretAgent() override;
    // Exports the agent on the bus; false when the path is taken.
    bool Export();
    // The password for the profile's setting, until Forget.
    void Hold(const QString& profilePath, const QString& setting, const std::string& password);
    void Forget(const QString& profilePath);

public Q_SLOTS:
    NmSettings GetSecrets(const NmSettings& connection, const QDBusObjectPath& path, const QString& setting,
                          const QStringList& hints, uint flags);
    void CancelGetSecrets(const QDBusObjectPath& path, const QString& setting);
    void SaveSecrets(const NmSettings& connection, const QDBusObjectPath& path);
    void DeleteSecrets(const NmSettings& connection, const QDBusObjectPath& path);

private:
    bool FromTrusted();
    struct Secret {
        QString setting;
        std::string password;
    };
    QDBusConnection bus_;
    QString trusted_;
    std::map<QString, Secret> held_;
    bool exported_ = false;
};

class NmDialer : public QObject, public IDialer {
    Q_OBJECT
public:
    // The system bus, or a given one (tests: a private bus).
    NmDialer();
    explicit NmDialer(QDBusConnection bus);
    ~NmDialer() override;

    bool ListEntries(std::vector<std::string>& names) override;
    bool GetEntryParams(const std::string& entry, DialParams& params) override;
    DialHandle Dial(const DialParams& params, DialCallback onEvent, uint32_t* error) override;
    LinkState State(DialHandle link) override;
    void HangUp(DialHandle link) override;
    DialHandle FindActive(const std::string& entry) override;

    // Bound of each call made while the caller waits.
    static constexpr int kCallTimeoutMs = 5000;

private Q_SLOTS:
    void OnStateChanged(uint state, uint reason, const QDBusMessage& message);

private:
    struct Profile {
        QString path;
        NmSettings settings;
    };
    struct Link {
        std::string entry;
        QString profilePath;
        QString activePath;  // empty until NetworkManager answers
        LinkState state = LinkState::Dialling;
        bool hungUp = false;
        DialCallback onEvent;
    };
    bool Available();
    bool Profiles(std::vector<Profile>& out);
    bool FindProfile(const std::string& entry, Profile& out);
    bool ApplyCredentials(Profile& profile, const DialParams& params);
    bool RegisterAgent();
    void Activated(DialHandle h, const QString& activePath);
    void WatchAll();
    void Deliver(DialHandle h, DialEvent event);
    void ApplyState(DialHandle h, uint state, uint reason);

    QDBusConnection bus_;
    std::unique_ptr<NmSecretAgent> agent_;
    bool agentRegistered_ = false;
    bool watching_ = false;
    std::map<DialHandle, Link> links_;
    // The last state change of active connections not yet known as ours:
    // the service may report one before its answer to our activation comes.
    struct EarlyState {
        uint state = 0;
        uint reason = 0;
    };
    std::map<QString, EarlyState> early_;
    DialHandle next_ = 1;
};

}  // namespace platform::dialer

Q_DECLARE_METATYPE(platform::dialer::NmSettings)
