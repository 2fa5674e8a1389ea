/*
 * Declares the control ids and the two page classes that use them: one shows and changes picture
 * values through the filter's control interface, the other offers check boxes without acting on
 * them. A host creates a page with CreateInstance, connects it to the filter and activates it;
 * after that, user actions arrive in OnReceiveMessage.
 */
#pragma once
// The filter's two property pages: "Color" (picture values of ports 0..3)
// and the inert "Four In Three Out".

#include "filter/switch_port_control.h"
#include "platform/dshow/property_page.h"

namespace portmux {

// Dialog and control ids.
inline constexpr int kColorDialog = 102, kSensorRelayDialog = 103;
// The four inputs must stay consecutive, because the port is the id minus kInput1.
inline constexpr int kInput1 = 1015, kInput4 = 1018;
// Hue comes before saturation here but after it in the text ids, so a text id cannot be had by
// adding 11: 1021 + 11 is the saturation text.
inline constexpr int kBrightnessBar = 1019, kContrastBar = 1020, kHueBar = 1021, kSaturationBar = 1022,
                     kSharpnessBar = 1023, kDefaultButton = 1029;
inline constexpr int kBrightnessText = 1030, kContrastText = 1031, kSaturationText = 1032, kHueText = 1033,
                     kSharpnessText = 1034;
// These overlap ids of the Color page, so an id has a meaning only within its own page.
inline constexpr int kSensor1 = 1014, kRelay3 = 1020;

class CColorPropertyPage final : public dshow::CBasePropertyPage {
public:
    explicit CColorPropertyPage(IUnknown* outer);
    ~CColorPropertyPage() override;
    static com::CUnknown* CreateInstance(IUnknown* outer, com::HRESULT* hr);

    QWidget* CreateDialog(QWidget* parent) override;
    com::HRESULT OnConnect(IUnknown* object) override;
    com::HRESULT OnDisconnect() override;
    com::HRESULT OnActivate() override;
    com::HRESULT OnDeactivate() override;
    com::HRESULT OnApplyChanges() override;
    intptr_t OnReceiveMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    int CurrentPort() const { return port_; }

private:
    void ShowValues();

    dshow::IBaseFilter* filter_ = nullptr;    // counted
    ISwitchPortControl* control_ = nullptr;   // counted
    int port_ = 0;
    // Indexed by int(Picture) and then port. A column is refreshed from the filter when its input
    // is chosen.
    int32_t values_[5][16];  // brightness, contrast, saturation, hue, sharpness
    // False until OnActivate; commands and trackbar moves are ignored while it is.
    bool active_ = false;
};

class CSensorRelayPropertyPage final : public dshow::CBasePropertyPage {
public:
    explicit CSensorRelayPropertyPage(IUnknown* outer);
    static com::CUnknown* CreateInstance(IUnknown* outer, com::HRESULT* hr);
    QWidget* CreateDialog(QWidget* parent) override;
    intptr_t OnReceiveMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};

}  // namespace portmux
