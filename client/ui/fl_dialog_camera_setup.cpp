#include "client/ui/fl_dialog_camera_setup.h"

#include "client/core/control_socket.h"
#include "client/core/display_slot.h"
#include "client/ui/fl_dialog_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace fl {

namespace {

constexpr const char* kSection = "IDD_CameraSetup";

std::string ChannelKey(int row) { return "IDC_Channel" + std::to_string(row + 1); }

}  // namespace

CCameraSetupDlg::CCameraSetupDlg(DialogContext& context, QWidget* parent) : QDialog(parent), context_(context) {
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(DlgText(kSection, "IDC_STATIC_CameraSetup", "Camera Setup"), this);  // 1360
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(6);
    // Two halves of eight rows, each under its own headings.
    for (int half = 0; half < 2; ++half) {
        const int col = half * 6;
        const char* keys[5][2] = {{"IDC_STATIC_ChannelNo", "Channel Name"},
                                  {"IDC_STATIC_ServerName", "Server Name"},
                                  {"IDC_STATIC_CameraNo", "Camera Name"},
                                  {"IDC_STATIC_Display", "Display"},
                                  {"IDC_STATIC_Record", "Record"}};
        for (int k = 0; k < 5; ++k) grid->addWidget(new QLabel(DlgText(kSection, keys[k][0], keys[k][1]), group), 0, col + k);
        if (half == 0) grid->setColumnMinimumWidth(5, 16);
    }
    for (int i = 0; i < kSlotCount; ++i) {
        Row& r = rows_[size_t(i)];
        const int line = 1 + i % 8, col = (i / 8) * 6;
        r.labelText = QString("Channel%1").arg(i + 1);  // the template's "Channel 1" replaced, no blank
        r.label = new QLabel(group);  // 1343 + i: kept under its edit
        r.label->setTextFormat(Qt::PlainText);
        r.label->hide();
        r.edit = new QLineEdit(group);  // 1326 + i
        r.edit->setFrame(false);
        r.edit->setMinimumWidth(110);
        r.edit->installEventFilter(this);
        r.server = new QComboBox(group);  // 1419 + i
        r.server->setMinimumWidth(120);
        r.camera = new QComboBox(group);  // 1435 + i
        r.camera->setMinimumWidth(120);
        r.display = new QCheckBox(group);  // 1451 + i
        r.record = new QCheckBox(group);   // 1467 + i
        grid->addWidget(r.label, line, col);
        grid->addWidget(r.edit, line, col);
        grid->addWidget(r.server, line, col + 1);
        grid->addWidget(r.camera, line, col + 2);
        grid->addWidget(r.display, line, col + 3, Qt::AlignCenter);
        grid->addWidget(r.record, line, col + 4, Qt::AlignCenter);
        connect(r.server, &QComboBox::activated, this, [this, i] { OnServerChanged(i); });
    }
    top->addWidget(group);
    auto* box = new QDialogButtonBox(this);
    QPushButton* ok = box->addButton(DlgText(kSection, "IDOK", "OK"), QDialogButtonBox::AcceptRole);
    box->addButton(DlgText(kSection, "IDCANCEL", "Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
    OnInitDialog();
}

const CControlSocket* CCameraSetupDlg::Control(int server) const {
    if (server < 0 || !context_.controls || size_t(server) >= context_.controls->size()) return nullptr;
    return (*context_.controls)[size_t(server)].get();
}

void CCameraSetupDlg::FillCameras(QComboBox* combo, int server) const {
    const CControlSocket* c = Control(server);
    if (!c) return;
    const uint32_t mask = c->GetCameraMask();
    for (int n = 0; n < kSlotCount; ++n)
        if ((mask >> n) & 1u && size_t(n) < c->cameraNames.size())
            combo->addItem(QString::fromStdString(c->cameraNames[size_t(n)]), n);
}

void CCameraSetupDlg::OnInitDialog() {
    setWindowTitle(DlgText(kSection, "IDD_CameraSetup", "Camera Setup"));
    CUser& user = *context_.user;
    if (user.cameras.empty()) user.cameras.assign(kSlotCount, CCameraSetup{});  // server and camera 0xFFFF
    const auto& recorders = user.recorders;
    for (int i = 0; i < kSlotCount; ++i) {
        Row& r = rows_[size_t(i)];
        const CCameraSetup& setup = size_t(i) < user.cameras.size() ? user.cameras[size_t(i)] : CCameraSetup{};
        r.labelText = QString::fromStdString(GetDialogText(kSection, ChannelKey(i), r.labelText.toStdString()));
        r.server->clear();
        r.camera->clear();
        for (const CServerManager& s : recorders) r.server->addItem(QString::fromStdString(s.name));
        r.server->setCurrentIndex(-1);
        r.display->setChecked(false);
        r.record->setChecked(false);
        if (setup.recorderIndex != kNoIndex && setup.recorderIndex < recorders.size()) {
            r.server->setCurrentIndex(setup.recorderIndex);
            const CControlSocket* c = Control(setup.recorderIndex);
            if (c && !c->cameraNames.empty()) {
                FillCameras(r.camera, setup.recorderIndex);
                r.camera->setCurrentIndex(-1);
                for (int k = 0; k < r.camera->count(); ++k) {
                    const size_t n = size_t(r.camera->itemData(k).toInt());
                    if (n < c->cameraIds.size() && c->cameraIds[n] == setup.camera) {
                        r.camera->setCurrentIndex(k);
                        break;
                    }
                }
            }
            r.display->setChecked(setup.display != 0);
            r.record->setChecked(setup.record != 0);
        }
        if (!setup.name.empty()) r.labelText = QString::fromStdString(setup.name);
        r.editText = r.labelText;
        r.label->setText(r.labelText);
        r.edit->setText(r.editText);
    }
}

bool CCameraSetupDlg::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
        for (int i = 0; i < kSlotCount; ++i)
            if (o == rows_[size_t(i)].edit) {
                if (e->type() == QEvent::FocusIn)
                    OnNameSetFocus(i);
                else
                    OnNameKillFocus(i);
                break;
            }
    return QDialog::eventFilter(o, e);
}

void CCameraSetupDlg::OnNameSetFocus(int row) {
    Row& r = rows_[size_t(row)];
    r.editText = r.labelText;
    r.edit->setText(r.editText);
    if (row < 2) r.edit->selectAll();  // the first two rows only
}

void CCameraSetupDlg::OnNameKillFocus(int row) {
    Row& r = rows_[size_t(row)];
    r.editText = r.edit->text();
    r.labelText = r.editText;
    r.label->setText(r.labelText);
    update();
}

void CCameraSetupDlg::OnServerChanged(int row) {
    Row& r = rows_[size_t(row)];
    r.camera->clear();
    FillCameras(r.camera, r.server->currentIndex());
    r.camera->setCurrentIndex(-1);
    r.display->setChecked(false);
    r.record->setChecked(false);
}

uint32_t CCameraSetupDlg::IsPtzCamera(uint16_t serverIndex, uint16_t camera) const {
    const auto& recorders = context_.user->recorders;
    if (serverIndex > 16 || camera > 16 || serverIndex >= recorders.size()) return 0;
    return recorders[serverIndex].ptzMask & (1u << camera);
}

void CCameraSetupDlg::OnOK() {
    CUser& user = *context_.user;
    if (user.cameras.size() < size_t(kSlotCount)) user.cameras.resize(kSlotCount);
    for (CServerManager& s : user.recorders) s.cameraMask = 0;
    std::vector<DisplaySlot>* slotList = context_.displaySlots;
    for (int i = 0; i < kSlotCount; ++i) {
        Row& r = rows_[size_t(i)];
        CCameraSetup& setup = user.cameras[size_t(i)];
        r.editText = r.edit->text().left(int(kMaxNameChars));
        r.labelText = r.editText;
        setup.name = r.labelText.toStdString();
        const int s = r.server->currentIndex();
        setup.recorderIndex = s < 0 ? kNoIndex : uint16_t(s);
        setup.camera = r.camera->currentIndex() < 0 ? kNoIndex : uint16_t(r.camera->currentData().toInt());
        setup.display = r.display->isChecked() ? 1 : 0;
        setup.record = r.record->isChecked() ? 1 : 0;
        setup.ptz = IsPtzCamera(setup.recorderIndex, setup.camera);
        const bool wanted = setup.display || setup.record || setup.schedule;
        if (wanted && setup.recorderIndex != kNoIndex && setup.camera != kNoIndex &&
            setup.recorderIndex < user.recorders.size()) {
            CServerManager& server = user.recorders[setup.recorderIndex];
            server.cameraMask |= 1u << (setup.camera % 32);
            if (slotList && size_t(i) < slotList->size()) {
                DisplaySlot& slot = (*slotList)[size_t(i)];
                slot.camera = setup.camera;
                slot.senderAddress = ResolveSlotAddress(server.address);
                slot.user = user.name;
                slot.lastFrame = kSlotStartTime;
            }
            if (context_.setTileTip) {
                const CControlSocket* c = Control(setup.recorderIndex);
                const std::string camera =
                    c && setup.camera < c->cameraNames.size() ? c->cameraNames[setup.camera] : std::string();
                context_.setTileTip(i, setup.name + " / " + server.name + " / " + camera);
            }
        }
        if (slotList && size_t(i) < slotList->size()) (*slotList)[size_t(i)].row = uint16_t(i);
    }
    // Every recorder learns its new set, an empty one included (that stops its stream).
    if (context_.controls)
        for (size_t k = 0; k < context_.controls->size() && k < user.recorders.size(); ++k)
            if (CControlSocket* c = (*context_.controls)[k].get()) {
                c->requestedCameraMask = user.recorders[k].cameraMask;
                c->RequestLiveVideo();
            }
    if (context_.saveUsers) context_.saveUsers();
    accept();
}

}  // namespace fl
