/*
 * Builds the network setup page and moves its values between the widgets and the registry-style
 * settings store. Load fills the widgets from the store; Save checks the input, seals a newly
 * typed dynamic DNS password and only then writes. OnUpdate saves first and then rebuilds the web
 * pages from a template file with the same values. The stored password is held in its sealed form
 * beside the widgets and is never put into the edit field. Handlers for user edits mark the page
 * as changed.
 */
#include "recorder/setup/network_page.h"

#include "recorder/setup/folder_pick.h"

#include "platform/appdir/app_dir.h"
#include "platform/seal/secret_seal.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/net/status_helpers.h"

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <bit>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSealMark = "KXS1";
constexpr const char* kStoredPrefix = "KXS1:";
constexpr int kLangSureUpdate = 247;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Shows the wait cursor for the lifetime of the object. Qt stacks override cursors, so each set
// needs its restore; the destructor provides it on every way out of the scope.
struct LeaveWaitCursor {
    LeaveWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~LeaveWaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// An empty password is stored as an empty string without touching the key file. Otherwise the
// result is the prefix followed by the sealed bytes in Base64, since those bytes are binary and
// the store takes text. On failure `stored` is left as it was.
bool SealDynDnsPassword(const std::string& keyFile, const std::string& plain, std::string* stored) {
    if (plain.empty()) {
        stored->clear();
        return true;
    }
    platform::SecretSealer sealer(keyFile, kSealMark);
    const auto sealed = sealer.Seal(plain);
    if (!sealed) return false;
    *stored = kStoredPrefix + QByteArray(sealed->data(), qsizetype(sealed->size())).toBase64().toStdString();
    return true;
}

// The reverse of SealDynDnsPassword. True with an empty `plain` means that no password is stored;
// false means that the value could not be read.
bool OpenDynDnsPassword(const std::string& keyFile, const std::string& stored, std::string* plain) {
    plain->clear();
    if (stored.empty()) return true;
    // A value without the prefix is refused instead of being taken as plain text.
    if (stored.rfind(kStoredPrefix, 0) != 0) return false;
    // The 5 is the length of kStoredPrefix, colon included, and must change with it.
    const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(stored.substr(5)),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // Decoding is set to give nothing at the first bad character, so this catches damaged text as
    // well as a prefix with nothing after it.
    if (raw.isEmpty()) return false;
    platform::SecretSealer sealer(keyFile, kSealMark);
    return sealer.Open(std::string_view(raw.constData(), size_t(raw.size())), *plain) ==
           platform::SecretSealer::OpenResult::Opened;
}

// Looks up the machine's own host name and returns its IPv4 addresses in resolver order. A failed
// name or address lookup gives an empty list, and the server box then simply offers no choices.
std::vector<std::string> HostAddresses() {
    std::vector<std::string> out;
    char host[256] = {};
    // One byte less than the buffer is offered, so the zero at the end survives even when the name
    // is cut.
    if (gethostname(host, sizeof host - 1) != 0) return out;
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) return out;
    for (addrinfo* a = list; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            std::string s = text;
            // The resolver can list one address several times; only the first is kept.
            if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
        }
    }
    freeaddrinfo(list);
    return out;
}

FNetworkSetting::FNetworkSetting(Options options, QWidget* parent)
    : CSetupPage(kPage, "IDD_Network", parent), options_(std::move(options)) {
    setObjectName("IDD_Network");
    // The order matters: the key file's default path is built from appDir, and Build reads the
    // finished options.
    if (options_.appDir.empty()) options_.appDir = platform::appDirPath();
    if (options_.keyFile.empty()) options_.keyFile = (options_.appDir / kDynDnsKeyFileName).string();
    if (options_.hostAddresses.empty()) options_.hostAddresses = HostAddresses();
    Build();
}

// A count of zero or more in the options wins, and a negative one asks GetCameraCount. The result
// is held to 0 to 16 because the page has 16 boxes and the mask 16 bits.
int FNetworkSetting::CameraCount() const {
    const int n = options_.cameraCount >= 0 ? options_.cameraCount : GetCameraCount();
    return std::clamp(n, 0, 16);
}

