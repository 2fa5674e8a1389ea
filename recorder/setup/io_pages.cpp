/*
 * Shows and edits one sensor or relay record and tests its point on the capture card. The shared
 * base builds the widgets, receives the record from the setup tree and writes it back on update;
 * the two derived pages supply loading, storing and the test. Record() guards the access: it gives
 * the record only while the alarm list's generation is the one seen at OnSync, so code here asks
 * it again rather than keeping the pointer. The sensor page reads its input on a timer, while the
 * relay page switches its output on each click.
 */
#include "recorder/setup/io_pages.h"

#include "recorder/core/capture_device.h"
#include "recorder/core/language_table.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>


namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The test lamp over static 1025: "Offline" until a test paints it red (on)
// or green (off) inside a 4-pixel margin.
class LampArea : public QWidget {
public:
    explicit LampArea(QWidget* parent) : QWidget(parent) {
        setObjectName("1025");
        setMinimumSize(90, 40);
    }
    // Only schedules a repaint; the colour is chosen in paintEvent from the stored state.
    void Set(FIoPointSetting::Lamp l) {
        lamp_ = l;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        if (lamp_ == FIoPointSetting::kOffline) {
            p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
            p.drawText(rect(), Qt::AlignCenter, "Offline");
            return;
        }
        p.fillRect(rect().adjusted(4, 4, -4, -4), lamp_ == FIoPointSetting::kOn ? QColor(255, 0, 0) : QColor(0, 255, 0));
    }

private:
    FIoPointSetting::Lamp lamp_ = FIoPointSetting::kOffline;
};

QLabel* value(QWidget* parent, int id) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::number(id));
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setMinimumWidth(50);
    return l;
}

// The field's text: at most `max` characters.
std::string cut(const QString& text, int max) { return text.left(max).toStdString(); }

}  // namespace

FIoPointSetting::FIoPointSetting(int page, AlarmConfig* config, CCaptureDevice* device, QWidget* parent)
    : CSetupPage(page, page == kKindSensor ? "IDD_Input" : "IDD_Output", parent), config_(config), device_(device) {}

// Runs from the derived constructors, which pass the label texts, ids and comment length that
// differ between the two pages.
void FIoPointSetting::Build(const char* numberLabel, const char* numberKey, int numberLabelId, int commentMax) {
    number_ = value(this, 1000);
    card_ = value(this, 1002);
    position_ = value(this, 1003);
    name_ = Named(new QLineEdit(this), 1001);
    name_->setMaxLength(kMaxName);
    comment_ = Named(new QLineEdit(this), 1004);
    comment_->setMaxLength(commentMax);
    enable_ = Named(new QCheckBox("Enable", this), 1038);
    test_ = Named(new QPushButton("Test", this), 1015, "IDC_Start");
    lampArea_ = new LampArea(this);
    auto* noLabel = Named(new QLabel("No.", this), 1330, "IDC_STATIC_No");
    auto* nameLabel = Named(new QLabel("Name", this), 1331, "IDC_STATIC_Name");
    auto* content = Named(new QGroupBox("Content", this), 1366, "IDC_STATIC_Content");
    auto* cardLabel = Named(new QLabel("Card No.", content), 1349, "IDC_STATIC_CardNo");
    auto* posLabel = Named(new QLabel(numberLabel, content), numberLabelId, numberKey);
    auto* commentLabel = Named(new QLabel("Comment", content), 1351, "IDC_STATIC_Comment");
    auto* testGroup = Named(new QGroupBox("Test", this), 1368, "IDC_STATIC_Test");

    auto* top = new QGridLayout;
    top->addWidget(noLabel, 0, 0);
    top->addWidget(number_, 0, 1);
    top->addWidget(enable_, 0, 2);
    top->addWidget(nameLabel, 1, 0);
    top->addWidget(name_, 1, 1, 1, 2);
    auto* grid = new QGridLayout(content);
    grid->addWidget(cardLabel, 0, 0);
    grid->addWidget(card_, 0, 1);
    grid->addWidget(posLabel, 1, 0);
    grid->addWidget(position_, 1, 1);
    grid->addWidget(commentLabel, 2, 0);
    grid->addWidget(comment_, 2, 1);
    auto* test = new QHBoxLayout(testGroup);
    // Adding the lamp to this layout makes the test group its parent, so its geometry is relative
    // to that group from here on.
    test->addWidget(lampArea_);
    test->addWidget(test_);
    test->addStretch();
    QWidget* buttons = MakeCommonButtons();
    DefaultButton()->hide();  // neither page has one
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(content);
    all->addWidget(testGroup);
    all->addStretch(1);
    all->addWidget(buttons);
    resize(560, 420);

    // textEdited and clicked fire for the user's input, not for setText or setChecked, so filling
    // the fields in ShowFields does not mark the page as changed.
    connect(name_, &QLineEdit::textEdited, this, [this] { MarkChanged(); });
    connect(comment_, &QLineEdit::textEdited, this, [this] { MarkChanged(); });
    connect(enable_, &QCheckBox::clicked, this, [this](bool on) {
        // A disabled point cannot be tested; the button follows the box at once, before the record
        // is stored.
        test_->setEnabled(on);
        MarkChanged();
    });
    connect(test_, &QPushButton::clicked, this, [this] { OnTest(); });
    test_->setEnabled(false);
    SetLanguageTexts();
    // "Enable" takes its caption from the relay page's section on both pages.
    enable_->setText(Q(GetLangText("IDD_Output", "IDC_Enabled", enable_->text().toStdString())));
    SetInitialised();
}

