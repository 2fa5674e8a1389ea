/*
 * Edits one camera's recording settings, with a live preview on which its motion mask and shield
 * are drawn. OnSync takes a pointer to the setup tree's record, and Load backs up the mask and
 * shield files, keeps a copy of the record and fills the controls. Some changes reach the channel
 * or record at once, others wait in the controls until OnUpdate collects them, tells the tree and
 * renews copy and backups. OnRestore puts both back. Handlers find the channel through record_,
 * which is cleared on leaving or hiding, so a new OnSync must come before further editing.
 */
#include "recorder/setup/record_page.h"

#include "codec/pictran.h"
#include "platform/files/replace_file.h"
#include "recorder/core/camera_settings.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "shared/skin/skin_library.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;
QString Q(const std::string& s) { return QString::fromStdString(s); }
// The low byte is red and the third byte blue: 0x0000FF is pure red and 0xFF0000 pure blue.
// ToColorRef packs in the same order, so a colour survives the round trip.
QColor FromColorRef(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
uint32_t ToColorRef(const QColor& c) { return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16); }

// Copies a (small) bitmap file over another, replacing it whole.
bool CopyOver(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    // A source that cannot be opened ends the copy here, before the target is touched.
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return platform::replaceFile(to, bytes);
}

// Points at Load's local list only while PIQ_EnumCodec runs. AddCodec is a plain function and has
// no other way to reach that list; outside the call it finds null and adds nothing.
std::vector<std::string>* g_codecList = nullptr;
int AddCodec(const char* name, int) {
    if (g_codecList && name) g_codecList->emplace_back(name);
    return 1;
}
}  // namespace

// ---- CColorButton ----------------------------------------------------------------------------

CColorButton::CColorButton(QWidget* parent) : QPushButton(" ", parent) { setFixedSize(40, 24); }

// Stores the colour and asks for a repaint, but marks nothing as changed; that is left to the
// caller, so Load can use it too.
void CColorButton::SetColor(uint32_t c) {
    color_ = c;
    update();
}

