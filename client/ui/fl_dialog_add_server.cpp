/*
 * Lets the user pick a discovered recorder or type one, and accepts only after a control
 * connection to it has opened. Showing the dialog starts its timers and hiding stops them; in
 * between, one sends discovery requests and another rebuilds the list. Fields and controls hold
 * the same values twice, so handlers call ReadControls before using the fields and WriteControls
 * to show a change. OK and a double click both end in ConnectionTest, but only OK can dial first.
 * The socket opened there stays with the dialog until TakeSocket moves it out.
 */
#include "client/ui/fl_dialog_add_server.h"

#include "client/core/control_socket.h"
#include "client/core/discovery_socket.h"
#include "client/core/messages.h"
#include "client/ui/fl_dialog_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <ctime>

namespace fl {

namespace {

constexpr const char* kSection = "IDD_ADD_Server";
constexpr const char* kListSection = "IDD_ServerManager";
constexpr const char* kDialUpAddress = "192.168.55.1";

// The port text read as a decimal number; 0 when it is not one.
uint32_t PortNumber(const std::string& text) {
    // An empty text or "90x" gives 0, while "70000" comes back as 70000 and is refused later by
    // the range check in ConnectionTest.
    bool ok = false;
    const uint32_t v = QString::fromStdString(text).trimmed().toUInt(&ok);
    return ok ? v : 0;
}

}  // namespace

CAddServerDlg::CAddServerDlg(DialogContext& context, QWidget* parent)
    : QDialog(parent), context_(context), socket_(std::make_unique<CControlSocket>()) {
    auto* top = new QVBoxLayout(this);
    list_ = new QTableWidget(0, 3, this);  // 1484
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->setMinimumSize(290, 160);
    top->addWidget(list_);
    auto* grid = new QGridLayout;
    address_ = new QLineEdit(this);  // 405
    port_ = new QLineEdit(this);     // 1379
    grid->addWidget(new QLabel(DlgText(kSection, "IDC_STATIC_Address", "IP Address"), this), 0, 0);  // 1380
    grid->addWidget(address_, 0, 1);
    grid->addWidget(new QLabel(DlgText(kSection, "IDC_STATIC_Port", "Port"), this), 1, 0);  // 1381
    grid->addWidget(port_, 1, 1);
    dialUp_ = new QCheckBox(DlgText(kSection, "IDC_USEDIALUP", "Use Dial-Up Networking"), this);  // 1390
    phonebook_ = new QComboBox(this);                                                                // 1391
    grid->addWidget(dialUp_, 2, 0, 1, 2);
    grid->addWidget(phonebook_, 3, 0, 1, 2);
    top->addLayout(grid);
    auto* box = new QDialogButtonBox(this);
    QPushButton* ok = box->addButton(DlgText(kSection, "IDOK", "OK"), QDialogButtonBox::AcceptRole);
    QPushButton* refresh = box->addButton(DlgText(kSection, "IDREFRESH", "Refresh"), QDialogButtonBox::ActionRole);
    box->addButton(DlgText(kSection, "IDCANCEL", "Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
    // clicked and activated are not emitted by setChecked or setCurrentIndex, so the code can set
    // the box and the combo without re-entering these handlers.
    connect(dialUp_, &QCheckBox::clicked, this, [this] { OnUseDialUp(); });
    connect(phonebook_, &QComboBox::activated, this, [this] { OnPhonebookChanged(); });
    connect(list_, &QTableWidget::cellClicked, this, [this](int row, int) { OnListClick(row); });
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OnListDblClk(row); });
    top->addWidget(box);

    timer1_.setInterval(kDiscoveryPeriodMs);
    timer0_.setInterval(kDiscoveryPeriodMs);
    firstRefill_.setSingleShot(true);
    firstRefill_.setInterval(kFirstRefillDelayMs);
    connect(&timer1_, &QTimer::timeout, this, [this] { OnTimer(1); });
    connect(&timer0_, &QTimer::timeout, this, [this] { OnTimer(0); });
    // Only starts the refill timer: with requests at 0, 5 and 10 s, the timed refills come at 6
    // and 11 s.
    connect(&firstRefill_, &QTimer::timeout, this, [this] { timer0_.start(); });
}

CAddServerDlg::~CAddServerDlg() = default;

uint32_t CAddServerDlg::PortNumber() const { return fl::PortNumber(port); }

std::unique_ptr<CControlSocket> CAddServerDlg::TakeSocket() {
    auto s = std::move(socket_);
    // A fresh socket takes the old one's place, so Socket() and a later ConnectionTest never meet
    // a null pointer.
    socket_ = std::make_unique<CControlSocket>();
    return s;
}

void CAddServerDlg::showEvent(QShowEvent* e) {
    OnInitDialog();
    QDialog::showEvent(e);
}

void CAddServerDlg::hideEvent(QHideEvent* e) {
    timer1_.stop();
    timer0_.stop();
    // Must stop as well, or it could start timer0_ after the dialog is hidden.
    firstRefill_.stop();
    QDialog::hideEvent(e);
}

void CAddServerDlg::OnInitDialog() {
    setWindowTitle(QString::fromStdString(title));
    list_->setHorizontalHeaderLabels({DlgText(kListSection, "ServerName", "Server Name"),
                                      DlgText(kListSection, "IPAddress", "IP Address"),
                                      DlgText(kListSection, "Port", "Port")});
    list_->setColumnWidth(0, 100);
    list_->setColumnWidth(1, 100);
    list_->setColumnWidth(2, 60);
    phonebook_->setEnabled(false);
    // Dial-up starts switched off on each show, whatever the last run chose; address and port are
    // written back as they were left.
    phonebookEntry.clear();
    useDialUp = false;
    WriteControls();
    if (CDiscoverySocket* d = context_.discovery ? context_.discovery() : nullptr) d->SendRequest();
    timer1_.start();
    // Fills the list at once from what discovery already holds, ahead of the first timed refill.
    FillList();
    // The list refills about a second after each request, when the replies are in.
    firstRefill_.start();
}

void CAddServerDlg::FillList() {
    // Removing the rows also drops the selection; an address and port already copied into the
    // edits stay.
    list_->setRowCount(0);
    // A missing callback and one that returns null both leave the list empty.
    CDiscoverySocket* d = context_.discovery ? context_.discovery() : nullptr;
    if (!d) return;
    const auto& servers = d->Servers();
    list_->setRowCount(int(servers.size()));
    for (size_t i = 0; i < servers.size(); ++i) {
        // Names come from whoever answered: items show plain text.
        auto* name = new QTableWidgetItem(QString::fromStdString(servers[i].name));
        name->setData(Qt::UserRole, int(i));
        list_->setItem(int(i), 0, name);
        list_->setItem(int(i), 1, new QTableWidgetItem(QString::fromStdString(servers[i].address)));
        list_->setItem(int(i), 2, new QTableWidgetItem(QString::number(servers[i].port)));
    }
}

void CAddServerDlg::OnTimer(int id) {
    if (id == 1) {
        if (CDiscoverySocket* d = context_.discovery ? context_.discovery() : nullptr) d->SendRequest();
    } else if (id == 0) {
        FillList();
    }
}

void CAddServerDlg::OnRefresh() { FillList(); }

void CAddServerDlg::ReadControls() {
    address = address_->text().toStdString();
    port = port_->text().toStdString();
    useDialUp = dialUp_->isChecked();
}

void CAddServerDlg::WriteControls() {
    address_->setText(QString::fromStdString(address));
    port_->setText(QString::fromStdString(port));
    dialUp_->setChecked(useDialUp);
}

void CAddServerDlg::OnUseDialUp() {
    ReadControls();
    if (useDialUp) {
        std::vector<std::string> names;
        if (context_.dialer) {
            // A failed query leaves the combo, the address and the entry as they were, though
            // useDialUp already holds the new tick. An empty phone book leads to CreateEntry, and
            // the names are read again only if that succeeds.
            if (!context_.dialer->Entries(names)) return;  // nothing refreshed
            if (names.empty() && context_.dialer->CreateEntry(this) && !context_.dialer->Entries(names)) return;
        }
        phonebook_->clear();
        for (const std::string& n : names) phonebook_->addItem(QString::fromStdString(n));
        // Sorting comes before index 0 is chosen, so the preselected entry is the first in sorted
        // order. Since setCurrentIndex does not emit activated, phonebookEntry is set by hand
        // below. With no entries the address stays editable.
        phonebook_->model()->sort(0);
        if (phonebook_->count() > 0) {
            phonebook_->setCurrentIndex(0);
            address = kDialUpAddress;
            phonebookEntry = phonebook_->itemText(0).toStdString();
            address_->setReadOnly(true);
            phonebook_->setEnabled(true);
        }
    } else {
        address_->setReadOnly(false);
        phonebook_->setEnabled(false);
        // Keeps the fixed dial-up address from staying behind as the target of a direct
        // connection; the port is kept.
        address.clear();
    }
    WriteControls();
}

void CAddServerDlg::OnPhonebookChanged() {
    if (phonebook_->count() > 0) phonebookEntry = phonebook_->currentText().toStdString();
}

bool CAddServerDlg::PickRow(int row) {
    // A click can also deselect a row (Ctrl+click on the selected one), so the row must be both
    // current and selected. Only the edits change here; a caller that needs the fields runs
    // ReadControls afterwards.
    if (row < 0 || row >= list_->rowCount() || list_->currentRow() != row) return false;
    QTableWidgetItem* item = list_->item(row, 0);
    if (!item || !item->isSelected()) return false;
    address_->setText(list_->item(row, 1)->text());
    port_->setText(list_->item(row, 2)->text());
    return true;
}

void CAddServerDlg::OnListClick(int row) { PickRow(row); }

void CAddServerDlg::OnListDblClk(int row) {
    if (!PickRow(row)) return;
    ReadControls();  // the dial-up choice is not consulted here
    if (ConnectionTest()) {
        WriteControls();
        accept();
    }
}

bool CAddServerDlg::DialUpActive() const {
    return context_.dialer && !phonebookEntry.empty() && context_.dialer->IsConnected(phonebookEntry);
}

void CAddServerDlg::OnOK() {
    ReadControls();
    // A ticked box with an empty phonebook list counts as no dial-up and goes straight to the
    // connection test.
    const bool dialUp = useDialUp && phonebook_->count() > 0;
    if (dialUp && context_.dialer) {
        if (context_.dialer->IsConnected(phonebookEntry)) {
            std::string text = GetString(152, 5027);
            if (const auto p = text.find("%s"); p != std::string::npos) text.replace(p, 2, phonebookEntry);
            AppMessageBox(text, this);
            return;
        }
        std::string user, password;
        if (!context_.dialer->ReadDialParams(phonebookEntry, user, password)) return;
        // Blocks input to the dialog while Dial runs, so OK cannot be pressed a second time.
        setEnabled(false);
        const bool dialled = context_.dialer->Dial(this, phonebookEntry, user, password);
        setEnabled(true);
        // Overwritten before the result is checked, so the failure return below comes after it
        // too.
        std::fill(password.begin(), password.end(), '\0');
        if (!dialled) return;
    }
    if (!ConnectionTest()) {
        // DialUpActive also checks the dialer for null, which the HangUp call relies on. An entry
        // that was already connected returned earlier, so the link dropped here is one dialled by
        // this call.
        if (dialUp && DialUpActive()) context_.dialer->HangUp(phonebookEntry);
        return;
    }
    accept();
}

bool CAddServerDlg::ConnectionTest() {
    std::srand(unsigned(std::time(nullptr)));
    const PortRange range = context_.portRange ? *context_.portRange : PortRange{};
    // The low 15 bits of rand(), 0 to 32767, feed the choice of base port. The seed changes once a
    // second, so two tests within the same second get the same value.
    const uint16_t base = BaseLocalPort(range, unsigned(std::rand()) & 0x7FFF);
    // Retries reuse one socket object, so whatever the previous attempt left open is closed before
    // binding again.
    socket_->Close();
    const bool bound = socket_->CreateInRange(range, base) != 0;
    // The chain below short-circuits: Connect runs only with a bound socket and a port from 1 to
    // 65535.
    const uint32_t to = fl::PortNumber(port);
    // Port 0 is no recorder: the connection fails without reaching anyone.
    bool ok = bound && to != 0 && to <= 65535 && socket_->Connect(address, to);
    if (ok && socket_->IsConnecting()) {
        // The socket gives up on its own after its connect bound.
        QEventLoop wait;
        // The local loop keeps timers and sockets served while this call waits, and looks at the
        // socket every 10 ms. User input is held back, so a click cannot start a second test
        // inside this one.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (!socket_->IsConnecting()) wait.quit();
        });
        poll.start(10);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        // The loop ends on success and failure alike; only a socket that is still open means a
        // connection.
        ok = socket_->IsOpen() && !socket_->IsConnecting();
    }
    if (!ok) {
        socket_->Close();
        AppMessageBox(GetDialogText(kSection, "IDS_ConnectFail", "Failed to connect server!"), this);
        return false;
    }
    // Returns without waiting for the reply, so the dialog can close before the recorder has
    // answered.
    socket_->RequestServerInfo();
    return true;
}

}  // namespace fl
