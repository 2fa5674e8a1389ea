/*
 * Builds two property pages from Qt widgets and drives them with Windows-style dialog messages. On
 * the Color page a trackbar message is decoded, kept in values_, passed to the filter for the
 * chosen port and shown as text; choosing an input reads that port's values back from the filter.
 * OnConnect must have taken both interfaces before messages have an effect there, and active_ lets
 * user input through between OnActivate and OnDeactivate. Both pages ignore messages while the
 * process has no driver link.
 */
#include "filter/pages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "filter/portmux.h"

namespace portmux {

using namespace com;
using namespace dshow;

namespace {

// Rows of the Color page from the top: label, trackbar, text, setter, getter.
struct Row {
    const char* label;
    int bar, text;
    Picture field;
};
// Rows are in screen order, which need not be the order of the ids; the code finds a row by its
// ids and a value by its field.
constexpr Row kRows[5] = {
    {"Brightness", kBrightnessBar, kBrightnessText, Picture::Brightness},
    {"Contrast", kContrastBar, kContrastText, Picture::Contrast},
    {"Saturation", kSaturationBar, kSaturationText, Picture::Saturation},
    {"Hue", kHueBar, kHueText, Picture::Hue},
    {"Sharpness", kSharpnessBar, kSharpnessText, Picture::Sharpness},
};
// "Default" steps through the trackbars in this order.
constexpr int kDefaultOrder[5] = {kBrightnessBar, kContrastBar, kSaturationBar, kHueBar, kSharpnessBar};

// Gives null for an id that is no trackbar, and the caller then ignores the message.
const Row* RowOfBar(int id) {
    for (const Row& r : kRows)
        if (r.bar == id) return &r;
    return nullptr;
}

// Turns a field into the matching call of the control interface. A field outside the enum calls
// nothing and gives E_INVALIDARG.
HRESULT Setter(ISwitchPortControl* c, Picture f, uint16_t port, int32_t v) {
    switch (f) {
    case Picture::Brightness: return c->SetBrightness(port, v);
    case Picture::Contrast: return c->SetContrast(port, v);
    case Picture::Saturation: return c->SetSaturation(port, v);
    case Picture::Hue: return c->SetHue(port, v);
    case Picture::Sharpness: return c->SetSharpness(port, v);
    }
    return E_INVALIDARG;
}

HRESULT Getter(ISwitchPortControl* c, Picture f, uint16_t port, int32_t* v) {
    switch (f) {
    case Picture::Brightness: return c->GetBrightness(port, v);
    case Picture::Contrast: return c->GetContrast(port, v);
    case Picture::Saturation: return c->GetSaturation(port, v);
    case Picture::Hue: return c->GetHue(port, v);
    case Picture::Sharpness: return c->GetSharpness(port, v);
    }
    return E_INVALIDARG;
}

// Dialog units of the resource at 8-point "MS Shell Dlg": 215 x 120.
constexpr int kDialogW = 215 * 7 / 4, kDialogH = 120 * 2;

}  // namespace

CColorPropertyPage::CColorPropertyPage(IUnknown* outer)
    : CBasePropertyPage("Color", outer, kColorDialog, QStringLiteral("Color")) {
    // 5000 is also what the input pin starts with, so an untouched page shows the same numbers as
    // a new filter.
    for (auto& f : values_)
        for (int32_t& v : f) v = 5000;
}

// Gives the interfaces back if the host did not disconnect. After a normal disconnect both
// pointers are null and this releases nothing.
CColorPropertyPage::~CColorPropertyPage() { OnDisconnect(); }

CUnknown* CColorPropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* p = new (std::nothrow) CColorPropertyPage(outer);
    if (!p) *hr = E_OUTOFMEMORY;
    return p;
}

QWidget* CColorPropertyPage::CreateDialog(QWidget* parent) {
    auto* w = new QWidget(parent);
    // 215 * 7 / 4 = 376 wide and 240 + 40 = 280 high.
    w->setFixedSize(kDialogW, kDialogH + 40);
    auto* top = new QVBoxLayout(w);
    auto* group = new QGroupBox(QStringLiteral("Input"), w);
    auto* radios = new QHBoxLayout(group);
    for (int i = 0; i < 4; ++i) {
        auto* r = new QRadioButton(QStringLiteral("Input%1").arg(i + 1), group);
        radios->addWidget(r);
        // AddControl ties the widget to its id, and Control(id) finds it again later. Input1 to
        // Input4 get 1015 to 1018.
        AddControl(kInput1 + i, r);
    }
    top->addWidget(group);
    auto* grid = new QGridLayout;
    for (int i = 0; i < 5; ++i) {
        grid->addWidget(new QLabel(QString::fromLatin1(kRows[i].label), w), i, 0);
        auto* bar = new QSlider(Qt::Horizontal, w);
        bar->setTickPosition(QSlider::NoTicks);
        grid->addWidget(bar, i, 1);
        AddControl(kRows[i].bar, bar);
        auto* text = new QLabel(w);
        text->setMinimumWidth(40);
        grid->addWidget(text, i, 2);
        AddControl(kRows[i].text, text);
    }
    top->addLayout(grid);
    auto* def = new QPushButton(QStringLiteral("Default"), w);
    top->addWidget(def, 0, Qt::AlignRight);
    AddControl(kDefaultButton, def);
    return w;
}

// Takes one counted reference to each interface or none at all: when the second query fails, the
// first reference is released again.
HRESULT CColorPropertyPage::OnConnect(IUnknown* object) {
    if (FAILED(object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter_)))) {
        filter_ = nullptr;
        return E_NOINTERFACE;
    }
    if (FAILED(object->QueryInterface(IID_ISwitchPortControl, reinterpret_cast<void**>(&control_)))) {
        control_ = nullptr;
        filter_->Release();
        filter_ = nullptr;
        return E_NOINTERFACE;
    }
    active_ = false;
    return S_OK;
}

