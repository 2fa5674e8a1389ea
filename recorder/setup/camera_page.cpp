/*
 * Runs the setup page of one camera: texts, picture settings with a live preview, and PTZ
 * assignment, presets and button pad. OnSync hands over the selected record, and Load fills the
 * controls from it, the capture device and the PTZ map file. Slider moves reach the device at
 * once, while the record and the registry are written in Save. Pad clicks and preset choices both
 * end in OnPtzCommand, which needs a record and a port slot. Load also takes the copies that
 * OnRestore goes back to. Leaving or hiding the page clears the record, so the methods that use it
 * check for null first.
 */
#include "recorder/setup/camera_page.h"

#include "platform/ini/ini.h"
#include "recorder/core/camera_settings.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/subsystem_links.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "recorder/ui/layout_file.h"
#include "recorder/views/video_view.h"
#include "shared/skin/skin_library.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace {
namespace ini = platform::ini;
constexpr int kLangPtzFailed = 203, kResPtzFailed = 5080;
constexpr int kPreviewId = 30000;
constexpr int kPtzBase = 21;  // "ini_camname" keys: camera + 21
constexpr int kMaxModels = 21;
constexpr size_t kPresetNameChars = 79;

// One pad button: its id, the key of its rectangle in the layout section, the stem of its four
// skin bitmaps, and the command name that OnPtzCommand sends.
struct PadButton {
    uint32_t id;
    const char* key;
    const char* bitmap;
    const char* command;
};
// The ids are used in arithmetic elsewhere: SetSpeed and OnPtzCommand take 201 to 204 as the
// speeds 0 to 3. Renumbering the speed rows means changing both.
constexpr PadButton kPad[16] = {
    {201, "speed1", "PTZ_SPEED1", "Speed 1"},  {202, "speed2", "PTZ_SPEED2", "Speed 2"},
    {203, "speed3", "PTZ_SPEED3", "Speed 3"},  {204, "speed4", "PTZ_SPEED4", "Speed 4"},
    {205, "up", "PTZ_UP", "Tilt Up"},          {206, "down", "PTZ_DOWN", "Tilt Down"},
    {207, "left", "PTZ_LEFT", "Pan Left"},     {208, "right", "PTZ_RIGHT", "Pan Right"},
    {209, "rup", "PTZ_RUP", "Up Right"},       {210, "lup", "PTZ_LUP", "Up Left"},
    {211, "rdown", "PTZ_RDOWN", "Down Right"}, {212, "ldown", "PTZ_LDOWN", "Down Left"},
    {213, "focusout", "PTZ_FOCUSOUT", "Focus Out"}, {214, "focusin", "PTZ_FOCUSIN", "Focus In"},
    {215, "zoomout", "PTZ_ZOOMOUT", "Zoom Out"},    {216, "zoomin", "PTZ_ZOOMIN", "Zoom In"},
};

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Gives null for a number outside the channel table as well as for an empty entry, so callers need
// one null check and no range check.
VideoChannel* Channel(int n) { return n >= 0 && n < kMaxChannels ? g_channels[n] : nullptr; }
CCaptureChannel* Capture(int n) {
    VideoChannel* ch = Channel(n);
    return ch ? ch->GetCaptureChannel() : nullptr;
}
// Camera numbers are zero-based here: camera 0 with "com" gives "21com", and with an empty suffix
// the plain key "21", which holds the PTZ camera number.
std::string CamKeyName(int camera, const char* suffix) { return std::to_string(camera + kPtzBase) + suffix; }
}  // namespace

// ---- the pad ---------------------------------------------------------------------------------

