#pragma once
// CNetworkSetupDlg (template 158, section "IDD_Network"): the live-video UDP
// port and the local TCP port range of the control connections, stored in
// the branch's subkey "network" and applied at once. Ports outside
// 1..65535 and a range whose start lies above its end are refused with a
// message; a UDP port that cannot be bound is reported and the old socket
// and stored port stay.

#include "client/ui/fl_dialogs.h"

#include <QDialog>

class QLineEdit;
class QRadioButton;

namespace fl {

class CNetworkSetupDlg : public QDialog {
public:
    static constexpr uint16_t kAutoStart = 1025;
    static constexpr uint16_t kAutoEnd = 65535;

    CNetworkSetupDlg(DialogContext& context, QWidget* parent = nullptr);

    // The members of the three edits (integer exchange).
    int udpPort = 0;
    int rangeStart = 0;
    int rangeEnd = 0;

    void OnInitDialog();
    // Checks, stores and applies; stays open on a refused entry.
    void OnOK();
    void OnAutoAssign();
    void OnPortRange();

    QLineEdit* UdpEdit() const { return udp_; }
    QLineEdit* StartEdit() const { return start_; }
    QLineEdit* EndEdit() const { return end_; }
    QRadioButton* AutoRadio() const { return auto_; }
    QRadioButton* RangeRadio() const { return range_; }

private:
    bool ReadInt(QLineEdit* edit, int* value);
    bool Refuse(QLineEdit* edit, const std::string& text);

    DialogContext& context_;
    QLineEdit* udp_;
    QLineEdit* start_;
    QLineEdit* end_;
    QRadioButton* auto_;
    QRadioButton* range_;
};

// Whether a UDP socket can be bound to the port now (tried and released).
bool UdpPortBindable(uint16_t port);

}  // namespace fl
