#include "client/ui/fl_dialog_network_setup.h"

#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/control_socket.h"
#include "client/core/messages.h"
#include "client/core/video_datagram_socket.h"
#include "client/ui/fl_dialog_text.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace fl {

namespace {

constexpr const char* kSection = "IDD_Network";
constexpr uint32_t kDefaultUdpPort = 9190;

bool ValidPort(int p) { return p >= 1 && p <= 65535; }

}  // namespace

bool UdpPortBindable(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

CNetworkSetupDlg::CNetworkSetupDlg(DialogContext& context, QWidget* parent) : QDialog(parent), context_(context) {
    setWindowTitle(DlgText(kSection, "IDD_Network", "Network Setup"));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    udp_ = new QLineEdit(this);    // 1403
    start_ = new QLineEdit(this);  // 1404
    end_ = new QLineEdit(this);    // 1405
    for (QLineEdit* e : {udp_, start_, end_}) e->setMaximumWidth(80);
    auto_ = new QRadioButton(DlgText(kSection, "IDC_AUTORADIO", "Auto assignment"), this);  // 1408
    range_ = new QRadioButton(DlgText(kSection, "IDC_RANGERADIO", "from"), this);           // 1409
    grid->addWidget(new QLabel(DlgText(kSection, "IDC_STATIC_UDPPORT", "Transmitting image via UDP port"), this), 0, 0, 1, 2);
    grid->addWidget(udp_, 0, 2);
    grid->addWidget(new QLabel(DlgText(kSection, "IDC_STATIC_TCPPORT", "Connecting via TCP port"), this), 1, 0, 1, 4);
    grid->addWidget(auto_, 2, 0, 1, 4);
    grid->addWidget(range_, 3, 0);
    grid->addWidget(start_, 3, 1);
    grid->addWidget(new QLabel(DlgText(kSection, "IDC_STATIC_TCPTO", "to"), this), 3, 2, Qt::AlignCenter);  // 1406
    grid->addWidget(end_, 3, 3);
    top->addLayout(grid);
    auto* box = new QDialogButtonBox(this);
    QPushButton* ok = box->addButton(DlgText(kSection, "IDOK", "OK"), QDialogButtonBox::AcceptRole);
    box->addButton(DlgText(kSection, "IDCANCEL", "Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(auto_, &QRadioButton::clicked, this, [this] { OnAutoAssign(); });
    connect(range_, &QRadioButton::clicked, this, [this] { OnPortRange(); });
    top->addWidget(box);
    OnInitDialog();
}

void CNetworkSetupDlg::OnInitDialog() {
    udpPort = int(ReadRegistryDword("network", "UDP_Port", kDefaultUdpPort));
    const PortRange range = context_.portRange ? *context_.portRange : PortRange{};
    const bool automatic = range.start == kAutoStart && range.end == kAutoEnd;
    auto_->setChecked(automatic);
    range_->setChecked(!automatic);
    start_->setEnabled(!automatic);
    end_->setEnabled(!automatic);
    rangeStart = range.start;
    rangeEnd = range.end;
    udp_->setText(QString::number(udpPort));
    start_->setText(QString::number(rangeStart));
    end_->setText(QString::number(rangeEnd));
}

void CNetworkSetupDlg::OnAutoAssign() {
    start_->setEnabled(false);
    end_->setEnabled(false);
}

void CNetworkSetupDlg::OnPortRange() {
    start_->setEnabled(true);
    end_->setEnabled(true);
}

bool CNetworkSetupDlg::Refuse(QLineEdit* edit, const std::string& text) {
    AppMessageBox(text, this, MB_ICONEXCLAMATION);
    edit->setFocus();
    edit->selectAll();
    return false;
}

bool CNetworkSetupDlg::ReadInt(QLineEdit* edit, int* value) {
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok);
    if (!ok) return Refuse(edit, GetDialogText(kSection, "IDS_NotInteger", "Please enter an integer."));
    *value = v;
    return true;
}

void CNetworkSetupDlg::OnOK() {
    const bool automatic = auto_->isChecked();
    if (!ReadInt(udp_, &udpPort)) return;
    // The range edits count only when the range is chosen.
    if (!automatic && (!ReadInt(start_, &rangeStart) || !ReadInt(end_, &rangeEnd))) return;
    const std::string badPort = GetDialogText(kSection, "IDS_PortRange", "Enter a port from 1 to 65535.");
    if (!ValidPort(udpPort)) return (void)Refuse(udp_, badPort);
    if (!automatic) {
        if (!ValidPort(rangeStart)) return (void)Refuse(start_, badPort);
        if (!ValidPort(rangeEnd)) return (void)Refuse(end_, badPort);
        if (rangeStart > rangeEnd)
            return (void)Refuse(start_, GetDialogText(kSection, "IDS_PortOrder",
                                                      "The first port must not be above the last port."));
    }

    // The new UDP port is tried before the working socket is given up.
    const uint32_t stored = ReadRegistryDword("network", "UDP_Port", kDefaultUdpPort);
    if (uint32_t(udpPort) != stored) {
        const std::string cannotBind = InsertArgument(
            GetDialogText(kSection, "IDS_UdpPortBusy", "UDP port %1 cannot be used. The previous port is kept."),
            std::to_string(udpPort));
        if (!UdpPortBindable(uint16_t(udpPort))) {
            WriteHistoryLog("Live video socket on UDP port %d cannot be made; port %u kept", udpPort,
                            unsigned(stored));
            return (void)Refuse(udp_, cannotBind);
        }
        if (context_.videoSocket) {
            const uint16_t old = context_.videoSocket->Port();
            const bool wasOpen = context_.videoSocket->IsOpen();
            if (!context_.videoSocket->Create(uint16_t(udpPort))) {
                // Taken between the try and the bind: back to the old port.
                if (wasOpen) context_.videoSocket->Create(old);
                WriteHistoryLog("Live video socket on UDP port %d cannot be made; port %u kept", udpPort,
                                unsigned(stored));
                return (void)Refuse(udp_, cannotBind);
            }
        }
        WriteRegistryDword("network", "UDP_Port", uint32_t(udpPort));
    }

    PortRange range = automatic ? PortRange{kAutoStart, kAutoEnd} : PortRange{uint16_t(rangeStart), uint16_t(rangeEnd)};
    if (context_.portRange) *context_.portRange = range;
    WriteRegistryDword("network", "port_start", range.start);
    WriteRegistryDword("network", "port_end", range.end);

    // Every recorder again, so that each learns the UDP port with its next
    // live-video request.
    if (context_.controls)
        for (auto& c : *context_.controls)
            if (c) c->Close();
    std::srand(unsigned(std::time(nullptr)));
    const uint16_t base = BaseLocalPort(range, unsigned(std::rand()) & 0x7FFF);
    if (context_.reconnectRecorders) context_.reconnectRecorders(base);
    accept();
}

}  // namespace fl
