#pragma once
// The two pages without settings: CSetupView (page 14), the blank page
// with the program's title, a heading, the company name and a web address
// (from "kxm.ini" when the installation is branded), and FViewSetting
// (page 8), an empty form.

#include "recorder/ui/setup_page.h"

#include <string>

class QLabel;

class CSetupView : public CSetupPage {
public:
    // `appDir` holds "kxm.ini" when the installation is branded.
    CSetupView(const std::string& title, const std::string& appDir, QWidget* parent = nullptr);
    void OnSync(intptr_t) override {}
    bool OnUpdate() override { return true; }
    void OnRestore() override {}
    QString CompanyText() const;
    QString UrlText() const;

private:
    QLabel* company_ = nullptr;
    QLabel* url_ = nullptr;
};

class FViewSetting : public CSetupPage {
public:
    explicit FViewSetting(QWidget* parent = nullptr);
    void OnSync(intptr_t) override {}
    bool OnUpdate() override { return true; }
    void OnRestore() override {}
};
