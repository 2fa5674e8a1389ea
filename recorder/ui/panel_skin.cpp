// The panel's look: elements built from the layout file and the skin
// library, the clock settings, painting and tool tips.

#include "recorder/ui/control_panel.h"

#include "platform/ini/ini.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_settings.h"
#include "recorder/ui/layout_file.h"
#include "recorder/ui/panel_ids.h"
#include "shared/skin/skin_library.h"
#include "shared/image/dib_image.h"

#include <QPainter>

#include <cstdio>
#include <ctime>

using namespace panel;

namespace {

// Layout file section that CreateSkin reads for the rectangles and the pad button count.
constexpr const char* kSection = "Control1";

// One row per fixed button. CreateSkin pairs row i with fixed_[i], and indices such as kClose,
// kView41 and the viewOn table count on the same order, so moving a row means moving all of them.
struct FixedDef {
    const char* key;
    uint32_t id;
    const char* stem;  // bitmap names stem + suffix
    // Handed to SetBitmaps in this order. Spelling differs between rows (_UP, _Up), and close
    // repeats _ON as its fourth name.
    const char* suffix[4];
    int tipEntry;  // language entry of the tool tip
};

constexpr const char* kUpper[4] = {"_UP", "_DW", "_ON", "_UN"};

// In the panel's member order.
constexpr FixedDef kFixed[CControlPanel::kFixedCount] = {
    {"close", ID_APP_EXIT, "EXIT", {"_UP", "_DW", "_ON", "_ON"}, 0},
    {"monitor", ID_MONITOR, "Monitor", {"_Up", "_Dw", "_On", "_Un"}, 86},
    {"network", ID_NETWORK, "NetWork", {"_Up", "_Dw", "_On", "_Un"}, 94},
    {"super", ID_SETUP, "Super", {"_Up", "_Dw", "_On", "_Un"}, 97},
    {"playbook", ID_LOG_VIEWER, "Playbook", {"_Up", "_Dw", "_On", "_Un"}, 98},
    {"ptz", ID_PTZ, "PTZ", {"_Up", "_Dw", "_On", "_Un"}, 104},
    {"mask", ID_EMAP, "EMAP", {"_Up", "_Dw", "_On", "_Un"}, 95},
    {"fullscreen", ID_FULLSCREEN, "FULLSCREEN", {"_UP", "_DW", "_ON", "_UN"}, 91},
    {"autoscan", ID_AUTOSCAN, "AUTOSCAN", {"_UP", "_DW", "_ON", "_UN"}, 90},
    {"view1", ID_VIEW_1, "VIEW1", {"_Up", "_Dw", "_On", "_Un"}, 126},
    {"view4", ID_VIEW_4, "VIEW4", {"_Up", "_Dw", "_On", "_Un"}, 122},
    {"view9", ID_VIEW_9, "VIEW9", {"_Up", "_Dw", "_On", "_Un"}, 123},
    {"view12", ID_VIEW_12, "VIEW12", {"_Up", "_Dw", "_On", "_Un"}, 124},
    {"view16", ID_VIEW_16, "VIEW16", {"_Up", "_Dw", "_On", "_Un"}, 125},
    {"view41", ID_VIEW_4B, "VIEW41", {"_Up", "_Dw", "_On", "_Un"}, 127},
    {"view6", ID_VIEW_6, "VIEW6", {"_Up", "_Dw", "_On", "_Un"}, 128},
    {"view8", ID_VIEW_8, "VIEW8", {"_Up", "_Dw", "_On", "_Un"}, 129},
    {"view10", ID_VIEW_10, "VIEW10", {"_Up", "_Dw", "_On", "_Un"}, 130},
    {"view13", ID_VIEW_13, "VIEW13", {"_Up", "_Dw", "_On", "_Un"}, 131},
};

// The PTZ pad in its creation order: key, id, bitmap stem.
struct PtzDef {
    const char* key;
    uint32_t id;
    const char* stem;
};
// Ids do not rise with the rows: lup is 210 and comes before rup, 209. The PTZ manager picks its
// move command by id, not by row, so the ids must stay matched to its list.
constexpr PtzDef kPtzPad[16] = {
    {"speed1", 201, "PTZ_SPEED1"},   {"speed2", 202, "PTZ_SPEED2"},
    {"speed3", 203, "PTZ_SPEED3"},   {"speed4", 204, "PTZ_SPEED4"},
    {"up", 205, "PTZ_UP"},           {"down", 206, "PTZ_DOWN"},
    {"left", 207, "PTZ_LEFT"},       {"right", 208, "PTZ_RIGHT"},
    {"lup", 210, "PTZ_LUP"},         {"rup", 209, "PTZ_RUP"},
    {"ldown", 212, "PTZ_LDOWN"},     {"rdown", 211, "PTZ_RDOWN"},
    {"focusin", 214, "PTZ_FOCUSIN"}, {"focusout", 213, "PTZ_FOCUSOUT"},
    {"zoomin", 216, "PTZ_ZOOMIN"},   {"zoomout", 215, "PTZ_ZOOMOUT"},
};
// The PTZ manager takes the group index as id minus 218, so these four ids must stay consecutive.
constexpr PtzDef kGroups[4] = {
    {"group1", 218, "PTZ_GROUP1"},
    {"group2", 219, "PTZ_GROUP2"},
    {"group3", 220, "PTZ_GROUP3"},
    {"group4", 221, "PTZ_GROUP4"},
};

// Reads the bytes as UTF-8, as QString::fromStdString does.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The four names of a stem: the pad's "A_UP" style advanced by one letter
// per button.
void letterNames(char letter, const char* tail, std::string out[4]) {
    // For 'C' and an empty tail this gives C_UP, C_DW, C_ON and C_UN; with the tail "_PTZ" the
    // first is C_PTZ_UP.
    for (int k = 0; k < 4; ++k) out[k] = std::string(1, letter) + tail + kUpper[k];
}

}  // namespace

