// The NetworkManager back end against the stock NetworkManager mock on a
// private bus this test starts (nothing reaches the machine's own bus):
// the phone book, a dial that reaches "activated" through the signal, a
// refused log-in, the hang-up, and the secret agent answering only the
// network service, only while its dial runs.

#include "platform/dialer/nm_dialer.h"
#include "platform/dialer/tests/dialer_test_support.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <array>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QProcess>

#include <algorithm>
#include <fstream>

namespace platform::dialer {
namespace {

using dialertest::App;
using dialertest::PumpUntil;

// A bus of the test's own: dbus-daemon on a socket in a private folder, and
// optionally the network service's mock on it.
class PrivateBus {
public:
    explicit PrivateBus(bool withService) : dir_("nmbus", test::kSocketFolderMaxLength) {
        App();
        address_ = "unix:path=" + (dir_ / "bus").string();
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>"
            << address_
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.start("dbus-daemon", {"--nofork", "--config-file=" + QString::fromStdString((dir_ / "bus.conf").string())});
        EXPECT_TRUE(daemon_.waitForStarted(30000)) << "dbus-daemon (package dbus) is needed";
        EXPECT_TRUE(PumpUntil([&] {
            Connect("probe");
            const bool up = QDBusConnection(QString("probe")).isConnected();
            QDBusConnection::disconnectFromBus("probe");
            return up;
        }));
        if (!withService) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString(address_));
        mock_.setProcessEnvironment(env);
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock_.setStandardOutputFile(QProcess::nullDevice());
        // The Debian package's module, whatever python3 comes first on PATH.
        mock_.start("/usr/bin/python3", {"-m", "dbusmock", "--template", NM_TEMPLATE});
        EXPECT_TRUE(mock_.waitForStarted(30000));
        QDBusConnection test = Connect("test");
        EXPECT_TRUE(PumpUntil([&] { return test.interface()->isServiceRegistered(kNmService).value(); }))
            << "python3-dbusmock is needed";
    }
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        for (QProcess* p : {&mock_, &daemon_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }
    QDBusConnection Connect(const QString& name) {
        if (!names_.contains(name)) names_.push_back(name);
        return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
    }

private:
    test::TempDir dir_;
    std::string address_;
    QProcess daemon_;
    QProcess mock_;
    QStringList names_;
};

// A call whose answer may need this process's own event loop (the agent).
QDBusMessage CallPumping(QDBusConnection& bus, const QDBusMessage& m) {
    QDBusPendingCall call = bus.asyncCall(m, 30000);
    EXPECT_TRUE(PumpUntil([&] { return call.isFinished(); }));
    return call.reply();
}

QDBusMessage MockCall(const char* method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kNmService, "/org/freedesktop", "org.freedesktop.DBus.Mock", method);
    m.setArguments(args);
    return m;
}

QVariant Property(QDBusConnection& bus, const QString& path, const QString& iface, const QString& name) {
    QDBusMessage m = QDBusMessage::createMethodCall(kNmService, path, "org.freedesktop.DBus.Properties", "Get");
    m << iface << name;
    const QDBusMessage r = bus.call(m);
    return r.arguments().isEmpty() ? QVariant() : qvariant_cast<QDBusVariant>(r.arguments().at(0)).variant();
}

NmSettings ProfileSettings(QDBusConnection& bus, const QString& path) {
    const QDBusMessage r = bus.call(QDBusMessage::createMethodCall(
        kNmService, path, "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings"));
    return r.arguments().isEmpty() ? NmSettings() : qdbus_cast<NmSettings>(r.arguments().at(0));
}

int ActiveCount(QDBusConnection& bus) {
    const QVariant v = Property(bus, "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                                "ActiveConnections");
    return int(qdbus_cast<QList<QDBusObjectPath>>(v.value<QDBusArgument>()).size());
}

struct Seen {
    std::vector<DialEvent> events;
    DialCallback Callback() {
        return [this](DialHandle, const DialEvent& e) { events.push_back(e); };
    }
};

TEST(NmDialer, PhoneBookIsTheDialUpProfiles) {
    PrivateBus bus(true);
    NmDialer dialer(bus.Connect("dialer"));
    std::vector<std::string> names;
    ASSERT_TRUE(dialer.ListEntries(names));
    std::sort(names.begin(), names.end());
    // Wired, a Bluetooth network profile, one without an id and one whose
    // type is no text are no dial-up entries; a user name that is no text
    // reads as none.
    EXPECT_EQ(names, (std::vector<std::string>{"Depot", "Home DSL", "Numbers", "Office", "Phone"}));
    DialParams p;
    ASSERT_TRUE(dialer.GetEntryParams("Office", p));
    EXPECT_EQ(p.user, "olduser");
    ASSERT_TRUE(dialer.GetEntryParams("Phone", p));
    EXPECT_EQ(p.user, "phone");
    EXPECT_FALSE(dialer.GetEntryParams("Wired", p));
    ASSERT_TRUE(dialer.GetEntryParams("Numbers", p));
    EXPECT_EQ(p.user, "");
}

TEST(NmDialer, DialReachesActivatedAndHangUpDeactivates) {
    PrivateBus bus(true);
    QDBusConnection dialerBus = bus.Connect("dialer");
    QDBusConnection test = bus.Connect("test");
    NmDialer dialer(dialerBus);
    Seen seen;
    uint32_t error = 99;
    const DialHandle h = dialer.Dial({"Office", "alice", "s3cret"}, seen.Callback(), &error);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(Property(test, "/org/freedesktop/NetworkManager/AgentManager",
                       "org.freedesktop.NetworkManager.AgentManager", "Registered")
                  .toString(),
              QString(kNmAgentIdentifier));
    ASSERT_TRUE(PumpUntil([&] { return ActiveCount(test) == 1; }));
    EXPECT_EQ(dialer.State(h), LinkState::Dialling);
    EXPECT_EQ(dialer.FindActive("Office"), h);

    // The service asks the agent while the dial runs and gets the password;
    // a wrong setting, a repeated request and a stranger get nothing.
    struct Ask {
        const char* setting;
        uint flags;
        const char* error;
    } asks[] = {
        {"gsm", 1, nullptr},
        {"cdma", 1, "org.freedesktop.NetworkManager.SecretAgent.NoSecrets"},
        {"gsm", 3, "org.freedesktop.NetworkManager.SecretAgent.NoSecrets"},
    };
    for (const Ask& a : asks) {
        const QDBusMessage r = CallPumping(
            test, MockCall("AskSecrets", {dialerBus.baseService(), QString("Office"), QString(a.setting), a.flags}));
        if (!a.error) {
            ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
            EXPECT_EQ(r.arguments().at(0).toString(), "s3cret");
        } else {
            EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage);
            EXPECT_TRUE(r.errorMessage().contains(a.error) || r.errorName() == a.error)
                << r.errorName().toStdString() << " " << r.errorMessage().toStdString();
        }
    }
    QDBusMessage stranger = QDBusMessage::createMethodCall(dialerBus.baseService(), kNmAgentPath,
                                                           "org.freedesktop.NetworkManager.SecretAgent", "GetSecrets");
    stranger << QVariant::fromValue(NmSettings()) << QVariant::fromValue(QDBusObjectPath("/org/freedesktop/NetworkManager/Settings/0"))
             << QString("gsm") << QStringList() << 1u;
    const QDBusMessage refused = CallPumping(test, stranger);
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(refused.errorName(), "org.freedesktop.NetworkManager.SecretAgent.PermissionDenied");

    ASSERT_EQ(CallPumping(test, MockCall("SetEntryState", {QString("Office"), 2u, 1u})).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(PumpUntil([&] { return !seen.events.empty(); }));
    EXPECT_EQ(seen.events.back().state, LinkState::Connected);
    EXPECT_EQ(dialer.State(h), LinkState::Connected);

    // Once up, the password is gone from the agent, and it never was in the profile.
    const QDBusMessage late = CallPumping(
        test, MockCall("AskSecrets", {dialerBus.baseService(), QString("Office"), QString("gsm"), 1u}));
    EXPECT_EQ(late.type(), QDBusMessage::ErrorMessage);
    const NmSettings settings = ProfileSettings(test, "/org/freedesktop/NetworkManager/Settings/0");
    EXPECT_EQ(settings.value("gsm").value("username").toString(), "alice");
    EXPECT_EQ(settings.value("gsm").value("password-flags").toUInt(), 2u);
    for (const QVariantMap& group : settings)
        for (const QVariant& v : group) EXPECT_FALSE(v.toString().contains("s3cret"));

    dialer.HangUp(h);
    EXPECT_EQ(ActiveCount(test), 0);
    EXPECT_EQ(dialer.FindActive("Office"), 0u);
    EXPECT_EQ(dialer.State(h), LinkState::Disconnected);
    EXPECT_EQ(seen.events.size(), 1u);
}

TEST(NmDialer, EndsOfADialAsTheServiceReportsThem) {
    PrivateBus bus(true);
    QDBusConnection test = bus.Connect("test");
    NmDialer dialer(bus.Connect("dialer"));
    struct Case {
        const char* entry;
        uint reason;
        uint32_t error;
    } cases[] = {
        {"Depot", 10, kErrAuthentication},   // log-in failed
        {"Home DSL", 3, kErrDisconnected},   // the device went down
        {"Phone", 2, 0},                     // a user ended it: no error
    };
    int dials = 0;
    // Each dial's events in a record that outlives the loop: the service may
    // still report on an earlier dial while the next one runs.
    std::array<Seen, std::size(cases)> seens;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Seen& seen = seens[i];
        uint32_t error = 0;
        const DialHandle h = dialer.Dial({c.entry, "", ""}, seen.Callback(), &error);
        ASSERT_NE(h, 0u) << c.entry;
        ++dials;
        ASSERT_TRUE(PumpUntil([&] { return ActiveCount(test) == dials; })) << c.entry;
        EXPECT_EQ(dialer.FindActive(c.entry), h);
        CallPumping(test, MockCall("SetEntryState", {QString(c.entry), 4u, c.reason}));
        // The service may report the link up before it reports the end.
        ASSERT_TRUE(PumpUntil([&] {
            return !seen.events.empty() && seen.events.back().state == LinkState::Disconnected;
        })) << c.entry;
        EXPECT_EQ(seen.events.back().error, c.error) << c.entry;
        EXPECT_EQ(seen.events.back().extended, c.error ? c.reason : 0u);
    }
    // No password given: the agent was never needed.
    EXPECT_EQ(Property(test, "/org/freedesktop/NetworkManager/AgentManager",
                       "org.freedesktop.NetworkManager.AgentManager", "Registered")
                  .toString(),
              "");
    uint32_t error = 0;
    Seen none;
    EXPECT_EQ(dialer.Dial({"Wired", "", ""}, none.Callback(), &error), 0u);
    EXPECT_EQ(error, kErrNoEntry);
}

TEST(NmDialer, WithoutTheServiceNothingIsListedAndDialsAreRefused) {
    PrivateBus bus(false);
    NmDialer dialer(bus.Connect("dialer"));
    std::vector<std::string> names{"stale"};
    EXPECT_TRUE(dialer.ListEntries(names));
    EXPECT_TRUE(names.empty());
    uint32_t error = 0;
    Seen seen;
    EXPECT_EQ(dialer.Dial({"Office", "u", "p"}, seen.Callback(), &error), 0u);
    EXPECT_EQ(error, kErrService);
    EXPECT_EQ(dialer.FindActive("Office"), 0u);
}

TEST(NmDialer, ReasonsBecomeErrorTexts) {
    for (uint reason = 0; reason <= 14; ++reason) {
        const uint32_t e = NmReasonToError(reason);
        EXPECT_EQ(e == 0, reason <= 2) << reason;
        if (e) {
            EXPECT_FALSE(DialErrorText(e).empty()) << reason;
        }
    }
}

}  // namespace
}  // namespace platform::dialer