// Creates the widgets first, then their layouts, and connects the edit signals last, so that
// filling the controls here does not mark the page as changed.
void FNetworkSetting::Build() {
    const auto edit = [this](int id) { return Named(new QLineEdit(this), id); };
    auto* general = Named(new QGroupBox("General", this), 1378, "IDC_STATIC_General");
    server_ = Named(new QComboBox(general), 1026);
    server_->setEditable(true);
    server_->lineEdit()->setMaxLength(int(kMaxServerName));
    for (const std::string& a : options_.hostAddresses) server_->addItem(Q(a));
    log_ = edit(1212);
    qualitySlider_ = Named(new QSlider(Qt::Horizontal, this), 1093);
    qualitySlider_->setRange(0, 100);
    qualitySlider_->setValue(50);
    quality_ = edit(1210);
    quality_->setValidator(new QIntValidator(0, 100, quality_));
    auto* qualityLabel = Named(new QLabel("JPEG Quality", this), 1380, "IDC_STATIC_JPEGQ");
    // Hidden as on the template: the quality is kept but not offered.
    for (QWidget* w : std::initializer_list<QWidget*>{qualitySlider_, quality_, qualityLabel}) w->hide();
    auto* logBrowse = Named(new QPushButton("...", this), 1213);
    auto* g = new QGridLayout(general);
    g->addWidget(Named(new QLabel("Server IP", general), 1379, "IDC_STATIC_SvrIP"), 0, 0);
    g->addWidget(server_, 0, 1, 1, 2);
    g->addWidget(Named(new QLabel("Event Log", general), 1381, "IDC_STATIC_EventLog"), 1, 0);
    g->addWidget(log_, 1, 1);
    g->addWidget(logBrowse, 1, 2);

    auto* camGroup = Named(new QGroupBox("Transmitting Cameras", this), 1333, "IDC_STATIC_Cam");
    auto* cg = new QGridLayout(camGroup);
    all_ = Named(new QCheckBox("All", camGroup), 1272, "IDC_All");
    cg->addWidget(all_, 0, 0);
    for (int i = 0; i < 16; ++i) {
        auto* b = Named(new QCheckBox(QString::number(i + 1), camGroup), 1094 + i);
        // All 16 boxes exist whatever the camera count; those beyond it are only disabled, so
        // cameras_ can be indexed by mask bit.
        b->setEnabled(i < CameraCount());
        cameras_.push_back(b);
        // Eight boxes to a row, below the All box: index 9, camera 10, lands in row 2, column 1.
        cg->addWidget(b, 1 + i / 8, i % 8);
        // clicked comes only from the user, not from setChecked. That lets Load, OnAllBox and
        // OnCameraBox set each other's boxes without calling the handlers again.
        connect(b, &QCheckBox::clicked, this, [this, i] { OnCameraBox(i); });
    }
    connect(all_, &QCheckBox::clicked, this, [this] { OnAllBox(); });

    auto* webGroup = new QGroupBox(this);
    auto* wg = new QGridLayout(webGroup);
    web_ = Named(new QCheckBox("Enable WebCam server", webGroup), 1091, "IDC_ENABLE_WebCam");
    webPort_ = edit(1028);
    webRoot_ = edit(1027);
    webRoot_->setMaxLength(kMaxWebRoot);
    auto* rootBrowse = Named(new QPushButton("...", this), 1092);
    security_ = Named(new QCheckBox("Ask for password when remote clients login", webGroup), 1311,
                      "IDC_ENABLE_WebCam_Security");
    wg->addWidget(web_, 0, 0, 1, 2);
    wg->addWidget(Named(new QLabel("Port", webGroup), 1382, "IDC_STATIC_Port"), 0, 2);
    wg->addWidget(webPort_, 0, 3);
    wg->addWidget(Named(new QLabel("Web Root", webGroup), 1383, "IDC_STATIC_WebRoot"), 1, 0);
    wg->addWidget(webRoot_, 1, 1, 1, 2);
    wg->addWidget(rootBrowse, 1, 3);
    wg->addWidget(security_, 2, 0, 1, 4);

    auto* remoteRow = new QHBoxLayout;
    remote_ = Named(new QCheckBox("Enable RemoteView server via TCP/IP", this), 1211, "IDC_ENABLE_RemoteView");
    remotePort_ = edit(1029);
    auto* remotePortLabel = Named(new QLabel("Port", this), 1388, "IDC_STATIC_Port");
    remoteRow->addWidget(remote_);
    remoteRow->addStretch();
    remoteRow->addWidget(remotePortLabel);
    remoteRow->addWidget(remotePort_);
    // Hidden, but still loaded and saved: the port must be valid for Save even when it is not
    // shown.
    if (options_.noRemoteView) {
        remote_->hide();
        remotePort_->hide();
    }
    for (QLineEdit* e : {webPort_, remotePort_}) {
        // This only limits typing. It lets 0 and an empty field through, and Save refuses both.
        e->setValidator(new QIntValidator(0, 65535, e));
        e->setMaximumWidth(80);
    }

    auto* dns = Named(new QGroupBox("Dynamic DNS", this), 1387, "IDC_STATIC_DynamicDNS");
    auto* dg = new QGridLayout(dns);
    domain_ = edit(1384);
    password_ = edit(1051);
    password_->setEchoMode(QLineEdit::Password);
    dg->addWidget(Named(new QLabel("Domain Name", dns), 1385, "IDC_STATIC_Domain"), 0, 0);
    dg->addWidget(domain_, 0, 1);
    dg->addWidget(Named(new QLabel("Password", dns), 1386, "IDC_STATIC_Password"), 1, 0);
    dg->addWidget(password_, 1, 1);

    QWidget* buttons = MakeCommonButtons(setuppage::kUpdateIdAlt);
    AddCaption(UpdateButton(), "IDC_Update");
    auto* all = new QVBoxLayout(this);
    all->addWidget(general);
    all->addWidget(camGroup);
    all->addWidget(webGroup);
    all->addLayout(remoteRow);
    all->addWidget(dns);
    all->addStretch(1);
    all->addWidget(buttons);
    resize(600, 640);

    const auto changed = [this] { MarkChanged(); };
    connect(server_, &QComboBox::currentIndexChanged, this, changed);
    connect(server_->lineEdit(), &QLineEdit::textEdited, this, changed);
    for (QLineEdit* e : {log_, webRoot_, webPort_, remotePort_, domain_, password_})
        connect(e, &QLineEdit::textEdited, this, changed);
    for (QCheckBox* b : {web_, security_, remote_}) connect(b, &QCheckBox::clicked, this, changed);
    // Text and slider follow each other without a loop, because setText does not emit textEdited
    // and the slider signals only when its value really changes.
    connect(quality_, &QLineEdit::textEdited, this, [this](const QString& t) { qualitySlider_->setValue(t.toInt()); });
    connect(qualitySlider_, &QSlider::valueChanged, this, [this](int v) { quality_->setText(QString::number(v)); });
    connect(rootBrowse, &QPushButton::clicked, this, [this] { OnBrowseWebRoot(); });
    connect(logBrowse, &QPushButton::clicked, this, [this] { OnBrowseLog(); });
    SetLanguageTexts();
    SetInitialised();
}