// Any level other than 0 and 1, negative ones too, gets the last colour.
uint32_t LevelColour(int level) {
    if (level == 0) return 0x2C4B00;
    if (level == 1) return 0x4865EA;
    return 0x380097;
}

// Red sits in the lowest byte and blue in the third: 0x332A29 gives red 0x29, green 0x2A, blue
// 0x33. The top byte is ignored.
QColor ColourFromRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Gives strftime patterns. For 5 March 2024, form 1 yields 24/03/05, form 2 yields 05/03/24, and
// any other value yields 03/05/24.
const char* DateFormatOf(int dateForm) {
    if (dateForm == 1) return "%y/%m/%d";
    if (dateForm == 2) return "%d/%m/%y";
    return "%m/%d/%y";
}

// Goes through std::tm, so the format may use the strftime fields; maxChars limits the bytes of
// the result.
std::string FormatSystemTime(const platform::SystemTime& t, const std::string& format, size_t maxChars) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2. A month of 0
    // stays 0 instead of turning into -1.
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month > 0 ? t.month - 1 : 0;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_wday = t.dayOfWeek;
    tm.tm_isdst = -1;
    char buf[512];
    // strftime returns 0 when the text and its terminator do not fit into 512 bytes. The string is
    // built from that count, so the result is then empty and the undefined buffer is not read.
    const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tm);
    std::string s(buf, n);
    if (s.size() > maxChars) s.resize(maxChars);
    return s;
}

void CControlPanel::ReadClockSettings() {
    // Zeroed so that timeFormat_ gets a terminated string even if nothing is written here.
    char fmt[129] = {};
    const char def[] = "%H:%M:%S";
    // sizeof def counts the terminator too: 8 characters and a zero make 9 bytes.
    RegGetSetting("system", "TimeForm", def, sizeof def, fmt, sizeof fmt);
    timeFormat_ = fmt;
    uint32_t form = 0;
    const uint32_t zero = 0;
    RegGetSetting("system", "DateForm", &zero, 4, &form, 4);
    dateFormat_ = DateFormatOf(static_cast<int>(form));
}

