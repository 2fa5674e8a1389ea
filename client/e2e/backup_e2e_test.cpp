// End to end against the staged Kestra on 127.0.0.1 (simulated device,
// camera 1 recording, remote view and discovery on free ports): Center
// Management adds the recorder through Add Server with the discovery list
// filled, the client logs in and downloads the last seconds of camera 1,
// a second Center Management deletes the recorder and is cancelled
// (users.dat unchanged), the backup export copies the download with the
// viewer to a folder, and the viewer plays camera 1 from that folder in
// INI mode; the copied Rewindo itself starts there without a settings store.

#include "client/core/control_socket.h"
#include "client/core/discovery_socket.h"
#include "client/core/remote_download.h"
#include "client/core/server_edit_dialog.h"
#include "client/core/tests/net_test_support.h"
#include "client/core/tests/recorder_process.h"
#include "client/core/user_store.h"
#include "client/core/video_datagram_socket.h"
#include "client/ui/backup_export.h"
#include "client/ui/center_manage_dialog.h"
#include "client/ui/fl_dialog_add_server.h"
#include "client/ui/tests/ui_test_support.h"
#include "platform/ipc/remote_window.h"
#include "playback/app/playback_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>

#include <signal.h>

#include <fstream>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

constexpr int kPatienceMs = kRecorderPatienceMs;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program run on the medium as the viewer is: its folder, no settings store.
QProcessEnvironment MediumEnvironment(const fs::path& medium) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KX_SCREEN_SIZE", "1024x768");
    env.insert("KX_AUDIO_SINK", "null");
    env.insert("KX_APPDIR", QString::fromStdString(medium.string()));
    env.remove("KX_REGISTRY_FILE");
    return env;
}

class BackupEndToEnd : public RecorderRun {
protected:
    void SetUp() override {
        UiApp();
        RecorderRun::SetUp();
    }
};