QLineEdit* FNetworkSetting::Edit(int id) const { return findChild<QLineEdit*>(QString::number(id)); }
QCheckBox* FNetworkSetting::Box(int id) const { return findChild<QCheckBox*>(QString::number(id)); }

void FNetworkSetting::OnSync(intptr_t arg) {
    // Zero does nothing, so edits not yet saved stay in the widgets.
    if (arg != 0) Load();
}

void FNetworkSetting::Load() {
    server_->setEditText(Q(RegString("Network", "ServerName")));
    std::string log = RegString("Network", "log");
    // The default path goes into the field like any other value, so the next Save writes it to the
    // store.
    if (log.empty()) log = (options_.appDir / "history.log").string();
    log_->setText(Q(log));
    const int quality = RegInt("Network", "quality", 40);
    // The slider goes first because its signal rewrites the text; the text is then set to the
    // number as stored, before clamping.
    qualitySlider_->setValue(std::clamp(quality, 0, 100));
    quality_->setText(QString::number(quality));
    const uint32_t mask = uint32_t(RegInt("Network", "camera", 0));
    all_->setChecked(true);
    // Bit i is camera i + 1. Disabled boxes take their bit too, so the mask of cameras beyond the
    // present count survives a Load and Save.
    for (int i = 0; i < 16; ++i) cameras_[size_t(i)]->setChecked(mask & (1u << i));
    // The All box stays checked only when as many bits are set as there are cameras. With 4
    // cameras, mask 5 (cameras 1 and 3) has 2 bits and clears it.
    if (std::popcount(mask & 0xFFFFu) != CameraCount()) all_->setChecked(false);
    web_->setChecked(RegInt("Network\\WebCam", "enable", 0) == 1);
    std::string root = RegString("Network\\WebCam", "path");
    if (root.empty()) root = (options_.appDir / "WebCam").string();
    webRoot_->setText(Q(root));
    webPort_->setText(QString::number(RegInt("Network\\WebCam", "port", 80)));
    security_->setChecked(RegInt("Network\\WebCam", "security", 0) == 1);
    remote_->setChecked(RegInt("Network\\RemoteView", "enable", 0) == 1);
    remotePort_->setText(QString::number(RegInt("Network\\RemoteView", "port", 9090)));
    domain_->setText(Q(RegString("Network\\dyndns", "domain1")));
    // Only the sealed form is kept. The field stays empty and the placeholder tells that a
    // password exists.
    storedPassword_ = RegString("Network\\dyndns", "passwd1");
    password_->clear();
    password_->setPlaceholderText(storedPassword_.empty() ? QString() : QString("(stored)"));
}