// Appends without looking for the same id. Order matters, since ToolTipAt prefers the tools added
// last.
void CControlPanel::AddTool(uint32_t id, const QRect& rect, const QString& text) {
    tools_.push_back({id, rect, text});
}

void CControlPanel::SetToolText(uint32_t id, const QString& text) {
    for (auto& t : tools_)
        if (t.id == id) t.text = text;
}

// Removes every tool with this id and keeps the order of the others; an unknown id changes
// nothing.
void CControlPanel::DeleteTool(uint32_t id) {
    std::erase_if(tools_, [id](const Tool& t) { return t.id == id; });
}

QString CControlPanel::ToolTipAt(const QPoint& p) const {
    // The latest tool over the point wins (the PTZ pad lies above the rest).
    for (auto it = tools_.rbegin(); it != tools_.rend(); ++it)
        if (it->rect.contains(p)) return it->text;
    // A null string tells that no tool covers the point.
    return {};
}

// Searches from the oldest tool, the reverse of ToolTipAt, so with a repeated id the first one
// added answers.
QString CControlPanel::ToolText(uint32_t id) const {
    for (const auto& t : tools_)
        if (t.id == id) return t.text;
    return {};
}

// Gives the PTZ pad its tips, or takes them away so that the tools beneath it answer ToolTipAt
// again.
void CControlPanel::SetPtzTooltips(bool on) {
    auto each = [&](CSkinButton& b) {
        // PTZ elements with ids outside this range are left without a tip of their own.
        if (b.id() < ID_PTZ_FIRST || b.id() > ID_PTZ_PAD_LAST) return;
        if (on) {
            // The language entry follows from the id: button 205 uses entry 185.
            const int entry = static_cast<int>(b.id()) - 20;
            std::string text = GetLangString(entry);
            const size_t at = text.find("%1");
            if (at != std::string::npos) text.replace(at, 2, AppTitle());
            // Deleting first keeps one tool per button when the tips are switched on twice, and
            // adding again puts it behind the older tools in the list, where ToolTipAt looks
            // first.
            DeleteTool(b.id());
            AddTool(b.id(), b.rect(), Q(text));
        } else {
            DeleteTool(b.id());
        }
    };
    ForEachPtzElement(each);
}

