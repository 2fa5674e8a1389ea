// linkview: the browser's handler of "linkview:" links (the installer
// registers it for the scheme). One argument: the link, or --register /
// --unregister for the installer.
#include <QApplication>

#include <cstdio>
#include <string>

#include "platform/appdir/app_dir.h"
#include "platform/process/terminate_signal.h"
#include "shared/msgbox/qt_message_boxes.h"
#include "webview/host/host_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: linkview 'linkview:?ServerIP=..&Port=..'\n"
                     "       linkview --register | --unregister\n");
        return 2;
    }
    const std::string argument = argv[1];
    // Handled before QApplication is created, so the installer can run it without a display.
    if (argument == "--register" || argument == "--unregister")
        return RegisterLinkviewControl(platform::appDirPath(), argument == "--unregister");
    if (argument.rfind("--", 0) == 0) {
        std::fprintf(stderr, "linkview: unknown option %s\n", argument.c_str());
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Linkview");
    // Must precede OpenLinkviewHost, which may already have a refusal to show.
    InstallMessageBoxes();
    int exitCode = 0;
    std::unique_ptr<CLinkviewHostWindow> window = OpenLinkviewHost(argument, &exitCode);
    if (!window) return exitCode;
    SetAppMainWindow(window.get());
    // The lambda refers to the local window, which lives throughout app.exec(). Closing it runs
    // closeEvent, which shuts the control down.
    platform::OnTerminateSignal([&] { window->close(); });
    const int code = app.exec();
    // Withdraws the raw pointer before the window it points to is destroyed; the window in turn
    // goes while the QApplication still exists.
    SetAppMainWindow(nullptr);
    window.reset();
    return code;
}