// Every check, and the sealing, comes before the first write, so a refused value leaves the store
// untouched. New checks belong above the first RegSetString.
bool FNetworkSetting::Save() {
    const std::string serverName = server_->currentText().toStdString();
    if (!ValidServerName(serverName)) {
        AppMessageBox("The server name must be a host name or an IP address (at most 64 characters).", this);
        return false;
    }
    bool ok = false;
    const int quality = quality_->text().toInt(&ok);
    if (!ok || quality < 0 || quality > 100) {
        AppMessageBox("Please enter an integer between 0 and 100.", this);
        return false;
    }
    if (webRoot_->text().size() > kMaxWebRoot) {
        AppMessageBox("Please enter no more than 256 characters.", this);
        return false;
    }
    bool okWeb = false, okRemote = false;
    const int webPort = webPort_->text().toInt(&okWeb);
    const int remotePort = remotePort_->text().toInt(&okRemote);
    if (!okWeb || !okRemote || webPort < 1 || webPort > 65535 || remotePort < 1 || remotePort > 65535) {
        AppMessageBox("Please enter an integer between 1 and 65535.", this);
        return false;
    }
    // An empty field means "keep the stored password", so the sealed value is written back
    // unchanged. Only typed text is sealed anew.
    std::string stored = storedPassword_;
    const std::string typed = password_->text().toStdString();
    if (!typed.empty() && !SealDynDnsPassword(options_.keyFile, typed, &stored)) {
        AppMessageBox("The dynamic DNS password cannot be kept: the key file " + options_.keyFile +
                          " cannot be used. Nothing was saved.",
                      this);
        return false;
    }
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i)
        if (cameras_[size_t(i)]->isChecked()) mask |= 1u << i;
    RegSetString("Network", "ServerName", serverName);
    RegSetString("Network", "log", log_->text().toStdString());
    RegSetInt("Network", "quality", quality);
    RegSetInt("Network", "camera", int(mask));
    RegSetInt("Network\\WebCam", "enable", web_->isChecked() ? 1 : 0);
    RegSetString("Network\\WebCam", "path", webRoot_->text().toStdString());
    RegSetInt("Network\\RemoteView", "enable", remote_->isChecked() ? 1 : 0);
    // Multicast has no box of its own: it follows the RemoteView box, and Load does not read it
    // back.
    RegSetInt("Network\\Multicast", "enable", remote_->isChecked() ? 1 : 0);
    RegSetInt("Network\\RemoteView", "port", remotePort);
    RegSetInt("Network\\WebCam", "port", webPort);
    RegSetInt("Network\\WebCam", "security", security_->isChecked() ? 1 : 0);
    RegSetString("Network\\dyndns", "domain1", domain_->text().toStdString());
    RegSetString("Network\\dyndns", "passwd1", stored);
    // The kept copy must match what was just written, or the next Save with an empty field would
    // put the old password back.
    storedPassword_ = stored;
    password_->clear();
    password_->setPlaceholderText(stored.empty() ? QString() : QString("(stored)"));
    return true;
}