// Draws the whole button itself: a grey face, a one-pixel bevel and the colour as an inner field.
// While the button is held down the light and dark edges swap, which makes it look pressed.
void CColorButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, QColor(0xC0, 0xC0, 0xC0));
    r.adjust(1, 1, -1, -1);
    const bool selected = isDown();
    const QColor light(0xF0, 0xF0, 0xF0), dark(0x20, 0x20, 0x20);
    p.setPen(selected ? dark : light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(selected ? light : dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    QRect inner = r.adjusted(5, 5, -5, -5);
    // A disabled button shows the plain grey face, so the colour disappears when the time stamp is
    // off.
    if (isEnabled()) p.fillRect(inner, FromColorRef(color_));
    if (hasFocus()) {
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(inner.adjusted(-2, -2, 1, 1));
    }
}

RecordPreview::RecordPreview(QWidget* parent) : QWidget(parent), view_(new VideoView(this)) {
    setObjectName("1005");
    setFixedSize(244, 184);
    setStyleSheet("background: #202020;");
    view_->setObjectName("30000");
    // A view of 240 x 180 set in by 2 leaves an even dark border inside the 244 x 184 widget.
    // OnMoved repeats these numbers, so change both together.
    view_->setGeometry(2, 2, 240, 180);
    view_->notifyFlags = 1;
}

// ---- the page --------------------------------------------------------------------------------

FRecordSetting::FRecordSetting(SetupEnv* env, QWidget* parent) : CSetupPage(kPage, "IDD_Record", parent), env_(env) {
    // Build must come first, since the calls after it use the widgets it creates.
    Build();
    SetLanguageTexts();
    UpdateMaskControls();
    ShowLamp(kIdle);
    SetInitialised();
}

FRecordSetting::~FRecordSetting() = default;

// Creates the controls, then connects them. Number fields use valueChanged, which setValue also
// triggers, so code that fills them must block signals unless the effect is wanted. Buttons and
// boxes use clicked, which setChecked does not send, so code that ticks them must do the follow-up
// work itself.
void FRecordSetting::Build() {
    auto* col = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(Named(new QLabel("Camera No.", this), 1330, "IDC_STATIC_No"));
    number_ = Named(new QLabel(this), 1000);
    top->addWidget(number_);
    name_ = Named(new QLineEdit(this), 1001);
    name_->setReadOnly(true);
    top->addWidget(name_, 1);
    col->addLayout(top);

    auto* row = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* motionBox = Named(new QGroupBox("Motion Detection", this), 1392, "IDC_STATIC_Motion");
    auto* mg = new QGridLayout(motionBox);
    mg->addWidget(Named(new QLabel("Sensitivity", motionBox), 1342, "IDC_STATIC_Sensitivity"), 0, 0);
    sensitivity_ = Named(new QSlider(Qt::Horizontal, motionBox), 1006);
    sensitivity_->setRange(0, 100);
    sensitivityEdit_ = Named(new QSpinBox(motionBox), 1007);
    sensitivityEdit_->setRange(0, 100);
    testButton_ = Named(new QPushButton("Test", motionBox), 1016);
    testButton_->setIconSize(QSize(16, 16));
    mg->addWidget(sensitivity_, 1, 0, 1, 2);
    mg->addWidget(sensitivityEdit_, 1, 2);
    mg->addWidget(testButton_, 1, 3);
    beep_ = Named(new QCheckBox("Beep upon detected motion", motionBox), 1039, "IDC_AlarmSound");
    mg->addWidget(beep_, 2, 0, 1, 4);
    timeStamp_ = Named(new QCheckBox("Record with time stamp", motionBox), 1044, "IDC_TimeStamp");
    colour_ = Named(new CColorButton(motionBox), 1042);
    mg->addWidget(timeStamp_, 3, 0, 1, 3);
    mg->addWidget(colour_, 3, 3);
    left->addWidget(motionBox);

    auto* recBox = Named(new QGroupBox("Recording", this), 1393, "IDC_STATIC_Rec");
    auto* rg = new QGridLayout(recBox);
    always_ = Named(new QRadioButton("Record when start monitoring", recBox), 1040, "IDC_FullRecord");
    motion_ = Named(new QRadioButton("Record when motion detected", recBox), 1041, "IDC_RecordOnMotion");
    never_ = Named(new QRadioButton("Don't record", recBox), 1043, "IDC_RecordOff");
    rg->addWidget(always_, 0, 0, 1, 3);
    rg->addWidget(motion_, 1, 0, 1, 3);
    rg->addWidget(Named(new QLabel("Start recording prior", recBox), 1397, "IDC_STATIC_RecAfter2"), 2, 0);
    pre_ = Named(new QSpinBox(recBox), 1026);
    pre_->setRange(1, 10);
    rg->addWidget(pre_, 2, 1);
    rg->addWidget(Named(new QLabel("Sec.", recBox), 1340, "IDC_STATIC_Sec"), 2, 2);
    rg->addWidget(Named(new QLabel("Stop recording after", recBox), 1394, "IDC_STATIC_RecAfter"), 3, 0);
    post_ = Named(new QSpinBox(recBox), 1083);
    post_->setRange(0, 120);
    rg->addWidget(post_, 3, 1);
    rg->addWidget(Named(new QLabel("Sec.", recBox), 1339, "IDC_STATIC_Sec"), 3, 2);
    rg->addWidget(never_, 4, 0, 1, 3);
    left->addWidget(recBox);

    auto* qualBox = Named(new QGroupBox("Quality", this), 1395, "IDC_STATIC_Quality");
    auto* qg = new QGridLayout(qualBox);
    fast_ = Named(new QRadioButton("Fast Recording", qualBox), 1241, "IDC_QuickCompression");
    high_ = Named(new QRadioButton("High Compression Ratio", qualBox), 1307, "IDC_HightCompress");
    qg->addWidget(fast_, 0, 0);
    qg->addWidget(new QLabel("(MJPEG)", qualBox), 0, 1);
    qg->addWidget(high_, 1, 0);
    qg->addWidget(new QLabel("(MPEG4)", qualBox), 1, 1);
    quality_ = Named(new QSlider(Qt::Horizontal, qualBox), 1079);
    quality_->setRange(0, 100);
    qualityEdit_ = Named(new QSpinBox(qualBox), 1008);
    qualityEdit_->setRange(0, 100);
    qg->addWidget(quality_, 2, 0);
    qg->addWidget(qualityEdit_, 2, 1);
    auto* codecLabel = Named(new QLabel("Codec", qualBox), 1451, "IDC_STATIC_CODEC");
    codec_ = Named(new QComboBox(qualBox), 1431);
    // The codec list is hidden, yet Load still fills it and OnUpdate still reads it.
    codecLabel->hide();
    codec_->hide();
    auto* modes = new QButtonGroup(this);
    modes->addButton(fast_);
    modes->addButton(high_);
    left->addWidget(qualBox);
    row->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    preview_ = new RecordPreview(this);
    right->addWidget(preview_, 0, Qt::AlignHCenter);
    auto* maskBox = Named(new QGroupBox("Mask / Shield Editing", this), 1396, "IDC_STATIC_Mask");
    auto* kg = new QGridLayout(maskBox);
    add_ = Named(new QPushButton("Add", maskBox), 1053, "IDC_MASK_ADD");
    cut_ = Named(new QPushButton("Cut", maskBox), 1054, "IDC_MASK_REMOVE");
    invert_ = Named(new QPushButton("Invert", maskBox), 1452, "IDC_InvertMask");
    clear_ = Named(new QPushButton("Clear", maskBox), 1055, "IDC_MASK_CLEAR");
    // Add and Cut are ordinary toggle buttons that do not exclude each other; UpdateMaskControls
    // keeps them a pair by setting both from drawSet_.
    add_->setCheckable(true);
    cut_->setCheckable(true);
    kg->addWidget(add_, 0, 0);
    kg->addWidget(cut_, 0, 1);
    kg->addWidget(invert_, 0, 2);
    kg->addWidget(clear_, 0, 3);
    showMask_ = Named(new QCheckBox("Show Mask", maskBox), 1056, "IDC_MASK_SHOW");
    kg->addWidget(showMask_, 1, 0, 1, 2);
    auto* enableBox = Named(new QGroupBox("Enable", maskBox), 1457, "IDC_STATIC_Enable");
    auto* eg = new QHBoxLayout(enableBox);
    useMask_ = Named(new QCheckBox("Mask", enableBox), 1068, "IDC_UseMask");
    useShield_ = Named(new QCheckBox("Shield", enableBox), 1072, "IDC_UseShield");
    eg->addWidget(useMask_);
    eg->addWidget(useShield_);
    auto* editBox = Named(new QGroupBox("Edit", maskBox), 1458, "IDC_STATIC_Edit");
    auto* dg = new QHBoxLayout(editBox);
    editMask_ = Named(new QRadioButton("Mask", editBox), 1453, "IDC_EditMask");
    editShield_ = Named(new QRadioButton("Shield", editBox), 1454, "IDC_EditShield");
    dg->addWidget(editMask_);
    dg->addWidget(editShield_);
    editMask_->setChecked(true);
    auto* colourBox = Named(new QGroupBox("Mask Color", maskBox), 1398, "IDC_STATIC_MaskColor");
    auto* cg = new QHBoxLayout(colourBox);
    red_ = Named(new QRadioButton("Red", colourBox), 1069, "IDC_Red");
    green_ = Named(new QRadioButton("Green", colourBox), 1070, "IDC_Green");
    blue_ = Named(new QRadioButton("Blue", colourBox), 1071, "IDC_Blue");
    for (QRadioButton* r : {red_, green_, blue_}) cg->addWidget(r);
    kg->addWidget(enableBox, 2, 0, 1, 4);
    kg->addWidget(editBox, 3, 0, 1, 4);
    kg->addWidget(colourBox, 4, 0, 1, 4);
    right->addWidget(maskBox);
    row->addLayout(right);
    col->addLayout(row);
    col->addWidget(MakeCommonButtons());
    col->addStretch(1);

    // Immediate effects; each marks the page changed.
    connect(sensitivity_, &QSlider::valueChanged, this, [this](int v) {
        // The slider and its number field mirror each other. Without the blocker the field's
        // handler would run as well and mark the page changed a second time.
        const QSignalBlocker b(sensitivityEdit_);
        sensitivityEdit_->setValue(v);
        if (VideoChannel* ch = Channel()) ch->SetSensitivity(v);
        MarkChanged();
    });
    connect(sensitivityEdit_, &QSpinBox::valueChanged, this, [this](int v) {
        const QSignalBlocker b(sensitivity_);
        sensitivity_->setValue(v);
        MarkChanged();
    });
    connect(quality_, &QSlider::valueChanged, this, [this](int v) {
        const QSignalBlocker b(qualityEdit_);
        qualityEdit_->setValue(v);
        MarkChanged();
    });
    connect(qualityEdit_, &QSpinBox::valueChanged, this, [this](int v) {
        const QSignalBlocker b(quality_);
        quality_->setValue(v);
        MarkChanged();
    });
    connect(beep_, &QCheckBox::clicked, this, [this](bool on) {
        if (VideoChannel* ch = Channel()) ch->SetAlarmSound(on);
        MarkChanged();
    });
    connect(timeStamp_, &QCheckBox::clicked, this, [this](bool on) {
        // Goes into the tree's record at once, ahead of Update; Restore brings the old value back
        // from copy_.
        if (record_) record_->timeStamp = on ? 1 : 0;
        colour_->setEnabled(on);
        MarkChanged();
    });
    connect(colour_, &QPushButton::clicked, this, [this] { OnPickColour(); });
    connect(always_, &QRadioButton::clicked, this, [this] {
        EnablePrePost(false);
        MarkChanged();
    });
    connect(never_, &QRadioButton::clicked, this, [this] {
        EnablePrePost(false);
        MarkChanged();
    });
    connect(motion_, &QRadioButton::clicked, this, [this] {
        EnablePrePost(true);
        MarkChanged();
    });
    for (QSpinBox* s : {pre_, post_}) connect(s, &QSpinBox::valueChanged, this, [this] { MarkChanged(); });
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{showMask_, fast_, high_})
        connect(b, &QAbstractButton::clicked, this, [this] { MarkChanged(); });
    connect(codec_, &QComboBox::activated, this, [this] { MarkChanged(); });
    connect(useMask_, &QCheckBox::clicked, this, [this] { OnMaskCheck(); });
    connect(useShield_, &QCheckBox::clicked, this, [this] { OnShieldCheck(); });
    connect(add_, &QPushButton::clicked, this, [this] {
        // A click on the tool already chosen would switch its button off; UpdateMaskControls
        // presses it in again. Choosing a tool alters no setting, so the page is not marked
        // changed.
        drawSet_ = true;
        UpdateMaskControls();
    });
    connect(cut_, &QPushButton::clicked, this, [this] {
        drawSet_ = false;
        UpdateMaskControls();
    });
    connect(editMask_, &QRadioButton::clicked, this, [this] { UpdateMaskControls(); });
    connect(editShield_, &QRadioButton::clicked, this, [this] { UpdateMaskControls(); });
    connect(clear_, &QPushButton::clicked, this, [this] {
        OnClear();
        MarkChanged();
    });
    connect(invert_, &QPushButton::clicked, this, [this] {
        OnInvert();
        MarkChanged();
    });
    // The numbers are those of maskColour in the record: 2 red, 1 green, 0 blue. PushToControls
    // and OnUpdate use the same order.
    connect(red_, &QRadioButton::clicked, this, [this] { OnMaskColour(2); });
    connect(green_, &QRadioButton::clicked, this, [this] { OnMaskColour(1); });
    connect(blue_, &QRadioButton::clicked, this, [this] { OnMaskColour(0); });
    connect(testButton_, &QPushButton::clicked, this, [this] { OnTest(); });
    preview_->onMotion = [this](bool m) { OnMotion(m); };
    // A drag on the preview edits the mask or shield directly, past the controls, so the page has
    // to be marked from here.
    preview_->onDragged = [this] { MarkChanged(); };
}

