/*
 * Shows message boxes as modal Qt dialogs, translating Win32-style flags into icon, buttons and
 * default button, and the pressed button back into an ID. Once installed as the presenter, a
 * request gets its owner, then runs directly on the GUI thread or is queued to it while the
 * calling worker blocks. The main window, used when no owner is given, is kept under its own
 * mutex.
 */
#include "shared/msgbox/qt_message_boxes.h"

#include "platform/msgbox/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <mutex>
#include <vector>

namespace {

std::mutex g_mainWindowLock;
// QPointer turns null when the window is destroyed, so a box asked for later gets no owner instead
// of a dangling one.
QPointer<QWidget> g_mainWindow;

int showOnGuiThread(const std::string& caption, const std::string& text, QWidget* owner, unsigned flags) {
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));

    switch (flags & MB_ICONMASK) {
        case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
        default: break;
    }

    struct Button {
        QMessageBox::StandardButton qt;
        int id;
    };
    std::vector<Button> buttons;
    switch (flags & MB_TYPEMASK) {
        case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
        case MB_ABORTRETRYIGNORE:
            buttons = {{QMessageBox::Abort, IDABORT},
                       {QMessageBox::Retry, IDRETRY},
                       {QMessageBox::Ignore, IDIGNORE}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
        case MB_RETRYCANCEL:
            buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        // Plain OK boxes and unlisted types both end here, so the list is never empty.
        default: buttons = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons set;
    for (auto& b : buttons) set |= b.qt;
    box.setStandardButtons(set);
    // The default button is stored as an index in bits 8 and up: 0x100 gives 1, which is No in a
    // Yes/No box. An index past the list leaves the choice to Qt.
    size_t def = (flags & MB_DEFMASK) >> 8;
    if (def < buttons.size()) box.setDefaultButton(buttons[def].qt);
    if (flags & (MB_SYSTEMMODAL | MB_TOPMOST)) box.setWindowFlag(Qt::WindowStaysOnTopHint);

    int pressed = box.exec();
    for (auto& b : buttons)
        if (pressed == b.qt) return b.id;
    // Closed without a button: what Escape gives.
    for (auto& b : buttons)
        if (b.id == IDCANCEL) return IDCANCEL;
    // A lone OK button counts as pressed when the box is closed; a Yes/No box has no Cancel to
    // fall back on and gives 0.
    return buttons.size() == 1 ? buttons[0].id : 0;
}

int presentOnGuiThread(const std::string& caption, const std::string& text, QWidget* owner, unsigned flags) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return 0;  // no GUI: nothing can be shown
    QPointer<QWidget> ownerPtr(MessageBoxOwner(owner));
    // The direct call is required here: a blocking queued call to the thread's own event loop
    // would deadlock.
    if (QThread::currentThread() == app->thread()) return showOnGuiThread(caption, text, ownerPtr, flags);

    // Workers ask the GUI thread and wait for the answer.
    int result = 0;
    // Capturing locals by reference works because this thread stays blocked until the lambda has
    // finished.
    QMetaObject::invokeMethod(
        app, [&] { result = showOnGuiThread(caption, text, ownerPtr, flags); }, Qt::BlockingQueuedConnection);
    return result;
}

}  // namespace

QWidget* AppMainWindow() {
    std::lock_guard g(g_mainWindowLock);
    return g_mainWindow.data();
}

void SetAppMainWindow(QWidget* w) {
    std::lock_guard g(g_mainWindowLock);
    g_mainWindow = w;
}

QWidget* MessageBoxOwner(QWidget* owner) { return owner ? owner : AppMainWindow(); }

void InstallMessageBoxes() { SetMessageBoxPresenter(presentOnGuiThread); }