HRESULT CColorPropertyPage::OnDisconnect() {
    // Noted before the pointers are cleared: a second call finds them null and reports
    // E_UNEXPECTED without releasing twice.
    const bool both = filter_ && control_;
    if (filter_) filter_->Release();
    if (control_) control_->Release();
    filter_ = nullptr;
    control_ = nullptr;
    return both ? S_OK : E_UNEXPECTED;
}

HRESULT CColorPropertyPage::OnActivate() {
    // Until now commands and trackbar messages were dropped, so setting up the dialog cannot write
    // to the filter.
    active_ = true;
    return S_OK;
}

HRESULT CColorPropertyPage::OnDeactivate() {
    active_ = false;
    return S_OK;
}

// Nothing is left to apply, as the filter gets a new value while the trackbar moves.
HRESULT CColorPropertyPage::OnApplyChanges() { return S_OK; }

void CColorPropertyPage::ShowValues() {
    for (const Row& r : kRows) {
        const int32_t v = values_[int(r.field)][port_];
        if (auto* bar = qobject_cast<QSlider*>(Control(r.bar))) {
            // setValue would otherwise emit a signal, and showing a value would look like a user
            // moving the bar.
            const QSignalBlocker block(bar);
            bar->setValue(v);
        }
        if (auto* text = qobject_cast<QLabel*>(Control(r.text))) text->setText(QString::number(v));
    }
}

intptr_t CColorPropertyPage::OnReceiveMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // The link test covers the whole process, so a running filter other than the one connected
    // also lets messages through.
    if (!filter_ || !control_ || !DriverLinkExists()) return 0;
    switch (message) {
    case WM_INITDIALOG:
        for (const Row& r : kRows)
            if (auto* bar = qobject_cast<QSlider*>(Control(r.bar))) {
                const QSignalBlocker block(bar);
                // Must come before ShowValues: a QSlider starts with the range 0 to 99 and would
                // cut 5000 down to 99.
                bar->setRange(0, 9999);
            }
        if (auto* radio = qobject_cast<QRadioButton*>(Control(kInput1 + port_))) radio->setChecked(true);
        ShowValues();
        break;
    case WM_COMMAND: {
        if (!active_) break;
        const int id = int(wParam & 0xFFFF);
        if (id >= kInput1 && id <= kInput4) {
            // Id 1017, for example, selects port 2.
            port_ = id - kInput1;
            // Read afresh from the filter, since another client may have changed this port's
            // values.
            for (const Row& r : kRows) Getter(control_, r.field, uint16_t(port_), &values_[int(r.field)][port_]);
            ShowValues();
        } else if (id == kDefaultButton) {
            // Sends the page the message a moved trackbar would send, with 5000 in the upper 16
            // bits, so the filter and the text are updated on the usual path.
            for (int bar : kDefaultOrder) SendMessage(WM_HSCROLL, uintptr_t(TB_THUMBPOSITION | (5000 << 16)), bar);
            // The trackbar message updates the number but not the bar, so the bars are moved here.
            ShowValues();
        }
        SetDirty();
        break;
    }
    case WM_HSCROLL: {
        if (!active_) break;
        const uint32_t code = uint32_t(wParam & 0xFFFF);
        // The two codes are the end of a drag and the drag itself; other scroll codes carry no
        // position to use.
        if (code != TB_THUMBPOSITION && code != TB_THUMBTRACK) break;
        const Row* r = RowOfBar(int(lParam));
        if (!r) break;
        // The position is the upper 16 bits taken without sign, so it cannot be negative.
        const int32_t value = int32_t((wParam >> 16) & 0xFFFF);
        values_[int(r->field)][port_] = value;
        // port_ stays within 0..3, so this page does not reach ports 4..15 or the device-wide
        // index 16.
        Setter(control_, r->field, uint16_t(port_), value);
        if (auto* text = qobject_cast<QLabel*>(Control(r->text))) text->setText(QString::number(value));
        break;
    }
    default:
        break;
    }
    // Messages handled above also go to the base class.
    return CBasePropertyPage::OnReceiveMessage(message, wParam, lParam);
}

CSensorRelayPropertyPage::CSensorRelayPropertyPage(IUnknown* outer)
    : CBasePropertyPage("Four In Three Out", outer, kSensorRelayDialog, QStringLiteral("Four In Three Out")) {}

CUnknown* CSensorRelayPropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* p = new (std::nothrow) CSensorRelayPropertyPage(outer);
    if (!p) *hr = E_OUTOFMEMORY;
    return p;
}

QWidget* CSensorRelayPropertyPage::CreateDialog(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedSize(kDialogW, kDialogH);
    auto* grid = new QGridLayout(w);
    for (int i = 0; i < 4; ++i) {
        auto* c = new QCheckBox(QStringLiteral("Sensor%1").arg(i + 1), w);
        grid->addWidget(c, i, 0);
        AddControl(kSensor1 + i, c);
    }
    for (int i = 0; i < 3; ++i) {
        auto* c = new QCheckBox(QStringLiteral("Relay%1").arg(i + 1), w);
        grid->addWidget(c, i, 1);
        // The relays continue the sensors' numbers: 1014 + 4 + 2 = 1020 is kRelay3.
        AddControl(kSensor1 + 4 + i, c);
    }
    return w;
}

// Adds no handling of its own, so ticking a box does not reach the driver from here.
intptr_t CSensorRelayPropertyPage::OnReceiveMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!DriverLinkExists()) return 0;
    return CBasePropertyPage::OnReceiveMessage(message, wParam, lParam);
}

}  // namespace portmux
