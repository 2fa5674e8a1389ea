/*
 * Makes a stand-alone empty window with disabled toolbar actions and hands it to the caller
 * already shown.
 */
#include "client/app/document_shell.h"

#include <QMainWindow>
#include <QStatusBar>
#include <QToolBar>

#include <filesystem>

namespace fl {

namespace {

// CSuperFrame: a frame with a flat toolbar docked at the top and a status bar.
class CSuperFrame : public QMainWindow {
public:
    explicit CSuperFrame(const std::string& file) {
        // Only the title uses the path, and the file is not opened: "docs/a.txt" gives "a.txt -
        // Farlook".
        const std::string title = file.empty() ? "Untitled" : std::filesystem::path(file).filename().string();
        setWindowTitle(QString::fromStdString(title + " - Farlook"));
        auto* bar = addToolBar("Standard");
        bar->setMovable(false);
        for (const char* name : {"New", "Open", "Save", "Cut", "Copy", "Paste", "Print", "About"})
            bar->addAction(name)->setEnabled(false);
        statusBar()->showMessage("Ready");
        setCentralWidget(new QWidget(this));
        resize(640, 480);
    }
};

}  // namespace

// The window has no parent; it lives as long as the returned pointer is held.
std::unique_ptr<QWidget> OpenDocumentShell(const std::string& file) {
    auto shell = std::make_unique<CSuperFrame>(file);
    shell->show();
    return shell;
}

}  // namespace fl