TEST_F(BackupEndToEnd, AddedRecorderDownloadedExportedAndPlayedFromTheMedium) {
    const RunPorts ports;
    ASSERT_TRUE(ports.Ok());
    const uint16_t port = ports.control, discoveryPort = ports.discovery, recorderUdp = ports.recorderUdp;
    const fs::path recorderSave = UseRecorderSave(dir_, ports, 0x1);
    recorder_->Start(recorderUdp);

    // The client: user "root" without recorders, in its own users.dat.
    const std::string clientSave = UseSavePath(dir_);
    CUserStore store(dir_.string() + "/users.dat");
    store.currentUser.name = "root";
    store.currentUser.SetPassword("root-pw");
    store.allUsers = {store.currentUser};
    ASSERT_TRUE(store.SerializeUsers(true));
    CDiscoverySocket discovery("127.0.0.1", discoveryPort);
    ASSERT_TRUE(discovery.Open());
    std::vector<std::unique_ptr<CControlSocket>> controls;
    PortRange range;
    DialogContext context;
    context.user = &store.currentUser;
    context.controls = &controls;
    context.portRange = &range;
    context.discovery = [&] { return &discovery; };
    context.saveUsers = [&] { return store.SerializeUsers(true); };
    CenterManageContext manage;
    manage.dialogs = &context;
    manage.dialupFlags = &store.dialupFlags;
    manage.phoneBook = &store.phoneBook;
    manage.reconnect = [&](uint16_t base) {
        controls.clear();
        const auto& recorders = store.currentUser.recorders;
        for (size_t i = 0; i < recorders.size(); ++i) {
            auto c = std::make_unique<CControlSocket>();
            c->requestedCameraMask = 0x1;
            c->Create(RecorderLocalPort(range, base, unsigned(i)));
            if (c->Connect(recorders[i].address, recorders[i].port))
                c->SendLogin(recorders[i].user, recorders[i].password);
            controls.push_back(std::move(c));
        }
    };
    ASSERT_TRUE(PumpUntil(
        [&] {
            discovery.SendRequest();
            Pump(200);
            return !discovery.Servers().empty();
        },
        kPatienceMs))
        << History();

    // Center Management: Add picks the discovered recorder; its name comes
    // on the Add Server dialog's connection.
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    bool added = false;
    WhenModalOf<CCenterManageDlg>([&](CCenterManageDlg* dlg) {
        WhenModalOf<CAddServerDlg>([&](CAddServerDlg* add) {
            // The dialog's own request empties the list until the replies come in.
            EXPECT_TRUE(PumpUntil(
                [&] {
                    add->OnTimer(0);
                    return add->List()->rowCount() > 0;
                },
                kPatienceMs));
            if (add->List()->rowCount() > 0) {
                add->List()->setCurrentCell(0, 0);
                add->OnListClick(0);
                WhenModalOf<CServerEditDlg>([&](CServerEditDlg* edit) {
                    EXPECT_TRUE(PumpUntil([&] { return edit->NameEdit()->text() == host; }, kPatienceMs));
                    edit->UserEdit()->setText("admin");
                    edit->PasswordEdit()->setText("remote-pw");
                    edit->OnOk();
                    if (edit->isVisible()) edit->reject();
                });
                add->OnOK();
            }
            if (add->isVisible()) add->reject();
        });
        dlg->OnAdd();
        added = dlg->Rows().size() == 1;
        dlg->OnOK();
        if (dlg->isVisible()) dlg->reject();
    });
    EXPECT_TRUE(RunCenterManage(nullptr, manage));
    ASSERT_TRUE(added) << (boxes.empty() ? History() : boxes[0]);
    ASSERT_EQ(store.currentUser.recorders.size(), 1u);
    EXPECT_EQ(store.currentUser.recorders[0].name, host);
    EXPECT_EQ(store.currentUser.recorders[0].port, port);
    ASSERT_EQ(controls.size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return controls[0]->GetCameraMask() != 0; }, kPatienceMs)) << History();

    // Display slot 1 shows the recorder's camera 1, as Camera Setup would set it.
    store.currentUser.cameras.assign(16, CCameraSetup());
    store.currentUser.cameras[0].recorderIndex = 0;
    store.currentUser.cameras[0].camera = 0;
    store.currentUser.cameras[0].display = 1;
    ASSERT_TRUE(store.SerializeUsers(true));

    // The last seconds of camera 1, once the recorder has recorded them.
    PumpUntil([] { return false; }, 10000);
    std::vector<std::unique_ptr<CStorage>> recorders;
    for (int i = 0; i < 16; ++i) recorders.push_back(std::make_unique<CStorage>());
    ASSERT_TRUE(InitChannelRecorders(recorders, store.currentUser.name));
    std::atomic<bool> saving{false};
    const std::time_t end = platform::clock().nowTimeT();
    const std::time_t begin = end - 20;
    {
        WaitingProgress progress;
        CRemoteDownload download({&store.currentUser, &controls, &recorders, &saving, &progress});
        ASSERT_TRUE(download.FetchRemoteRecording(begin, end, 0x1));
        EXPECT_EQ(progress.done, std::vector<int>{0});
    }
    ASSERT_FALSE(ReadFrames(fs::path(clientSave) / "QmrTmp" / "Camera1").empty()) << History();

    // Deleted, then cancelled: users.dat stays as it was.
    const std::string usersBefore = Slurp(dir_ / "users.dat");
    WhenModalOf<CCenterManageDlg>([&](CCenterManageDlg* dlg) {
        dlg->List()->setCurrentCell(0, 0);
        dlg->OnDelete();
        EXPECT_TRUE(dlg->Rows().empty());
        dlg->reject();
    });
    EXPECT_FALSE(RunCenterManage(nullptr, manage));
    EXPECT_EQ(Slurp(dir_ / "users.dat"), usersBefore);
    EXPECT_EQ(store.currentUser.recorders.size(), 1u);

    // The export to a folder, from the staged client's program folder.
    const fs::path medium = dir_ / "medium";
    fs::create_directories(medium);
    BackupExportSource source;
    source.savePath = clientSave;
    source.programFolder = std::string(FL_TEST_STAGE) + "/";
    const BackupExportResult result = BackupExportRun(medium.string(), source).RunBackupExport();
    ASSERT_TRUE(result.ok()) << result.firstFailure;
    EXPECT_GE(result.files, 1);
    for (const char* f : {"Rewindo", "libpictran.so", "Playbook.ini", "rewindores1.rcc", "REWINDO.ini",
                          "SetupLang/REWINDO/REWINDOString_en.bin"})
        EXPECT_TRUE(fs::exists(medium / f)) << f;

    // The viewer's own code plays camera 1 from the medium in INI mode.
    {
        QProcess probe;
        probe.setProcessEnvironment(MediumEnvironment(medium));
        probe.setProcessChannelMode(QProcess::ForwardedChannels);
        const fs::path picture = fs::path(FL_TEST_SCREENS_DIR) / "client" / "backup_medium_playing.png";
        fs::create_directories(picture.parent_path());
        probe.start(FL_VIEWER_PROBE, {QString::number(begin - 2), QString::number(end + 2),
                                      QString::fromStdString(picture.string())});
        ASSERT_TRUE(probe.waitForFinished(kPatienceMs));
        EXPECT_EQ(probe.exitCode(), 0);
    }
    // The copied Rewindo starts there and leaves no settings store behind.
    {
        QProcess viewer;
        viewer.setProcessEnvironment(MediumEnvironment(medium));
        viewer.start(QString::fromStdString((medium / "Rewindo").string()), {});
        ASSERT_TRUE(viewer.waitForStarted(30000));
        EXPECT_TRUE(PumpUntil([&] { return platform::IpcWindowExists(rewindo::kWindowTitle); }, kPatienceMs));
        ::kill(pid_t(viewer.processId()), SIGTERM);
        ASSERT_TRUE(viewer.waitForFinished(kPatienceMs));
        EXPECT_EQ(viewer.exitCode(), 0);
        EXPECT_FALSE(fs::exists(medium / "registry.dat"));
    }
}

}  // namespace
}  // namespace fl
