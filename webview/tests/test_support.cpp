/*
 * Holds the test process's one QApplication and runs its events while a test waits. WaitFor and
 * Spin alternate event processing with a short sleep, which avoids a busy loop. A file-level
 * object points the registry setting at a temporary file during static initialisation.
 */
#include "webview/tests/test_support.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>

#include "platform/testing/temp_dir.h"

namespace linkview::test {

namespace {

// Every test process has a settings store of its own.
struct TestStore {
    platform::test::TempDir dir{"linkview-test"};
    TestStore() { setenv("KX_REGISTRY_FILE", (dir / "registry.dat").c_str(), 1); }
} store;

}  // namespace

QApplication& App() {
    static int argc = 1;
    static char name[] = "linkview_tests";
    static char* argv[] = {name, nullptr};
    // Qt keeps references to argc and argv, so they are static; the application is never deleted,
    // which avoids teardown among static destructors.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

bool WaitFor(const std::function<bool()>& cond, int boundMs) {
    App();
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void Spin(int ms) {
    // Unlike WaitFor, this does not create the application; the caller must have done so.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

void SaveImage(const QImage& img, const std::string& name) {
    std::filesystem::create_directories(KX_TEST_SCREENS_DIR);
    img.save(QString(KX_TEST_SCREENS_DIR) + "/" + QString::fromStdString(name));
}

void SaveScreen(QWidget* w, const std::string& name) { SaveImage(w->grab().toImage(), name); }

}  // namespace linkview::test
