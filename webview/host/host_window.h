#pragma once
// The host program's window: it creates the Linkview control by class id
// through the COM runtime (the class registered in the installation's
// store), hands it the link's properties as a property bag and shows it in
// an 800 x 630 window titled "Linkview Control - host:port".

#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/com/property_bag.h"
#include "webview/host/linkview_url.h"

namespace linkview {
class ILinkviewWindow;
}

// A bag holding what the link sets, by the control's property names (texts
// for id and ServerIP, integers for the rest). Returned with one reference.
com::CPropertyBag* MakeLinkviewPropertyBag(const LinkviewUrl& url);

class CLinkviewHostWindow : public QWidget {
public:
    explicit CLinkviewHostWindow(const LinkviewUrl& url);
    ~CLinkviewHostWindow() override;

    // Creates the control, applies the properties and shows it, which starts
    // its connection. False with the reason when the control cannot be had.
    bool Open(std::string* error);
    // The control's canvas (null before Open).
    QWidget* Canvas() const { return canvas_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Close();

    LinkviewUrl url_;
    bool comReady_ = false;
    com::IPersistPropertyBag* persist_ = nullptr;
    linkview::ILinkviewWindow* control_ = nullptr;
    QWidget* canvas_ = nullptr;
};

// What the program does with its one argument, once the QApplication
// exists. A link that parses opens the window (returned, shown); anything
// else shows why in a message box, says it on stderr and returns null with
// the exit code (2: a refused link, 1: the control cannot be created).
std::unique_ptr<CLinkviewHostWindow> OpenLinkviewHost(const std::string& argument, int* exitCode);

// "--register" / "--unregister": the control beside the program
// (liblinkview.so) in the installation's store; 0 on success, else 1 with
// the reason on stderr. Needs no display.
int RegisterLinkviewControl(const std::filesystem::path& programDir, bool unregister);
