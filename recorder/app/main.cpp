// Kestra: the recorder program.
#include "recorder/app/recorder_app.h"

int main(int argc, char** argv) {
    CKestraApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName("Quillon Systems");
    QCoreApplication::setApplicationName("Kestra");
    CRecorderApp app;
    if (!app.InitInstance()) {
        // A second instance leaves without a word; other refusals have said why.
        app.ExitInstance();
        return 0;
    }
    return app.Run();
}
