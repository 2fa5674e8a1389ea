/*
 * Builds two setup pages that have nothing to save. The first stacks four centred labels, gives
 * them the language texts and then lets an optional branding file in the application folder
 * replace the company name and web address. The second only marks itself initialised.
 */
#include "recorder/setup/blank_pages.h"

#include "platform/ini/ini.h"

#include <QLabel>
#include <QVBoxLayout>

#include <filesystem>

namespace {
constexpr size_t kBrandChars = 255;  // a 256-character buffer
}

CSetupView::CSetupView(const std::string& title, const std::string& appDir, QWidget* parent)
    : CSetupPage(14, "IDD_MAIN_FORM", parent) {
    auto* col = new QVBoxLayout(this);
    col->addStretch(2);
    auto* titleLabel = Named(new QLabel(QString::fromStdString(title), this), 1074);
    QFont big = titleLabel->font();
    big.setPointSize(big.pointSize() + 10);
    big.setBold(true);
    titleLabel->setFont(big);
    auto* heading = Named(new QLabel("Digital Video Surveillance System", this), 1076, "IDC_Title3");
    company_ = Named(new QLabel("Quillon Systems", this), 1077, "IDC_CompanyName");
    url_ = Named(new QLabel("", this), 1078, "IDC_URL");
    for (QLabel* l : {titleLabel, heading, company_, url_}) {
        l->setAlignment(Qt::AlignCenter);
        col->addWidget(l);
    }
    col->addStretch(3);
    SetLanguageTexts();
    const std::filesystem::path branding = std::filesystem::path(appDir) / "kxm.ini";
    std::error_code ec;
    // Comes after SetLanguageTexts, so the branded texts are the last ones set. Without the file
    // the built-in labels stay. With it both labels are replaced, and a missing key gives the
    // default passed here, which for the address is an empty text.
    if (std::filesystem::exists(branding, ec)) {
        company_->setText(QString::fromStdString(
            platform::ini::getString(branding, "OEM", "CompanyName", "Quillon", kBrandChars)));
        url_->setText(QString::fromStdString(platform::ini::getString(branding, "OEM", "URL", "", kBrandChars)));
    }
    SetInitialised();
}

QString CSetupView::CompanyText() const { return company_->text(); }
QString CSetupView::UrlText() const { return url_->text(); }

FViewSetting::FViewSetting(QWidget* parent) : CSetupPage(8, "IDD_View", parent) { SetInitialised(); }