PtzPad::PtzPad(const SetupEnv* env, std::function<void(uint32_t, bool)> command, QWidget* parent)
    : QWidget(parent), env_(env), command_(std::move(command)) {
    // Each early return below leaves built_ unset, and the page then stops its own set-up. The pad
    // counts as built only when the skin is loaded and all sixteen rectangles were found.
    setObjectName("1436");
    setMouseTracking(true);
    const SkinLibrary* skin = env_ ? env_->skin : nullptr;
    if (!skin || !skin->isLoaded()) return;
    const char* section = env_->layoutSecond ? "Control2" : "Control1";
    int lup[4] = {};
    if (!ReadIniRect(section, "lup", lup)) return;
    // "lup" lands 31 pixels inside the pad.
    const int dx = 31 - lup[0], dy = 31 - lup[1];
    // The layout holds the buttons at their place in the main window, so all are shifted by the
    // same offset, which keeps their arrangement. With "lup" at 700,500 the offset is -669,-469,
    // and a button at 740,500 lands at 71,31.
    for (size_t i = 0; i < 16; ++i) {
        int r[4] = {};
        if (!ReadIniRect(section, kPad[i].key, r)) return;
        int moved[4] = {r[0] + dx, r[1] + dy, r[2] + dx, r[3] + dy};
        auto b = std::make_unique<CSkinButton>();
        b->Create(this, skin, moved, moved, kPad[i].id, kPad[i].key);
        const std::string base = kPad[i].bitmap;
        b->SetBitmaps(base + "_UP", base + "_DW", base + "_ON", base + "_UN");
        buttons_[i] = std::move(b);
    }
    // A missing background bitmap does not fail the pad. It only gets a fixed size of 200 by 160
    // instead of the bitmap's own.
    const QImage back = skin->bitmap("PTZ_CAMSETBACKGR");
    setFixedSize(back.isNull() ? QSize(200, 160) : back.size());
    built_ = true;
}

PtzPad::~PtzPad() = default;

// Returns null for an unknown id and also while the pad is only partly built, because the empty
// places in buttons_ are skipped.
CSkinButton* PtzPad::Button(uint32_t id) {
    for (auto& b : buttons_)
        if (b && b->id() == id) return b.get();
    return nullptr;
}

void PtzPad::EnableButtons(bool on) {
    for (auto& b : buttons_)
        if (b) b->Enable(on);
    update();
}

// Makes the four speed buttons act as one choice: the button of the given speed (0 to 3) is drawn
// pressed and the other three are released. It only changes the picture; no command is sent from
// here.
void PtzPad::SetSpeed(int speed) {
    for (int s = 0; s < 4; ++s) {
        if (CSkinButton* b = Button(uint32_t(201 + s))) {
            b->checked = s == speed ? 1 : 0;
            b->state = s == speed ? CSkinButton::kPressed : CSkinButton::kNormal;
        }
    }
    update();
}

// Reads the pressed state now but calls back from the event loop, after the current mouse handling
// has returned. By then the button's state may have changed, hence the copy. Passing the pad as
// the timer's context drops the call if the pad is destroyed first.
void PtzPad::PostCommand(uint32_t id) {
    CSkinButton* b = Button(id);
    const bool pressed = b && b->state == CSkinButton::kPressed;
    QTimer::singleShot(0, this, [this, id, pressed] {
        if (command_) command_(id, pressed);
    });
}

void PtzPad::paintEvent(QPaintEvent*) {
    // Double-buffered: background and buttons into one image, one copy out.
    QImage buffer(size(), QImage::Format_ARGB32_Premultiplied);
    buffer.fill(palette().window().color());
    QPainter p(&buffer);
    if (env_ && env_->skin) p.drawImage(0, 0, env_->skin->bitmap("PTZ_CAMSETBACKGR"));
    for (auto& b : buttons_)
        if (b) b->Draw(p);
    p.end();
    QPainter(this).drawImage(0, 0, buffer);
}

// The pad does no hit test of its own: each button gets the position and decides whether it is
// meant. Release works the same way.
void PtzPad::mousePressEvent(QMouseEvent* e) {
    for (auto& b : buttons_)
        if (b) b->OnLButtonDown(MK_LBUTTON, int(e->position().x()), int(e->position().y()));
}

void PtzPad::mouseReleaseEvent(QMouseEvent* e) {
    for (auto& b : buttons_)
        if (b) b->OnLButtonUp(0, int(e->position().x()), int(e->position().y()));
}