// Null when no record is loaded, when its index lies outside the table or when the slot is empty.
// Handlers test for this on each use and then leave out the live effect.
VideoChannel* FRecordSetting::Channel() const {
    return record_ && record_->index >= 0 && record_->index < kMaxChannels ? g_channels[record_->index] : nullptr;
}

// The channel's own path comes first. Without a channel the name is built from the record's index
// plus one, so index 0 gives "kxmask1". appDir is put in front as it stands and must bring its own
// trailing separator.
std::string FRecordSetting::MaskFile() const {
    if (VideoChannel* ch = Channel()) return ch->GetMaskPath();
    return (env_ ? env_->appDir : std::string()) + "kxmask" + std::to_string(record_ ? record_->index + 1 : 0);
}

std::string FRecordSetting::ShieldFile() const {
    if (VideoChannel* ch = Channel()) return ch->GetShieldPath();
    return (env_ ? env_->appDir : std::string()) + "shield" + std::to_string(record_ ? record_->index + 1 : 0);
}

// Copies each file that exists to the same name with ".bmp" added. A missing file gets no new
// copy, and an older copy of it is not removed here.
void FRecordSetting::MakeBackups() {
    std::error_code ec;
    for (const std::string& f : {MaskFile(), ShieldFile()})
        if (fs::exists(f, ec)) CopyOver(f, f + ".bmp");
}