// Sensors and relays have separate counters, so emptying one list does not invalidate a record of
// the other. Without a configuration the value stays 0.
uint64_t FIoPointSetting::ListGeneration() const {
    if (!config_) return 0;
    return PageNumber() == kKindSensor ? config_->SensorsGeneration() : config_->RelaysGeneration();
}

// Compares counters before handing out the pointer, because a record of an emptied list must not
// be read. For example, a record taken at generation 3 is refused once the list reports 4.
CConfigItem* FIoPointSetting::Record() const {
    return record_ && ListGeneration() == generation_ ? record_ : nullptr;
}

CCaptureDevice* FIoPointSetting::Device() const { return device_ ? device_ : g_captureDevice; }

// The argument carries a CConfigItem pointer, or 0 for no record. An item of another kind is
// dropped, since Load and Store cast to the page's own record type without a check.
void FIoPointSetting::OnSync(intptr_t arg) {
    auto* item = reinterpret_cast<CConfigItem*>(arg);
    record_ = item && item->kind == PageNumber() ? item : nullptr;
    // Must be set before Load, which reaches the record through Record() and would otherwise
    // compare with the previous generation.
    generation_ = ListGeneration();
    Load();
}

// Without a usable record there is nothing to store, and the page still reports success. Store
// relies on this check and does not test the pointer itself.
bool FIoPointSetting::OnUpdate() {
    if (!Record()) return true;
    Store();
    SendToSetupTree(this, PageNumber());
    return true;
}

void FIoPointSetting::OnRestore() { Load(); }

// Index, card and position count from 0 in the records and from 1 on the page: card 0, position 4
// shows as 1 and 5.
void FIoPointSetting::ShowFields(int index, int card, int position, const std::string& name, const std::string& note,
                                 int enabled) {
    number_->setText(QString::number(index + 1));
    card_->setText(QString::number(card + 1));
    position_->setText(QString::number(position + 1));
    name_->setText(Q(name));
    comment_->setText(Q(note));
    enable_->setChecked(enabled != 0);
    test_->setEnabled(enabled != 0);
}

void FIoPointSetting::SetLamp(Lamp l) {
    lamp_ = l;
    static_cast<LampArea*>(lampArea_)->Set(l);
}

// The same 4-pixel inset as the painted colour, relative to the lamp's parent widget.
QRect FIoPointSetting::LampRect() const { return lampArea_->geometry().adjusted(4, 4, -4, -4); }

// Finds the label by its object name, which is the id in decimal; an id that no label has gives an
// empty string.
std::string FIoPointSetting::NumberText(int id) const {
    auto* l = findChild<QLabel*>(QString::number(id));
    return l ? l->text().toStdString() : std::string();
}

// ---------------------------------------------------------------- sensors

FInputSetting::FInputSetting(AlarmConfig* config, CCaptureDevice* device, QWidget* parent)
    : FIoPointSetting(kPage, config, device, parent) {
    setObjectName("IDD_Input");
    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, [this] { Poll(); });
    Build("Input No.", "IDC_STATIC_InputNo", 1367, kMaxComment);
}