// Builds the elements in one pass from layout, skin and language table. A skin that is not loaded
// or a fixed button that fails ends it with false; results of the other elements are not checked.
// Tools are appended on each call, with none removed beforehand.
bool CControlPanel::CreateSkin() {
    if (!skin_ || !skin_->isLoaded()) {
        const std::string path = skin_ ? skin_->path() : std::string();
        char text[600];
        std::snprintf(text, sizeof text, "File %s not found! Please re-install the program.", path.c_str());
        AppMessageBox(text, nullptr, MB_OK);
        return false;
    }
    // Shared by all reads below. Every Create takes the rectangle from here, so the read for an
    // element must come directly before its Create.
    int r[4] = {0, 0, 0, 0};
    auto read = [&](const char* key) {
        ReadIniRect(kSection, key, r);
        return RectFromLtrb(r);
    };

    clockRect_ = read("clock");
    dateRect_ = read("date");
    statusRect_ = read("status");
    AddTool(ID_RECORD_STATUS, statusRect_, Q(GetLangString(92)));
    messageRect_ = read("message");
    ReadClockSettings();
    {
        uint32_t colour = 0;
        // Default in the byte order of ColourFromRef: red 41, green 42, blue 51.
        const uint32_t def = 0x332A29;
        RegGetSetting("system", "DateTimeColor", &def, 4, &colour, 4);
        dateTimeColour_ = colour;
    }

    const int channels = host_->ChannelCount();
    for (int i = 0; i < kFixedCount; ++i) {
        const FixedDef& d = kFixed[i];
        read(d.key);  // a missing key leaves the last rectangle read
        std::string stem = d.stem;
        int tip = d.tipEntry;
        // With two channels this button shows the VIEW2 bitmaps and tip 121, but keeps its id and
        // the place read from "view41".
        if (i == kView41 && channels == 2) {
            stem = "VIEW2";
            tip = 121;
        }
        if (!fixed_[i].Create(this, skin_, r, r, d.id, "")) return false;
        if (!fixed_[i].SetBitmaps(stem + d.suffix[0], stem + d.suffix[1], stem + d.suffix[2],
                                  stem + d.suffix[3]))
            return false;
        std::string text = GetLangString(tip);
        // The close tip carries a %1 for the program's title; a translation without it is used as
        // it stands.
        if (i == kClose) {
            const size_t at = text.find("%1");
            if (at != std::string::npos) text.replace(at, 2, AppTitle());
        }
        AddTool(d.id, fixed_[i].rect(), Q(text));
    }

    campadRect_ = read("campad");
    // These four areas, conpanarea0 to conpanarea3, receive the backgrounds and together form the
    // clip region in PaintPanel.
    for (int n = 0; n < 4; ++n) areas_[n] = read(("conpanarea" + std::to_string(n)).c_str());
    logoRect_ = read("logo");
    {
        // A text from the skin goes before language entry 37. One tool spans the whole camera pad
        // instead of one per button.
        QString padTip = skin_->string(static_cast<int>(ID_CAMERA_FIRST));
        if (padTip.isEmpty()) padTip = Q(GetLangString(37));
        AddTool(ID_CAMERA_FIRST, campadRect_, padTip);
    }
    // Counts above 16 do not fit the pad; negative ones make no buttons.
    padCount_ = std::clamp(platform::ini::getInt(GetLayoutFilePath(), kSection, "campadcnt", 4), 0, 16);
    // Button 2, for example, reads "v2", uses the bitmaps C_UP to C_UN and gets the id
    // ID_CAMERA_FIRST + 2.
    for (int i = 0; i < padCount_; ++i) {
        read(("v" + std::to_string(i)).c_str());
        std::string names[4];
        letterNames(static_cast<char>('A' + i), "", names);
        pad_[i].Create(this, skin_, r, r, ID_CAMERA_FIRST + static_cast<uint32_t>(i), "");
        pad_[i].SetBitmaps(names[0], names[1], names[2], names[3]);
    }

    read("horn");
    horn_.Create(this, skin_, r, r, ID_AUDIO_RECORD, "");
    horn_.SetBitmaps("VOICEDHORN_UP", "VOICEDHORN_AC", "VOICEDHORN_ON", "VOICEDHORN_UN");
    AddTool(ID_AUDIO_RECORD, horn_.rect(), Q(GetLangString(96)));
    read("voice");
    // Voice, relay and sensor are created with the horn's id, but only the horn adds a tool for
    // it.
    voice_.Create(this, skin_, r, r, ID_AUDIO_RECORD, "");
    voice_.SetBitmaps("VOICEDBAR_UP", "VOICEDBAR_AC", "VOICEDBAR_UN", "VOICEDBAR_UN");
    for (int& c : voiceCells_) c = 0;
    voiceArea_ = read("voicearea");

    read("netstatus");
    netStatus_.Create(this, skin_, r, r, ID_NETWORK_STATUS, "");
    netStatus_.SetBitmaps("NETWORSTATUS_UP", "NETWORSTATUS_AC", "NETWORSTATUS_ON", "NETWORSTATUS_UP");
    AddTool(ID_NETWORK_STATUS, netStatus_.rect(), Q(GetLangString(89)));
    read("alarmstatus");
    alarmStatus_.Create(this, skin_, r, r, ID_ALARM_STATUS, "");
    alarmStatus_.SetBitmaps("ALARMSTATUS_UP", "ALARMSTATUS_AC", "ALARMSTATUS_ON", "ALARMSTATUS_UP");
    AddTool(ID_ALARM_STATUS, alarmStatus_.rect(), Q(GetLangString(88)));
    read("relay");
    relay_.Create(this, skin_, r, r, ID_AUDIO_RECORD, "");
    relay_.SetBitmaps("RELAYSTATUS_UP", "RELAYSTATUS_AC", "RELAYSTATUS_UN", "RELAYSTATUS_UN");
    relayArea_ = read("relayarea");
    read("sensor");
    sensor_.Create(this, skin_, r, r, ID_AUDIO_RECORD, "");
    sensor_.SetBitmaps("SENSORSTATUS_UP", "SENSORSTATUS_AC", "SENSORSTATUS_UN", "SENSORSTATUS_UN");
    sensorArea_ = read("sensorarea");
    ptzArea_ = read("ptzarea");

    // Reads the rectangle into r before Create uses it, then derives the four bitmap names from
    // the stem: PTZ_UP gives PTZ_UP_UP to PTZ_UP_UN.
    auto makePtz = [&](CSkinButton& b, const PtzDef& d) {
        read(d.key);
        const std::string s = d.stem;
        b.Create(this, skin_, r, r, d.id, "");
        b.SetBitmaps(s + "_UP", s + "_DW", s + "_ON", s + "_UN");
    };
    for (int i = 0; i < 16; ++i) makePtz(ptzPad_[i], kPtzPad[i]);
    for (int i = 0; i < 4; ++i) makePtz(groups_[i], kGroups[i]);
    makePtz(autopan_, {"autopan", ID_PTZ_AUTOPAN, "PTZ_AUTOPAN"});
    // Presets run from p0 with A_PTZ_UP to p15 with P_PTZ_UN.
    for (int i = 0; i < 16; ++i) {
        read(("p" + std::to_string(i)).c_str());
        std::string names[4];
        letterNames(static_cast<char>('A' + i), "_PTZ", names);
        presets_[i].Create(this, skin_, r, r, ID_PTZ_PRESET_FIRST + static_cast<uint32_t>(i), "");
        presets_[i].SetBitmaps(names[0], names[1], names[2], names[3]);
    }

    // Enabled states by channel count; the audio elements by the recorder.
    const int n = channels;
    // Indexed like kFixed. With 8 channels view1, view4, view9, view41, view6 and view8 are on,
    // while view12, view16, view10 and view13 are off; view16 needs at least 13.
    const bool viewOn[kFixedCount] = {true,   true,   true,   true,    true,   true,    true,
                                      true,   true,   n >= 1, n >= 4,  n >= 8, n >= 12, n > 12,
                                      n >= 2, n >= 8, n >= 8, n >= 12, n >= 12};
    for (int i = 0; i < kFixedCount; ++i) fixed_[i].enabled = viewOn[i] ? 1 : 0;
    for (int i = 0; i < padCount_; ++i) pad_[i].enabled = i < n ? 1 : 0;
    IPanelAudio* audio = host_->Audio();
    // A host without an audio object counts as audio off.
    const bool audioOn = audio && audio->IsAudioRecordingEnabled();
    horn_.enabled = audioOn ? 1 : 0;
    voice_.enabled = audioOn ? 1 : 0;
    return true;
}