// The error code form of remove keeps a failure from throwing, and a backup that does not exist is
// no error.
void FRecordSetting::DeleteBackups() {
    std::error_code ec;
    for (const std::string& f : {MaskFile(), ShieldFile()}) fs::remove(f + ".bmp", ec);
}

// Cuts one 16 x 16 lamp out of a horizontal strip: triggered starts at x = 0, armed at 16 and any
// other state at 32. Without a skin or strip the icon is empty and the button shows none.
QIcon TestLampIcon(const SkinLibrary* skin, int lamp) {
    const QImage strip = skin ? skin->bitmap("TEST_LAMPS") : QImage();
    if (strip.isNull()) return QIcon();
    const int i = lamp == FRecordSetting::kTriggered ? 0 : lamp == FRecordSetting::kArmed ? 1 : 2;
    QImage icon = strip.copy(i * 16, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if ((icon.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) icon.setPixel(x, y, 0);
    return QIcon(QPixmap::fromImage(icon));
}

void FRecordSetting::ShowLamp(Lamp lamp) {
    lamp_ = lamp;
    testButton_->setIcon(TestLampIcon(env_ ? env_->skin : nullptr, lamp));
}

void FRecordSetting::EnablePrePost(bool on) {
    pre_->setEnabled(on);
    post_->setEnabled(on);
}

// The argument carries a pointer to a tree item. Its kind is checked before the cast to
// CameraRecordItem, and null or another kind leaves the page as it was. The page keeps the pointer
// itself, so later writes go straight into the tree's item, which must outlive its use here.
void FRecordSetting::OnSync(intptr_t arg) {
    auto* rec = reinterpret_cast<CConfigItem*>(arg);
    if (!rec || rec->kind != kKindCameraRecord) return;
    record_ = static_cast<CameraRecordItem*>(rec);
    Load(true);
}

// Called with true for a newly selected camera and with false from OnRestore, whose backups still
// hold the state to go back to.
void FRecordSetting::Load(bool backups) {
    if (!record_) return;
    // Taken before the channel's mask and shield are switched below, so the backups hold the files
    // as the page found them.
    if (backups) MakeBackups();
    test_ = false;
    ShowLamp(kIdle);
    number_->setText(QString::number(record_->index + 1));
    // The name as stored (32 bytes at most), empty when none is; the record
    // keeps its name then, so the tree's item is not left blank.
    const std::string stored = CutField(RegString(CamKey(record_->index).c_str(), "name", ""), 31);
    if (!stored.empty()) record_->name = stored;
    name_->setText(Q(stored));
    // Copied after the name is settled, so a Restore does not bring back an older name.
    copy_ = *record_;
    PushToControls();
    codec_->clear();
    std::vector<std::string> codecs;
    g_codecList = &codecs;
    PIQ_EnumCodec(&AddCodec, 0);
    // Cleared straight after the call, because the list it points to ends with this function.
    g_codecList = nullptr;
    for (const std::string& c : codecs) codec_->addItem(Q(c));
    if (!codecs.empty()) codec_->setCurrentIndex(0);
    preview_->View()->AttachChannel(Channel());
    if (VideoChannel* ch = Channel()) {
        // Brings the channel into line with the record. After a Restore this also turns on again
        // what OnRestore had switched off.
        ch->EnableMask(record_->mask != 0);
        ch->EnableShield(record_->shield != 0);
    }
    preview_->View()->showMask = 1;
    UpdateMaskControls();
}

// Fills the controls from the record without marking the page changed. With the number fields'
// signals blocked, a slider no longer updates its partner, so both get the value here.
void FRecordSetting::PushToControls() {
    const QSignalBlocker b1(sensitivity_), b2(sensitivityEdit_), b3(quality_), b4(qualityEdit_), b5(pre_), b6(post_);
    colour_->SetColor(record_->captionColour);
    timeStamp_->setChecked(record_->timeStamp != 0);
    colour_->setEnabled(record_->timeStamp != 0);
    always_->setChecked(record_->recordMode == 2);
    motion_->setChecked(record_->recordMode == 1);
    never_->setChecked(record_->recordMode == 0);
    EnablePrePost(record_->recordMode == 1);
    useMask_->setChecked(record_->mask != 0);
    useShield_->setChecked(record_->shield != 0);
    showMask_->setChecked(record_->showMask != 0);
    sensitivity_->setValue(record_->sensitivity);
    sensitivityEdit_->setValue(record_->sensitivity);
    // Whole seconds are shown, so 2500 ms appears as 2 and an Update writes 2000. pre_ starts at
    // 1, so a stored 500 ms divides to 0 and is shown as 1.
    post_->setValue(record_->postRecordMs / 1000);
    pre_->setValue(record_->preRecordMs / 1000);
    fast_->setChecked(record_->quickCompression != 0);
    high_->setChecked(record_->quickCompression == 0);
    quality_->setValue(record_->quality);
    qualityEdit_->setValue(record_->quality);
    red_->setChecked(record_->maskColour == 2);
    green_->setChecked(record_->maskColour == 1);
    blue_->setChecked(record_->maskColour == 0);
    beep_->setChecked(record_->alarmSound != 0);
}

// Collects the controls into the record, reports it to the tree and makes the result the new state
// for Restore. Without a record there is nothing to save, and it still returns true.
bool FRecordSetting::OnUpdate() {
    if (!record_) return true;
    record_->recordMode = always_->isChecked() ? 2 : motion_->isChecked() ? 1 : 0;
    record_->postRecordMs = post_->value() * 1000;
    record_->captionColour = colour_->Color();
    record_->alarmSound = beep_->isChecked() ? 1 : 0;
    record_->timeStamp = timeStamp_->isChecked() ? 1 : 0;
    record_->preRecordMs = pre_->value() * 1000;
    record_->quickCompression = fast_->isChecked() ? 1 : 0;
    record_->quality = quality_->value();
    record_->sensitivity = sensitivity_->value();
    record_->mask = useMask_->isChecked() ? 1 : 0;
    record_->shield = useShield_->isChecked() ? 1 : 0;
    record_->showMask = showMask_->isChecked() ? 1 : 0;
    record_->maskColour = red_->isChecked() ? 2 : green_->isChecked() ? 1 : 0;
    // With no codec in the list the index is -1, and the record keeps the codec it had.
    if (codec_->currentIndex() >= 0) record_->codec = CutField(codec_->currentText().toStdString(), setupfields::kCodec);
    // Sent only after the fields above are filled, so the tree finds the finished record.
    SendToSetupTree(this, kKindCameraRecord);
    copy_ = *record_;
    // The old backups go first: if a file no longer exists, MakeBackups would skip it, and a later
    // Restore would bring back the outdated copy.
    DeleteBackups();
    if (VideoChannel* ch = Channel()) {
        ch->TakeMaskChanged();
        // The shield is saved before MakeBackups so that the new backup holds the shield just
        // accepted.
        ch->SaveShield();
    }
    MakeBackups();
    return true;
}

// Puts back the files, then the record, then reloads the page from both.
void FRecordSetting::OnRestore() {
    if (!record_) return;
    if (VideoChannel* ch = Channel()) {
        // Must come before the files are copied back: switching off saves the shield, and done
        // later it would overwrite the restored file.
        ch->EnableMask(false);
        ch->EnableShield(false);  // saves the shield first
    }
    std::error_code ec;
    for (const std::string& f : {MaskFile(), ShieldFile()})
        if (fs::exists(f + ".bmp", ec)) CopyOver(f + ".bmp", f);
    *record_ = copy_;
    Load(false);
}

void FRecordSetting::OnLeaving() {
    // Needs record_ still set, because the file names are built from it.
    if (record_) DeleteBackups();
    // The next selection decides what the page shows.
    record_ = nullptr;
}

// Sets the controls and the channel but leaves the record's fields alone until OnUpdate, so
// Restore can still go back to copy_.
void FRecordSetting::OnDefault() {
    if (!record_) return;
    always_->setChecked(false);
    never_->setChecked(false);
    motion_->setChecked(true);
    EnablePrePost(true);
    post_->setValue(2);
    quality_->setValue(70);
    // Signals are not blocked here, so the slider's handler carries the 70 to its number field and
    // to the channel.
    sensitivity_->setValue(70);
    pre_->setValue(3);
    // Version 1 defaults to fast recording (MJPEG), any other to high compression (MPEG4).
    fast_->setChecked(CheckWindowsVersion() == 1);
    high_->setChecked(CheckWindowsVersion() != 1);
    useMask_->setChecked(false);
    useShield_->setChecked(false);
    showMask_->setChecked(false);
    // Has to run before the two calls below, since OnClear skips a target that is no longer
    // enabled in the channel.
    OnClear();
    if (VideoChannel* ch = Channel()) {
        ch->EnableMask(false);
        ch->EnableShield(false);
    }
    UpdateMaskControls();
    colour_->SetColor(0xFFFFFF);
    timeStamp_->setChecked(true);
    // setChecked does not send clicked, so the colour button is enabled by hand.
    colour_->setEnabled(true);
    beep_->setChecked(false);
    MarkChanged();
}

// The tick goes to the record and the channel at once. Switching the mask on also makes it the
// edit target, so the next drag draws on it; UpdateMaskControls comes after that to hand the new
// target to the view.
void FRecordSetting::OnMaskCheck() {
    if (!record_) return;
    record_->mask = useMask_->isChecked() ? 1 : 0;
    if (VideoChannel* ch = Channel()) ch->EnableMask(useMask_->isChecked());
    if (useMask_->isChecked()) editMask_->setChecked(true);
    UpdateMaskControls();
    MarkChanged();
}

// The shield's counterpart of OnMaskCheck: ticking it moves the edit target to the shield, even if
// the mask was being edited.
void FRecordSetting::OnShieldCheck() {
    if (!record_) return;
    record_->shield = useShield_->isChecked() ? 1 : 0;
    if (VideoChannel* ch = Channel()) ch->EnableShield(useShield_->isChecked());
    if (useShield_->isChecked()) editShield_->setChecked(true);
    UpdateMaskControls();
    MarkChanged();
}

// Clears only the target chosen under Edit, over the whole picture. Marking the page changed is
// left to the callers, the Clear button's handler and OnDefault.
void FRecordSetting::OnClear() {
    VideoChannel* ch = Channel();
    if (!ch) return;
    // Start values for GetCaptureSize, which gets both variables to fill in.
    int w = 320, h = 240;
    ch->GetCaptureSize(w, h, false);
    // A target that is not enabled stays as it is, in memory and on disk.
    if (editMask_->isChecked()) {
        if (ch->MaskEnabled()) ch->SetMaskRect(0, 0, 0, w, h);
    } else if (ch->Shield().Enabled()) {
        ch->FillShieldRect(0, 0, 0, w, h);
    }
}

void FRecordSetting::OnInvert() {
    VideoChannel* ch = Channel();
    if (!ch) return;
    if (editMask_->isChecked()) {
        // The argument picks the target: true for the mask, false for the shield.
        if (ch->MaskEnabled()) ch->InvertMask(true);
    } else {
        ch->InvertMask(false);
    }
}

// Shows the colour on the channel at once; the record gets it in OnUpdate, which reads the radio
// buttons.
void FRecordSetting::OnMaskColour(int index) {
    if (VideoChannel* ch = Channel()) ch->SetMaskColor(index, true);
    MarkChanged();
}

// Test mode only drives the lamp. It is no setting, so the page is not marked changed, and Load
// switches it off for each camera.
void FRecordSetting::OnTest() {
    test_ = !test_;
    ShowLamp(test_ ? kArmed : kIdle);
}

// Reports outside test mode are ignored, so the lamp stays idle. In test mode it falls back to
// armed as soon as the motion ends.
void FRecordSetting::OnMotion(bool motion) {
    if (test_) ShowLamp(motion ? kTriggered : kArmed);
}

void FRecordSetting::OnPickColour() {
    if (!record_) return;
    uint32_t chosen = colour_->Color();
    bool ok = false;
    // When set, this callback takes the place of the colour dialog and reports through its result
    // whether a colour was chosen.
    if (chooseColour) {
        ok = chooseColour(colour_->Color(), &chosen);
    } else {
        const QColor c = QColorDialog::getColor(FromColorRef(colour_->Color()), this);
        ok = c.isValid();
        if (ok) chosen = ToColorRef(c);
    }
    // A cancelled dialog, or the same colour again, leaves the page unmarked.
    if (!ok || chosen == colour_->Color()) return;
    colour_->SetColor(chosen);
    record_->captionColour = chosen;
    MarkChanged();
}

// Derives the state of the mask controls and the view's drawing mode from the two Enable boxes,
// the Edit choice and drawSet_. Call it after any of these changes, since the view keeps its old
// mode until then.
void FRecordSetting::UpdateMaskControls() {
    const bool mask = useMask_->isChecked();
    const bool shield = useShield_->isChecked();
    const bool any = mask || shield;
    for (QWidget* w : std::initializer_list<QWidget*>{add_, cut_, invert_, clear_}) w->setEnabled(any);
    add_->setChecked(any && drawSet_);
    cut_->setChecked(any && !drawSet_);
    for (QWidget* w : std::initializer_list<QWidget*>{red_, green_, blue_, showMask_, editMask_}) w->setEnabled(mask);
    editShield_->setEnabled(shield);
    VideoView* v = preview_->View();
    // Drawing needs an enabled target.
    if (editMask_->isChecked() && mask) v->editMode = 1;
    else if (editShield_->isChecked() && shield) v->editMode = 2;
    else v->editMode = 0;
    v->editValue = drawSet_ ? 1 : 0;
}

// Without a record Channel() returns null, so a hidden page no longer acts on a channel.
void FRecordSetting::hideEvent(QHideEvent* e) {
    record_ = nullptr;
    CSetupPage::hideEvent(e);
}

// Puts the view back to its place inside the preview's border.
void FRecordSetting::OnMoved() { preview_->View()->setGeometry(2, 2, 240, 180); }
