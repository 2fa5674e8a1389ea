// Farlook: the remote client.
#include "client/app/client_app.h"
#include "client/app/main_frame.h"
#include "client/ui/live_view.h"
#include "platform/process/terminate_signal.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName("Quillon Systems");
    QCoreApplication::setApplicationName("Farlook");
    fl::CClientApp* client = nullptr;
    fl::CClientApp::Options options;
    // The live view over the frame; the datagram receiver draws through it
    // while it exists.
    options.factories = [&client](fl::MainFrameFactories& f) {
        f.liveView = [&client](QWidget* parent, const QRect&) -> QWidget* {
            auto* view = new fl::CLiveView(parent, &client->Skin(), &client->users.currentUser.cameras);
            client->videoSocket.SetLiveView(view);
            QObject::connect(view, &QObject::destroyed, [&client] { client->videoSocket.SetLiveView(nullptr); });
            return view;
        };
    };
    fl::CClientApp app(std::move(options));
    client = &app;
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