void PtzPad::mouseMoveEvent(QMouseEvent* e) {
    const unsigned flags = (e->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0;
    bool over = false;
    for (auto& b : buttons_) {
        if (!b) continue;
        // Called for each button, even after one has claimed the cursor, so that the button just
        // left also learns of the move. The cursor question on the next line stops at the first
        // button that says yes.
        b->OnMouseMove(flags, int(e->position().x()), int(e->position().y()));
        over = over || b->OnSetCursor(int(e->position().x()), int(e->position().y()), QCursor(Qt::PointingHandCursor));
    }
    // The hand cursor would otherwise stay after the mouse has moved from a button to the
    // background.
    if (!over) setCursor(Qt::ArrowCursor);
}

// ---- the page --------------------------------------------------------------------------------

FCameraSetting::FCameraSetting(SetupEnv* env, QWidget* parent) : CSetupPage(kPage, "IDD_Camera", parent), env_(env) {
    // The controls must exist before the language texts are set and before Load fills them. The
    // models and presets are added further down, ahead of Load, because Load selects entries in
    // those lists by index.
    Build();
    SetLanguageTexts();
    // Without a PTZ manager nothing can drive a camera: the group is off,
    // while the map file's values are still loaded and saved.
    ptzGroup_->setEnabled(env_ && env_->ptz);
    if (!pad_->Built()) {
        // The skin library is part of the installation: without it the page
        // stays uninitialised.
        const std::string path = env_ && env_->skin ? env_->skin->path() : std::string("kxres1024.rcc");
        AppMessageBox(FormatLangText("File %s not found! Please re-install the program.", {path}), this, MB_OK);
        return;
    }
    const std::string map = PtzMapPath();
    for (int n = 0; n < kMaxModels; ++n) {
        // The default "\x01" stands for a missing key, and the first one ends the list: with keys
        // 0, 1 and 3 only two models appear. The text counts from 1, but the map stores the list
        // index, so "1:" is model 0.
        const std::string name = ini::getString(map, "ini_ChoseProduce", std::to_string(n), "\x01");
        if (name == "\x01") break;
        model_->addItem(Q(std::to_string(n + 1) + ":" + name));
    }
    for (int p = 1; p <= 16; ++p) preset_->addItem(QString::number(p));
    for (int i = 0; i <= 255; ++i) ptzId_->addItem(QString::number(i));
    Load();
    SetInitialised();
}

FCameraSetting::~FCameraSetting() = default;

std::string FCameraSetting::PtzMapPath() const {
    const std::string path = (env_ ? env_->appDir : std::string()) + "ptz/ztmap.ini";
    // The map is written even before any PTZ protocol was installed.
    std::error_code ec;
    // The overload with an error code does not throw. If the folder can't be made, the path is
    // returned all the same.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return path;
}

// Creates the controls and makes the connections, without putting in any camera values. The model,
// preset and PTZ camera number lists stay empty here and are filled by the constructor.
void FCameraSetting::Build() {
    auto* col = new QVBoxLayout(this);
    auto* top = new QGridLayout;
    top->addWidget(Named(new QLabel("No.", this), 1330, "IDC_STATIC_No"), 0, 0);
    number_ = Named(new QLabel(this), 1000);
    top->addWidget(number_, 0, 1);
    top->addWidget(Named(new QLabel("Card No.", this), 1349, "IDC_STATIC_CardNo"), 0, 2);
    card_ = Named(new QLabel(this), 1002);
    top->addWidget(card_, 0, 3);
    top->addWidget(Named(new QLabel("Port No.", this), 1350, "IDC_STATIC_PortNo"), 0, 4);
    port_ = Named(new QLabel(this), 1003);
    top->addWidget(port_, 0, 5);
    top->addWidget(Named(new QLabel("Name", this), 1331, "IDC_STATIC_Name"), 1, 0);
    name_ = Named(new QLineEdit(this), 1001);
    name_->setMaxLength(int(setupfields::kPageName));
    top->addWidget(name_, 1, 1, 1, 3);
    enable_ = Named(new QCheckBox("Enable", this), 1038, "IDC_Enabled");
    display_ = Named(new QCheckBox("Display", this), 1039, "IDC_Display");
    top->addWidget(enable_, 1, 4);
    top->addWidget(display_, 1, 5);
    top->addWidget(Named(new QLabel("Comment", this), 1351, "IDC_STATIC_Comment"), 2, 0);
    note_ = Named(new QLineEdit(this), 1004);
    note_->setMaxLength(int(setupfields::kPageNote));
    top->addWidget(note_, 2, 1, 1, 3);
    col->addLayout(top);

    auto* mid = new QHBoxLayout;
    frame_ = Named(new QWidget(this), 1005);
    frame_->setFixedSize(244, 184);
    frame_->setStyleSheet("background: #202020;");
    preview_ = new VideoView(frame_);
    preview_->setObjectName(QString::number(kPreviewId));
    preview_->setGeometry(2, 2, 240, 180);
    mid->addWidget(frame_);
    auto* picture = new QGridLayout;
    const char* names[4] = {"Brightness", "Contrast", "Hue", "Saturation"};
    const int ids[4] = {1035, 1036, 1037, 1040};
    const int edits[4] = {1065, 1066, 1067, 1068};
    for (int i = 0; i < 4; ++i) {
        picture->addWidget(new QLabel(names[i], this), i, 0);
        auto* s = Named(new QSlider(Qt::Horizontal, this), ids[i]);
        s->setRange(0, 100);
        auto* e = Named(new QLineEdit(this), edits[i]);
        e->setReadOnly(true);
        e->setFixedWidth(40);
        picture->addWidget(s, i, 1);
        picture->addWidget(e, i, 2);
        sliders_[size_t(i)] = s;
        values_edits_[size_t(i)] = e;
        // Unlike the signals connected at the end of Build, valueChanged also fires when code sets
        // the slider. Code that only wants to show a value must block the slider's signals, or
        // OnSlider writes to the device and marks the page changed.
        connect(s, &QSlider::valueChanged, this, [this, i](int v) { OnSlider(i, v); });
    }
    mid->addLayout(picture, 1);
    col->addLayout(mid);

    ptzGroup_ = Named(new QGroupBox("PTZ Setup", this), 1442, "IDC_STATIC_PTZSetup");
    auto* pg = new QGridLayout(ptzGroup_);
    ptzCheck_ = Named(new QCheckBox("PTZ camera", ptzGroup_), 1329, "IDC_PTZCam");
    pg->addWidget(ptzCheck_, 0, 0, 1, 2);
    pg->addWidget(Named(new QLabel("COM Port", ptzGroup_), 1443, "IDC_STATIC_COMPort"), 1, 0);
    com_ = Named(new QComboBox(ptzGroup_), 1431);
    com_->addItems({"COM1", "COM2"});
    pg->addWidget(com_, 1, 1);
    pg->addWidget(Named(new QLabel("PTZ Model", ptzGroup_), 1444, "IDC_STATIC_PTZModel"), 2, 0);
    model_ = Named(new QComboBox(ptzGroup_), 1432);
    pg->addWidget(model_, 2, 1);
    pg->addWidget(Named(new QLabel("PTZ Camera No.", ptzGroup_), 1514, "IDC_STATIC_PTZCamNo"), 3, 0);
    ptzId_ = Named(new QComboBox(ptzGroup_), 1513);
    pg->addWidget(ptzId_, 3, 1);
    saveAssign_ = Named(new QPushButton("Save", ptzGroup_), 1437, "IDC_PTZCOMSet");
    pg->addWidget(saveAssign_, 4, 1);
    auto* pos = Named(new QGroupBox("Position Setup", ptzGroup_), 1445, "IDC_STATIC_PosSetup");
    auto* ps = new QGridLayout(pos);
    ps->addWidget(Named(new QLabel("Preset", pos), 1446, "IDC_STATIC_Preset"), 0, 0);
    preset_ = Named(new QComboBox(pos), 1433);
    ps->addWidget(preset_, 0, 1);
    ps->addWidget(Named(new QLabel("Position Name", pos), 1447, "IDC_STATIC_PosName"), 1, 0);
    presetName_ = Named(new QLineEdit(pos), 1026);
    presetName_->setMaxLength(int(kPresetNameChars));
    ps->addWidget(presetName_, 1, 1, 1, 2);
    ps->addWidget(Named(new QLabel("Dwell", pos), 1448, "IDC_STATIC_Dwell"), 2, 0);
    dwell_ = Named(new QComboBox(pos), 1434);
    // The map stores the position in this list, not the seconds: 20 seconds is stored as 10. The
    // speed list below works alike, with 60 degrees per second stored as 4. Inserting or
    // reordering entries would change the meaning of presets already saved.
    dwell_->addItems({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "20", "30", "60"});
    ps->addWidget(dwell_, 2, 1);
    ps->addWidget(Named(new QLabel("Sec", pos), 1339, "IDC_STATIC_Sec"), 2, 2);
    ps->addWidget(Named(new QLabel("Speed", pos), 1449, "IDC_STATIC_Speed"), 3, 0);
    speed_ = Named(new QComboBox(pos), 1435);
    speed_->addItems({"5", "10", "15", "30", "60", "90", "120", "150", "180", "210", "255"});
    ps->addWidget(speed_, 3, 1);
    ps->addWidget(Named(new QLabel("Deg/Sec", pos), 1450, "IDC_STATIC_DegSec"), 3, 2);
    savePreset_ = Named(new QPushButton("Save", pos), 1438, "IDC_PTZPosSet");
    ps->addWidget(savePreset_, 4, 1);
    pg->addWidget(pos, 0, 2, 5, 1);
    pad_ = new PtzPad(env_, [this](uint32_t id, bool pressed) { OnPtzCommand(id, pressed); }, ptzGroup_);
    pg->addWidget(pad_, 5, 0, 1, 3, Qt::AlignLeft);
    col->addWidget(ptzGroup_);
    col->addWidget(MakeCommonButtons());
    col->addStretch(1);

    // textEdited, clicked and activated are only emitted for user actions, not for setText,
    // setChecked or setCurrentIndex. That lets Load fill these controls without marking the page
    // as changed.
    connect(name_, &QLineEdit::textEdited, this, [this] { MarkChanged(); });
    connect(note_, &QLineEdit::textEdited, this, [this] { MarkChanged(); });
    connect(enable_, &QCheckBox::clicked, this, [this] { MarkChanged(); });
    connect(display_, &QCheckBox::clicked, this, [this] { MarkChanged(); });
    connect(ptzCheck_, &QCheckBox::clicked, this, [this] { OnPtzCheck(); });
    for (QComboBox* c : {com_, model_, ptzId_})
        connect(c, &QComboBox::activated, this, [this] { OnPtzSelection(); });
    connect(saveAssign_, &QPushButton::clicked, this, [this] { OnSaveAssignment(); });
    connect(preset_, &QComboBox::activated, this, [this] { OnPresetSelected(); });
    connect(savePreset_, &QPushButton::clicked, this, [this] { OnSavePreset(); });
}

void FCameraSetting::OnSync(intptr_t arg) {
    auto* rec = reinterpret_cast<CConfigItem*>(arg);
    // The argument is a pointer carried in an integer. The kind is checked before the cast, and a
    // null pointer or another kind of item leaves the current record and the display as they are.
    if (!rec || rec->kind != kKindCameraDisplay) return;
    record_ = static_cast<CameraDisplayItem*>(rec);
    Load();
}

void FCameraSetting::OnLeaving() { record_ = nullptr; }

void FCameraSetting::hideEvent(QHideEvent* e) {
    // Hiding forgets the record; the next selection decides what is shown.
    record_ = nullptr;
    CSetupPage::hideEvent(e);
}

// The page works in 0 to 100 and the device in hundredths of that, so 5049 is shown as 50 and
// 12000 is held at 100. Without a capture channel or device nothing is read and values_ stays
// unchanged.
void FCameraSetting::ReadLive() {
    CCaptureChannel* cap = record_ ? Capture(record_->index) : nullptr;
    if (!cap || !g_captureDevice) return;
    int32_t v[4] = {values_[0] * 100, values_[1] * 100, values_[2] * 100, values_[3] * 100};
    cap->GetBrightness(*g_captureDevice, v[0]);
    cap->GetContrast(*g_captureDevice, v[1]);
    cap->GetHue(*g_captureDevice, v[2]);
    cap->GetSaturation(*g_captureDevice, v[3]);
    for (int i = 0; i < 4; ++i) values_[size_t(i)] = std::clamp(int(v[i] / 100), 0, 100);
}

// The index order is brightness, contrast, hue, saturation, the same as in values_ and the
// sliders. A slider value of 75 is sent as 7500. Without a record, channel or device the call does
// nothing.
void FCameraSetting::ApplyLive(int which, int value) {
    CCaptureChannel* cap = record_ ? Capture(record_->index) : nullptr;
    if (!cap || !g_captureDevice) return;
    const int32_t v = value * 100;
    switch (which) {
        case 0: cap->SetBrightness(*g_captureDevice, v); break;
        case 1: cap->SetContrast(*g_captureDevice, v); break;
        case 2: cap->SetHue(*g_captureDevice, v); break;
        default: cap->SetSaturation(*g_captureDevice, v); break;
    }
}

void FCameraSetting::Load() {
    if (!record_) return;
    const int n = record_->index;
    number_->setText(QString::number(n + 1));
    name_->setText(Q(record_->name));
    note_->setText(Q(record_->note));
    enable_->setChecked(record_->status == 1);
    display_->setChecked(record_->display == 1);
    card_->setText(QString::number(record_->device + 1));
    port_->setText(QString::number(record_->port + 1));
    ReadLive();
    for (int i = 0; i < 4; ++i) {
        // Blocking keeps OnSlider from running, so showing the values does not send them back to
        // the device or mark the page changed. The number next to the slider must therefore be set
        // by hand.
        const QSignalBlocker b(sliders_[size_t(i)]);
        sliders_[size_t(i)]->setValue(values_[size_t(i)]);
        values_edits_[size_t(i)]->setText(QString::number(values_[size_t(i)]));
    }
    // This is the state OnRestore returns to. It is taken after ReadLive, so the picture values
    // are those read from the device for this camera.
    copy_ = *record_;
    copyValues_ = values_;
    // PTZ assignment; a negative stored value keeps the previous one.
    const std::string map = PtzMapPath();
    auto read = [&](const char* suffix, int* out) {
        // A missing key counts as 0, so a camera that has no entries yet gets the first port, the
        // first model, number 0 and PTZ off.
        const int v = ini::getInt(map, "ini_camname", CamKeyName(n, suffix), 0);
        if (v >= 0) *out = v;
    };
    read("com", &committed_.com);
    read("mdl", &committed_.model);
    read("", &committed_.id);
    int use = 0;
    read("use", &use);
    ptzCamera_ = use == 1;
    com_->setCurrentIndex(std::clamp(committed_.com, 0, 1));
    // An index beyond the list shows no selection, but committed_ keeps the stored number, so Save
    // writes it back unchanged. This covers a map that names a model the list does not have.
    model_->setCurrentIndex(committed_.model < model_->count() ? committed_.model : -1);
    ptzId_->setCurrentIndex(std::clamp(committed_.id, 0, 255));
    // committed_ is the assignment last loaded or saved, and current_ follows the combo boxes. The
    // Save button of the assignment depends on the difference between the two, so they must start
    // out equal.
    current_ = committed_;
    ptzCheck_->setChecked(ptzCamera_);
    EnablePtz(ptzCamera_);
    if (ptzCamera_ && env_ && env_->ptz) {
        // Shows "Speed 3" as chosen, since speeds count from 0. Only the drawing changes.
        pad_->SetSpeed(2);
        if (env_->ptz->ConnectPtzCamera(n, "host")) saveAssign_->setEnabled(false);
    }
    // Comes after the connect because it does more than fill the fields: it also sends the
    // preset's command, and that needs the camera to have a slot.
    OnPresetSelected();
    if (VideoChannel* ch = Channel(n)) preview_->AttachChannel(ch);
    PlacePreview();
}

void FCameraSetting::EnablePtz(bool on) {
    // Without a PTZ manager only the map file's values are edited.
    const bool drive = env_ && env_->ptz;
    for (QWidget* w : std::initializer_list<QWidget*>{model_, com_, preset_, presetName_, dwell_, speed_, savePreset_,
                                                      ptzId_})
        w->setEnabled(on);
    // The button is of use only when the combo boxes differ from the saved assignment, so ticking
    // the PTZ box alone does not enable it.
    saveAssign_->setEnabled(on && (current_.com != committed_.com || current_.model != committed_.model ||
                                   current_.id != committed_.id));
    pad_->EnableButtons(on && drive);
}

void FCameraSetting::Save() {
    if (!record_) return;
    const int n = record_->index;
    // toStdString gives UTF-8, in which one typed character can take several bytes. The maximum
    // length of the edit counts characters, so the text is cut once more here.
    record_->name = CutField(name_->text().toStdString(), setupfields::kPageName);
    record_->note = CutField(note_->text().toStdString(), setupfields::kPageNote);
    record_->status = enable_->isChecked() ? 1 : 0;
    record_->display = display_->isChecked() ? 1 : 0;
    // A disabled camera gives -1 whatever the display box says, an enabled one that is not
    // displayed gives 1, and one that is enabled and displayed gives 0.
    const int state = record_->status == 0 ? -1 : record_->display == 0 ? 1 : 0;
    if (VideoChannel* ch = Channel(n)) {
        CCaptureChannel* cap = ch->GetCaptureChannel();
        // The state is set only when it differs from the channel's present one, so saving a
        // changed name does not touch the channel. Without a capture channel there is nothing to
        // compare, and the state is set.
        if (!cap || cap->state.load() != state) ch->SetLibraryState(state);
    }
    // Writes committed_, not the combo boxes. A selection that was not confirmed with the
    // assignment's own Save button is not stored here.
    WriteAssignment(n);
    ini::writeString(PtzMapPath(), "ini_camname", CamKeyName(n, "use"), ptzCamera_ ? "1" : "0");
    if (IPanelPtz* ptz = env_ ? env_->ptz : nullptr) {
        const int slot = ptz->GetPtzComPort(n);
        // Gives the port up only if the slot still belongs to this camera and was taken under
        // "host", the owner name this page connects with. A slot held by another camera or owner
        // is left connected.
        if (slot >= 0 && ptz->SlotCamera(slot) == n && ptz->SlotOwner(slot) == "host") ptz->DisconnectPtzSlot(slot);
    }
    SendToSetupTree(this, kKindCameraDisplay);
    const std::string key = CamKey(n);
    // The values go out in device units, so 50 is stored as 5000. Mind the indices: saturation is
    // 3 and hue is 2, and here saturation is written first.
    RegSetInt(key.c_str(), "B", values_[0] * 100);
    RegSetInt(key.c_str(), "C", values_[1] * 100);
    RegSetInt(key.c_str(), "S", values_[3] * 100);
    RegSetInt(key.c_str(), "H", values_[2] * 100);
}

bool FCameraSetting::OnUpdate() {
    Save();
    return true;
}

void FCameraSetting::OnRestore() {
    values_ = copyValues_;
    if (record_) *record_ = copy_;
    // The device must get the old values before Load runs, because Load reads the picture settings
    // back from it and would otherwise bring the changed ones up again. The record is put back
    // first for the same reason: Load fills the controls from it.
    for (int i = 0; i < 4; ++i) ApplyLive(i, values_[size_t(i)]);
    Load();
}

// Resets only the four picture settings, to 50, which reaches the device as 5000. Texts, check
// boxes and PTZ values stay. With the sliders blocked, OnSlider does not run, so its steps are
// done here and the page is marked once.
void FCameraSetting::OnDefault() {
    for (int i = 0; i < 4; ++i) {
        values_[size_t(i)] = 50;
        const QSignalBlocker b(sliders_[size_t(i)]);
        sliders_[size_t(i)]->setValue(50);
        values_edits_[size_t(i)]->setText("50");
        ApplyLive(i, 50);
    }
    MarkChanged();
}

// The device follows while the slider is dragged, so the preview shows the effect at once. The
// registry gets the value only in Save.
void FCameraSetting::OnSlider(int which, int value) {
    values_[size_t(which)] = value;
    values_edits_[size_t(which)]->setText(QString::number(value));
    ApplyLive(which, value);
    MarkChanged();
}

// Changes only the flag and the controls. The map's "use" key is written in Save, and no port is
// connected or released here.
void FCameraSetting::OnPtzCheck() {
    if (!record_) return;
    ptzCamera_ = ptzCheck_->isChecked();
    EnablePtz(ptzCamera_);
    MarkChanged();
}

void FCameraSetting::OnPtzSelection() {
    current_.com = com_->currentIndex();
    current_.model = model_->currentIndex();
    current_.id = ptzId_->currentIndex();
    if (current_.com != committed_.com || current_.model != committed_.model || current_.id != committed_.id)
        saveAssign_->setEnabled(true);
}

// The fourth camera has index 3 and uses the keys "24com", "24mdl" and "24". Save and
// OnSaveAssignment share this, so both write the same three keys.
void FCameraSetting::WriteAssignment(int n) {
    const std::string map = PtzMapPath();
    ini::writeString(map, "ini_camname", CamKeyName(n, "com"), std::to_string(committed_.com));
    ini::writeString(map, "ini_camname", CamKeyName(n, "mdl"), std::to_string(committed_.model));
    ini::writeString(map, "ini_camname", CamKeyName(n, ""), std::to_string(committed_.id));
}

void FCameraSetting::OnSaveAssignment() {
    if (!record_) return;
    const int n = record_->index;
    // The choice is taken over and written before the connection is tried, so it stays stored when
    // that fails. A failure shows the message and leaves the button enabled for another try.
    committed_ = current_;
    WriteAssignment(n);
    IPanelPtz* ptz = env_ ? env_->ptz : nullptr;
    // The port's list index doubles as the slot number, so COM2 is slot 1. The slot is released
    // first, whichever camera holds it, and then connected for this one.
    if (ptz) ptz->DisconnectPtzSlot(committed_.com);
    if (ptz && ptz->ConnectPtzCamera(n, "host")) {
        saveAssign_->setEnabled(false);
    } else {
        AppMessageBox(FormatLangText(GetLangString(kLangPtzFailed, kResPtzFailed), {n + 1}), this, MB_OK);
    }
}

// With a PTZ manager, dwell and speed come from it, otherwise from the map; the name is read from
// the map in both cases. Keys count from 1: preset index 2 of the first camera is "3t", "3a" and
// "3" in "ini_AddString1".
void FCameraSetting::OnPresetSelected() {
    if (!record_ || preset_->currentIndex() < 0) {
        dwell_->setCurrentIndex(-1);
        speed_->setCurrentIndex(-1);
        presetName_->clear();
        return;
    }
    const int n = record_->index;
    const int p = preset_->currentIndex();
    IPanelPtz* ptz = env_ ? env_->ptz : nullptr;
    const std::string section = "ini_AddString" + std::to_string(n + 1);
    const std::string map = PtzMapPath();
    dwell_->setCurrentIndex(ptz ? ptz->PresetDwell(n, p) : ini::getInt(map, section, std::to_string(p + 1) + "t", 0));
    speed_->setCurrentIndex(ptz ? ptz->PresetSpeed(n, p) : ini::getInt(map, section, std::to_string(p + 1) + "a", 0));
    presetName_->setText(Q(ini::getString(map, section, std::to_string(p + 1), " ", kPresetNameChars)));
    // Choosing a preset also calls it up. Index 2 becomes id 242, which OnPtzCommand turns into
    // "Preset 3".
    OnPtzCommand(uint32_t(240 + p), true);
}

void FCameraSetting::OnSavePreset() {
    if (!record_ || preset_->currentIndex() < 0) return;
    const int n = record_->index;
    const int p = preset_->currentIndex();
    IPanelPtz* ptz = env_ ? env_->ptz : nullptr;
    const std::string section = "ini_AddString" + std::to_string(n + 1);
    const std::string map = PtzMapPath();
    // A box without a selection has index -1, which is stored as 0, the first entry of its list.
    const std::string d = std::to_string(std::max(0, dwell_->currentIndex()));
    const std::string s = std::to_string(std::max(0, speed_->currentIndex()));
    // With a manager the times go to the camera's protocol file as well as to the map, under
    // "Preset 1" and so on. An empty path means there is no file to write, and the map is still
    // updated.
    if (ptz) {
        const std::string protocol = ptz->ProtocolPath(n);
        if (!protocol.empty()) {
            const std::string ps = "Preset " + std::to_string(p + 1);
            ini::writeString(protocol, ps, "DwellTime", d);
            ini::writeString(protocol, ps, "PresetSpeed", s);
        }
    }
    ini::writeString(map, section, std::to_string(p + 1) + "t", d);
    ini::writeString(map, section, std::to_string(p + 1) + "a", s);
    ini::writeString(map, section, std::to_string(p + 1), presetName_->text().toStdString());
    if (ptz) {
        const int slot = ptz->GetPtzComPort(n);
        // The script runs after the files are written, and only for a slot that has a device.
        // Without one the preset's values are stored but no script is started.
        if (slot >= 0 && ptz->SlotHasDevice(slot)) ptz->ExecuteScript(slot, "Set Preset", "Down");
    }
}

void FCameraSetting::OnPtzCommand(uint32_t id, bool pressed) {
    // Done before the checks below, so the pad shows the chosen speed even when no camera is
    // connected.
    if (id >= 201 && id <= 204) pad_->SetSpeed(int(id - 201));
    IPanelPtz* ptz = env_ ? env_->ptz : nullptr;
    if (!ptz || !record_) return;
    const int slot = ptz->GetPtzComPort(record_->index);
    if (slot < 0) return;
    std::string name;
    // Ids 240 to 255 are the sixteen presets and 201 to 216 the pad's buttons. The ranges do not
    // overlap, so at most one of the two lookups sets the name; any other id leaves it empty and
    // nothing is sent.
    if (id >= 240 && id <= 255) name = "Preset " + std::to_string(id - 239);
    for (const PadButton& b : kPad)
        if (b.id == id) name = b.command;
    if (!name.empty()) ptz->SendPtzCommand(slot, name, pressed);
}

// The view is 240 by 180 inside a frame of 244 by 184, which leaves a border of 2 pixels on each
// side. The numbers must be changed together with those in Build.
void FCameraSetting::PlacePreview() {
    preview_->setGeometry(2, 2, 240, 180);
    preview_->raise();
}

void FCameraSetting::OnMoved() { PlacePreview(); }