// Paints the panel into an image of the widget's size by the same path as paintEvent. What lies
// outside the clip areas stays black.
QImage CControlPanel::Render() {
    QImage img(size(), QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    PaintPanel(p);
    return img;
}

void CControlPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintPanel(p);
}

// Paints from back to front, so the order of the calls decides what covers what.
void CControlPanel::PaintPanel(QPainter& p) {
    QRegion clip;
    for (const QRect& a : areas_) clip += a;
    p.setClipRegion(clip);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);

    for (int n = 0; n < 4; ++n) {
        const QImage bg = skin_ ? skin_->bitmap("PAN_BKGND_" + std::to_string(n)) : QImage();
        // Copies the top left part of the bitmap at its own scale, cut to the size of the area.
        if (!bg.isNull()) p.drawImage(areas_[n].topLeft(), bg, QRect(QPoint(0, 0), areas_[n].size()));
    }
    // The loaded OEM logo is drawn in its own size, with only the corner taken from logoRect_. If
    // branding is on but no logo is loaded, the skin's OEMLOGO is used, cut to logoRect_.
    if (oemBranding_ && oemLogo_) {
        oemLogo_->Draw(p, QRect(0, 0, oemLogo_->Width(), oemLogo_->Height()),
                       QRect(logoRect_.topLeft(), QSize(oemLogo_->Width(), oemLogo_->Height())),
                       DibRop::SrcCopy);
    } else if (skin_) {
        const QImage logo = skin_->bitmap(oemBranding_ ? "OEMLOGO" : "LOGO");
        if (!logo.isNull()) p.drawImage(logoRect_.topLeft(), logo, QRect(QPoint(0, 0), logoRect_.size()));
    }
    netStatus_.Draw(p);
    alarmStatus_.Draw(p);
    relay_.DrawGrid(p, relayStates_, 12, 0, 3, 1);
    sensor_.DrawGrid(p, sensorStates_, 16, 5, 3, 2);
    voice_.DrawGrid(p, voiceCells_, 20, 3, 0, 0);
    horn_.Draw(p);
    PaintTextLines(p);
    for (auto& b : fixed_) b.Draw(p);
    for (int i = 0; i < padCount_; ++i) pad_[i].Draw(p);
    // Drawn after the buttons so that the shown pad covers whatever lies under it.
    if (ptzShown_) {
        const QImage bg = skin_ ? skin_->bitmap("PTZ_BACKGR") : QImage();
        if (!bg.isNull()) p.drawImage(ptzArea_.topLeft(), bg, QRect(QPoint(0, 0), ptzArea_.size()));
        for (auto& b : ptzPad_) b.Draw(p);
        for (auto& b : groups_) b.Draw(p);
        autopan_.Draw(p);
        for (auto& b : presets_) b.Draw(p);
    }
    PaintClock(p);
}

