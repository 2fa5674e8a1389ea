// Farlook: the remote client.
#include "client/app/client_app.h"
#include "client/app/main_frame.h"
#include "client/core/player.h"
#include "client/ui/playback_panel.h"
#include "platform/process/terminate_signal.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName("Quillon Systems");
    QCoreApplication::setApplicationName("Farlook");
    fl::CClientApp::Options options;
    options.factories = [](fl::MainFrameFactories& f) {
        f.playbackPanel = [](QWidget* parent) -> QWidget* {
            fl::CClientApp* app = fl::CClientApp::Instance();
            fl::ThePlayer().SetUserName(app->users.currentUser.name);
            auto* panel = new fl::CPlaybackPanelDlg(parent, &app->Skin());
            if (!panel->Create()) {
                delete panel;
                return nullptr;
            }
            return panel;
        };
    };
    fl::CClientApp app(std::move(options));
    if (!app.InitInstance()) {
        // Refusals have said why in a message box; a second start raised the first.
        app.ExitInstance();
        return 0;
    }
    // SIGTERM and SIGINT end the message loop; the exit then runs as usual.
    platform::OnTerminateSignal([] { QCoreApplication::exit(0); });
    const int rc = QCoreApplication::exec();
    app.ExitInstance();
    return rc;
}
