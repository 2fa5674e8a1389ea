#pragma once
// CAboutDlg: the About box of Ctrl+Alt+V: product name, version
// ("Setup" / "version", default 3.5), and with the branding file the
// company and web site it names.

#include <QDialog>

class QLabel;
class QPushButton;

namespace fl {

class CClientApp;

class CAboutDlg : public QDialog {
public:
    CAboutDlg(const CClientApp* app, QWidget* parent = nullptr);
    QLabel* ProductLabel() const { return product_; }    // static 1376
    QLabel* VersionLabel() const { return version_; }    // static 1238
    QLabel* CompanyLabel() const { return company_; }    // static 1075
    QLabel* WebSiteLabel() const { return webSite_; }    // static 1078
    QPushButton* OkButton() const { return ok_; }

private:
    QLabel* product_;
    QLabel* version_;
    QLabel* company_;
    QLabel* webSite_;
    QPushButton* ok_;
};

}  // namespace fl
