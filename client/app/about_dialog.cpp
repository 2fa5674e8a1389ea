/*
 * Builds the whole About box in its constructor: the logo on the left, a column of texts and the
 * OK button on the right. The product name comes from the application object, the version from the
 * settings store, and company and web site from the branding file. Whether that file is read
 * depends on g_brandingPresent, which CClientApp::ReadBranding sets during start-up, so a box made
 * earlier shows the built-in texts.
 */
#include "client/app/about_dialog.h"

#include "client/app/client_app.h"
#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace fl {

CAboutDlg::CAboutDlg(const CClientApp* app, QWidget* parent) : QDialog(parent) {
    // A null app is accepted: the name falls back to the literal and the logo label stays empty.
    const QString name = QString::fromStdString(app ? app->productName : std::string("Farlook"));
    setWindowTitle(name);
    auto* row = new QHBoxLayout(this);
    auto* logo = new QLabel(this);
    if (app) {
        const QImage img = app->Skin().transparentBitmap("FLLOGO");
        if (!img.isNull()) logo->setPixmap(QPixmap::fromImage(img));
    }
    row->addWidget(logo, 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    row->addLayout(col);
    product_ = new QLabel(name, this);
    version_ = new QLabel(QString::fromStdString("V" + ReadRegistryString("Setup", "version", "3.5", 255)), this);
    // Template texts, kept when no branding file names others.
    company_ = new QLabel("Quillon Systems", this);
    webSite_ = new QLabel("Remote client of the Kestra recorder", this);
    if (g_brandingPresent) {
        const auto ini = platform::resolveNoCase(platform::appDir() + "Farlook.ini");
        const std::string company = platform::ini::getString(ini, "OEM", "CompanyName", "", 255);
        if (!company.empty()) company_->setText(QString::fromStdString(company));
        // The key's value is taken even when it is empty, so the template line does not show
        // beside a branding file.
        webSite_->setText(QString::fromStdString(platform::ini::getString(ini, "OEM", "WebSite", "", 255)));
    }
    for (QLabel* l : {product_, version_, company_, webSite_}) col->addWidget(l);
    ok_ = new QPushButton(QString::fromStdString(GetDialogTemplateText("IDD_ABOUTBOX", "IDOK")), this);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    col->addWidget(ok_, 0, Qt::AlignRight);
}

}  // namespace fl
