// Farlook: the remote client.
#include "client/app/client_app.h"
#include "platform/process/terminate_signal.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName("Quillon Systems");
    QCoreApplication::setApplicationName("Farlook");
    fl::CClientApp app;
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