FInputSetting::~FInputSetting() { StopTest(); }

bool FInputSetting::Testing() const { return poll_->isActive(); }

// Works as well when no test runs. Making the button non-checkable also clears the checked state
// that held it down during the test.
void FInputSetting::StopTest() {
    poll_->stop();
    test_->setDown(false);
    test_->setCheckable(false);
    SetLamp(kOffline);
}

// Ends a running test first, so the lamp does not go on showing the input of the previous record.
// Without a record the fields keep their last contents.
void FInputSetting::Load() {
    StopTest();
    auto* s = static_cast<SensorInput*>(Record());
    if (!s) return;
    ShowFields(s->index, s->card, s->input, s->name, s->note, s->enabled);
}

void FInputSetting::Store() {
    auto* s = static_cast<SensorInput*>(Record());
    s->name = cut(name_->text(), kMaxName);
    s->note = cut(comment_->text(), kMaxComment);
    s->enabled = enable_->isChecked() ? 1 : 0;
}

bool FInputSetting::OnUpdate() {
    StopTest();
    return FIoPointSetting::OnUpdate();
}

// The first click starts the test and holds the button down, the next one stops it. The first
// reading comes after one interval, so the lamp stays Offline for the first 500 ms.
void FInputSetting::OnTest() {
    if (Testing()) {
        StopTest();
        return;
    }
    if (!Record()) return;
    test_->setCheckable(true);
    test_->setChecked(true);
    poll_->start();
}

void FInputSetting::Poll() {
    // Asked again on each tick, because the alarm list can be emptied while the timer runs; such a
    // tick reads nothing and leaves the lamp alone.
    auto* s = static_cast<SensorInput*>(Record());
    CCaptureDevice* dev = Device();
    if (!s || !dev) return;
    // The device keeps the inputs of the cards in one array, card after card: card 0, input 3 is
    // entry 3, and card 1, input 0 is entry kSensorsPerCard. A negative number would wrap here, so
    // the next line tests the signed values too.
    const size_t pin = size_t(s->card) * kSensorsPerCard + size_t(s->input);
    if (s->card < 0 || s->input < 0 || pin >= dev->inputs.size()) return;
    const CCaptureInput entry = dev->inputs[pin];
    // Starts at 0, so a read that leaves it untouched shows as off.
    uint32_t cell = 0;
    dev->GetInput(entry, cell);
    SetLamp(cell != 0 ? kOn : kOff);
}

// ---------------------------------------------------------------- relays

FOutputSetting::FOutputSetting(AlarmConfig* config, CCaptureDevice* device, QWidget* parent)
    : FIoPointSetting(kPage, config, device, parent) {
    setObjectName("IDD_Output");
    Build("Output No.", "IDC_STATIC_OutputNo", 1391, kMaxComment);
}

void FOutputSetting::Load() {
    auto* r = static_cast<RelayOutput*>(Record());
    SetLamp(kOffline);
    if (!r) return;
    ShowFields(r->index, r->card, r->output, r->name, r->note, r->enabled);
}

void FOutputSetting::Store() {
    auto* r = static_cast<RelayOutput*>(Record());
    r->name = cut(name_->text(), kMaxName);
    r->note = cut(comment_->text(), kMaxComment);
    r->enabled = enable_->isChecked() ? 1 : 0;
}

// Flips the wanted state, sends it to the card if the device has that pin, then notes it in the
// record and on the lamp. The lamp shows what was asked for, not a value read back.
void FOutputSetting::OnTest() {
    auto* r = static_cast<RelayOutput*>(Record());
    if (!r) return;
    relayOn_ = !relayOn_;
    if (CCaptureDevice* dev = Device()) {
        // Same layout as the inputs, with kRelaysPerCard entries to a card; the range test below
        // keeps a record of a card that is not there from reading past the array.
        const size_t pin = size_t(r->card) * kRelaysPerCard + size_t(r->output);
        if (r->card >= 0 && r->output >= 0 && pin < dev->outputs.size()) {
            const CCaptureOutput entry = dev->outputs[pin];
            dev->SetOutput(entry, relayOn_ ? 1 : 0);
        }
    }
    r->on = relayOn_ ? 1 : 0;
    SetLamp(relayOn_ ? kOn : kOff);
}