void CControlPanel::PaintClock(QPainter& p) {
    // The texts the clock thread last handed over, on opaque text cells.
    const QColor back(0x7F, 0x7F, 0x7F);
    p.setPen(ColourFromRef(dateTimeColour_));
    if (!clockText_.isEmpty()) {
        // Measured with the same rectangle and flags as drawText, so the grey cell sits exactly
        // behind the text. An empty text paints no cell at all.
        const QRect cell = p.fontMetrics().boundingRect(clockRect_, Qt::AlignCenter, clockText_);
        p.fillRect(cell, back);
        p.drawText(clockRect_, Qt::AlignCenter, clockText_);
    }
    if (!dateText_.isEmpty()) {
        const QRect cell =
            p.fontMetrics().boundingRect(dateRect_, Qt::AlignLeft | Qt::AlignVCenter, dateText_);
        p.fillRect(cell, back);
        p.drawText(dateRect_, Qt::AlignLeft | Qt::AlignVCenter, dateText_);
    }
}

void CControlPanel::PaintTextLines(QPainter& p) {
    const QColor back(0x7F, 0x7F, 0x7F);
    // Both lines are filled over their full rectangles even when the text is empty, so a shorter
    // text leaves no remains of a longer one.
    p.fillRect(statusRect_, back);
    p.fillRect(messageRect_, back);
    p.setPen(ColourFromRef(statusColour_));
    p.drawText(statusRect_, Qt::AlignLeft | Qt::AlignVCenter, Q(statusText_));
    p.setPen(ColourFromRef(messageColour_));
    p.drawText(messageRect_, Qt::AlignLeft | Qt::AlignVCenter, Q(messageText_));
}