// Saving comes first, so the settings remain stored even when the template is missing or refused.
// The result is true only if the pages were rebuilt as well.
bool FNetworkSetting::OnUpdate() {
    if (!Save()) return false;
    const fs::path tmplFile = platform::resolveNoCase(options_.appDir / "Webcam.bin");
    if (!fs::exists(tmplFile)) {
        AppMessageBox("Failed to update your HTMLs because file Webcam.bin is not found.", this);
        return false;
    }
    WebcamTemplate tmpl;
    std::string why;
    if (!ReadWebcamTemplate(tmplFile, &tmpl, &why)) {
        AppMessageBox("Failed to update your HTMLs: Webcam.bin is refused (" + why + ").", this);
        return false;
    }
    // Set only after the template checks, so their message boxes appear under the normal cursor.
    LeaveWaitCursor wait;
    WebPageValues values;
    // No check is needed on these conversions, because Save has just accepted the same fields.
    values.quality = quality_->text().toInt();
    values.serverName = server_->currentText().toStdString();
    values.port = webPort_->text().toInt();
    const bool built = RebuildWebPages(options_.appDir, tmpl, webRoot_->text().toStdString(), values,
                                       [this](int entry, const std::string& path) {
                                           AppMessageBox(FormatLangText(GetLangString(entry), {path}), this);
                                       });
    return built;
}

// Drops the edits by reading the stored values again; a typed password is cleared with them.
void FNetworkSetting::OnRestore() { Load(); }

// Changes the widgets only; nothing is stored until Save. Server name, log file, camera choice,
// web root and dynamic DNS fields keep what they hold.
void FNetworkSetting::OnDefault() {
    qualitySlider_->setValue(40);
    // Set directly as well, since a slider already at 40 sends no signal that would correct the
    // text.
    quality_->setText("40");
    webPort_->setText("80");
    remotePort_->setText("9090");
    web_->setChecked(true);
    security_->setChecked(true);
    remote_->setChecked(true);
    MarkChanged();
}

// The box number is not needed, as the state of All is worked out from all enabled boxes. Disabled
// ones are passed over, or All could not be reached with fewer than 16 cameras.
void FNetworkSetting::OnCameraBox(int) {
    bool every = true;
    for (QCheckBox* b : cameras_)
        if (b->isEnabled() && !b->isChecked()) every = false;
    all_->setChecked(every);
    MarkChanged();
}

void FNetworkSetting::OnAllBox() {
    // Disabled boxes keep their state, so bits for cameras beyond the count are not altered by
    // All.
    for (QCheckBox* b : cameras_)
        if (b->isEnabled()) b->setChecked(all_->isChecked());
    MarkChanged();
}

void FNetworkSetting::OnBrowseWebRoot() {
    const std::string current = webRoot_->text().toStdString();
    std::string chosen;
    if (options_.browseFolder)
        chosen = options_.browseFolder(current);
    else if (!RunPathBrowse(this, current, &chosen))
        return;
    // Picking the same folder again is no edit and leaves the page unmarked.
    if (chosen.empty() || chosen == current) return;
    webRoot_->setText(Q(chosen));
    MarkChanged();
}

void FNetworkSetting::OnBrowseLog() {
    const std::string current = log_->text().toStdString();
    // Browsing starts in the folder of the current log file.
    const std::string start = fs::path(current).parent_path().string();
    std::string chosen;
    if (options_.chooseLogFile)
        chosen = options_.chooseLogFile(start);
    else
        chosen = QFileDialog::getOpenFileName(this, QString(), Q(start), "*.txt (*.txt *.TXT);;*.log (*.log *.LOG)")
                     .toStdString();
    // Only cancelling is filtered out here: choosing the same log file again does mark the page as
    // changed, unlike the web root.
    if (chosen.empty()) return;
    log_->setText(Q(chosen));
    MarkChanged();
}
