/*
 * Draws the bitmaps of the Farlook skin into a map from name to image, and writes the text layout
 * that says where the elements go. drawFarlookSkin gets the font family first, draws logos and
 * panel faces, lets drawPanelPictures add buttons and lamps, and last copies three schedule strips
 * from the Kx skin. writeFarlookLayout needs neither fonts nor images: it builds its text in
 * memory and saves it in one go. The two halves share no table, yet many picture sizes equal the
 * size of the matching rectangle, so a change on one side often needs the same change on the
 * other.
 */
#include "tools/skingen/farlook_art.h"

#include "tools/skingen/artwork.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <initializer_list>

#include <fstream>
#include <sstream>

namespace skingen {

namespace {

// The live view's area and its tile grids (4:3 throughout).
constexpr int kViewLeft = 4, kViewTop = 4, kViewWidth = 896, kViewHeight = 672;

// RGB32 carries no alpha, so transparency rests on a key colour: black around buttons, magenta in
// the icon strips.
QImage canvas(int w, int h, const QColor& fill) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

void label(QImage& img, const QString& family, const QString& text, const QColor& colour, int px) {
    QPainter p(&img);
    QFont f(family);
    f.setPixelSize(px);
    f.setBold(true);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(img.rect(), Qt::AlignCenter, text);
}

// Takes four edges, not a position and a size: rect(906, 8, 1020, 30) is 114 wide and 22 high.
std::string rect(int l, int t, int r, int b) {
    std::ostringstream s;
    s << l << ',' << t << ',' << r << ',' << b;
    return s.str();
}

// Writes one section with n equal tiles, row by row from the top left. n has to be 1, 4, 9 or 16,
// since other counts fall into the four-column case. Coordinates start at (0,0); the live view's
// own offset is not added.
void tiles(std::ostream& out, const char* section, int n, int w, int h, bool letters) {
    out << '[' << section << "]\r\n";
    const int side = n == 1 ? 1 : n == 4 ? 2 : n == 9 ? 3 : 4;
    for (int i = 0; i < n; ++i) {
        const int c = i % side, r = i / side;
        const std::string key = letters ? std::string(1, char('a' + i)) : std::to_string(i);
        // Multiplying before dividing gives neighbours the same edge and makes the last one land
        // exactly on w. With w = 896 and three columns the edges are 0, 298, 597 and 896, so the
        // tiles are 298, 299 and 299 wide with no gap.
        out << key << '=' << rect(c * w / side, r * h / side, (c + 1) * w / side, (r + 1) * h / side) << "\r\n";
    }
    out << "\r\n";
}


// ---- the control panel ----
// Button looks: UP resting, DW pressed or checked, ON hover, UN disabled,
// SUP the PTZ page's setup mode. Corners are pure black (transparent).
QColor lookFill(const std::string& look) {
    if (look == "DW") return QColor(30, 136, 229);
    if (look == "ON") return QColor(92, 102, 120);
    if (look == "UN") return QColor(36, 38, 42);
    if (look == "SUP") return QColor(176, 120, 36);
    // UP has no test of its own: it and unknown names end here.
    return QColor(64, 70, 84);
}

// Works in layers: black over the full picture, then the rounded shape, the text last. What stays
// black is the area outside the rounded corners.
QImage buttonPicture(int w, int h, const QString& family, const QString& text, const std::string& look) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    // Smoothed edges would mix the outline with the black behind it, and those dark in-between
    // colours would no longer equal the transparent (0,0,0).
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(look == "UN" ? QColor(60, 62, 68) : QColor(150, 158, 176));
    p.setBrush(lookFill(look));
    // The one-pixel outline reaches one pixel beyond the rectangle's width and height, so both are
    // reduced by one to keep the right and bottom edges inside the picture.
    p.drawRoundedRect(QRect(0, 0, w - 1, h - 1), 4, 4);
    QFont f(family);
    // Half the height less one, held between 8 and 13 pixels: a height of 20 gives 9, 28 gives 13,
    // and 60 would give 29 but stays at 13.
    f.setPixelSize(std::max(8, std::min(h / 2 - 1, 13)));
    f.setBold(true);
    p.setFont(f);
    p.setPen(look == "UN" ? QColor(96, 98, 104) : QColor(236, 238, 242));
    p.drawText(QRect(1, 1, w - 2, h - 2), Qt::AlignCenter | Qt::TextWordWrap, text);
    return img;
}

void buttonSet(std::map<std::string, QImage>& out, const std::string& base, int w, int h, const QString& family,
               const QString& text, std::initializer_list<const char*> looks) {
    // The key is base, underscore, look, for example PTZA_DW. A picture already stored under the
    // same key is replaced.
    for (const char* look : looks) out[base + "_" + look] = buttonPicture(w, h, family, text, look);
}

// Adds to the caller's map. Many sizes here repeat rectangles of writeFarlookLayout: the main
// buttons are 84 x 60, and their places there run from x 8 to 92 and y 690 to 750.
void drawPanelPictures(std::map<std::string, QImage>& out, const QString& family) {
    // Strips: the right one with its group lines, the bottom ones plain.
    QImage right = canvas(124, 768, QColor(44, 48, 56));
    {
        QPainter p(&right);
        p.fillRect(0, 0, 2, 768, QColor(104, 112, 128));
        p.fillRect(6, 176, 112, 1, QColor(80, 86, 100));
        p.fillRect(6, 560, 112, 1, QColor(80, 86, 100));
    }
    out["PANEL_RIGHT_2"] = right;
    QImage bottom = canvas(900, 92, QColor(44, 48, 56));
    {
        QPainter p(&bottom);
        p.fillRect(0, 0, 900, 2, QColor(104, 112, 128));
    }
    out["PANEL_BOTTOM_1"] = bottom;
    QImage logo = canvas(121, 74, QColor(16, 88, 160));
    label(logo, family, "Farlook", QColor(236, 238, 242), 22);
    out["LOGO"] = logo;

    // The named initializer_list keeps its array alive as long as the variable, so it can be
    // passed to buttonSet repeatedly in this function.
    const auto all = {"UP", "DW", "ON", "UN"};
    // Channel lamps: the number is the panel's; the lamp says the state.
    for (const char* look : {"UP", "DW", "UN"}) {
        QImage lamp = buttonPicture(56, 40, family, "", look);
        out[std::string("CHANNEL_") + look] = lamp;
    }
    for (const char* look : {"UP", "DW"}) {
        QImage rec = buttonPicture(56, 40, family, "", look);
        QPainter p(&rec);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 40, 40));
        p.drawEllipse(QRect(40, 4, 10, 10));
        out[std::string("RECORDSTATUS_") + look] = rec;
        QImage loss = buttonPicture(56, 40, family, "", look);
        QPainter q(&loss);
        // Leaves a rim of 3 pixels on all four sides of the 56 x 40 button, so the outline and the
        // transparent corners survive.
        q.fillRect(QRect(3, 3, 50, 34), std::string(look) == "UP" ? QColor(150, 40, 40) : QColor(230, 180, 40));
        out[std::string("VIDEOLOSSSTATUS_") + look] = loss;
    }
    buttonSet(out, "ALARMSTATUS", 112, 30, family, "Alarm", all);
    buttonSet(out, "EXIT", 112, 40, family, "Exit", all);
    buttonSet(out, "BACK", 112, 40, family, "Back", all);
    struct Main {
        const char* base;
        const char* text;
    };
    const Main mains[] = {{"RECORD", "Record"},     {"SETUP", "Setup"},           {"PLAYBACK", "Playback"},
                          {"PTZ", "PTZ"},           {"CENTERMANAGE", "Servers"},  {"FULLSCREEN", "Full Screen"},
                          {"VIEW1", "1 Cam"},       {"VIEW4", "4 Cams"},          {"VIEW9", "9 Cams"},
                          {"VIEW16", "16 Cams"},    {"USERMANAGE", "Users"},      {"STORAGE", "Storage"},
                          {"CAMERASETUP", "Cameras"}, {"SCHEDULERECORD", "Schedule"}, {"NETWORK", "Network"},
                          {"SENSORSTATUS", "Sensors"}, {"RELAYCONTROL", "Relays"}, {"ALARMCONTROL", "Alarms"}};
    // The first ten entries match the row of main buttons in the layout and the last eight the
    // setup row, so a new entry needs a rectangle there too.
    for (const Main& m : mains) buttonSet(out, m.base, 84, 60, family, m.text, all);
    // The PTZ page.
    for (int k = 0; k < 16; ++k) {
        // The key counts in letters, the label in numbers from 1: k = 0 gives PTZA with 1, k = 15
        // gives PTZP with 16. The layout uses the same letters in lower case.
        const std::string letter(1, char('A' + k));
        buttonSet(out, "PTZ" + letter, 52, 28, family, QString::number(k + 1), all);
        buttonSet(out, "PRESET" + letter, 30, 30, family, QString::number(k + 1), {"UP", "DW", "ON", "UN", "SUP"});
    }
    for (int k = 0; k < 4; ++k)
        buttonSet(out, std::string("SPEED") + char('A' + k), 30, 30, family, QString::number(k + 1), all);
    buttonSet(out, "AUTOPAN", 68, 30, family, "Auto Pan", all);
    buttonSet(out, "STOPPAN", 68, 30, family, "Stop Pan", all);
    buttonSet(out, "PTZSETUP", 68, 30, family, "Preset", all);
    const Main ops[] = {{"PTZFOCUSIN", "F+"}, {"PTZFOCUSOUT", "F-"}, {"PTZZOOMIN", "Z+"}, {"PTZZOOMOUT", "Z-"},
                        {"UL", "\u2196"},     {"UP", "\u2191"},      {"UR", "\u2197"},   {"LEFT", "\u2190"},
                        {"RIGHT", "\u2192"},  {"DL", "\u2199"},      {"DOWN", "\u2193"}, {"DR", "\u2198"}};
    for (const Main& m : ops) {
        // rfind with position 0 is a starts-with test. The four focus and zoom buttons pass it and
        // get 40 x 36; the eight arrows get 26 x 26.
        const bool zoom = std::string(m.base).rfind("PTZ", 0) == 0;
        buttonSet(out, m.base, zoom ? 40 : 26, zoom ? 36 : 26, family, QString::fromUtf8(m.text), all);
    }
    // This button and the next three are made in SUP instead of UP, so the map has no INC_UP or
    // SAVE_UP.
    buttonSet(out, "INC", 22, 20, family, "+", {"SUP", "DW", "ON", "UN"});
    buttonSet(out, "DEC", 22, 20, family, "-", {"SUP", "DW", "ON", "UN"});
    buttonSet(out, "SAVE", 32, 20, family, "Save", {"SUP", "DW", "ON", "UN"});
    buttonSet(out, "CLEAR", 32, 20, family, "Clr", {"SUP", "DW", "ON", "UN"});
    auto caption = [&](const std::string& name, int w, int h, const QString& text, const QColor& ink) {
        QImage img = canvas(w, h, QColor(44, 48, 56));
        // The text is 6 pixels smaller than the height, at most 12: a 20-pixel caption gets 12,
        // the 14-pixel SS_UP gets 8.
        label(img, family, text, ink, std::min(h - 6, 12));
        out[name] = img;
    };
    caption("STOPTIME_SUP", 80, 20, "Dwell (s)", QColor(236, 238, 242));
    caption("STOPTIME_UN", 80, 20, "Dwell (s)", QColor(96, 98, 104));
    caption("ROTATESPEED_SUP", 80, 20, "Speed", QColor(236, 238, 242));
    caption("ROTATESPEED_UN", 80, 20, "Speed", QColor(96, 98, 104));
    {
        QImage on = canvas(42, 20, QColor(200, 196, 220)), off = canvas(42, 20, QColor(60, 62, 68));
        out["TIME_SUP"] = on;
        out["TIME_UN"] = off;
    }
    caption("SS_UP", 202, 14, "Preset tour: dwell and speed", QColor(170, 176, 190));
    // The playback bar.
    const Main bar[] = {{"BACKUP", "Bkup"},       {"DELETE", "Del"},     {"TODISK", "Save"},
                        {"TOPRINT", "Print"},     {"ZOOMIN", "Z+"},      {"ZOOMOUT", "Z-"},
                        {"TOAVISTART", "|<<"},    {"TOAVIBACKONE", "<|"}, {"TOAVIBACKPLAY", "<"},
                        {"TOAVIPAUSE", "||"},     {"TOAVIPLAY", ">"},    {"TOAVIPLAYONE", "|>"},
                        {"TOAVIEND", ">>|"}};
    for (const Main& m : bar) buttonSet(out, m.base, 40, 32, family, m.text, all);
    // There is no UP look here because IMAGE_ADJUST_UP is the key of the adjust panel's face.
    // drawFarlookSkin stores that picture before it calls this function, so adding UP would
    // overwrite it with a button.
    buttonSet(out, "IMAGE_ADJUST", 40, 32, family, "Adj", {"DW", "ON", "UN"});
    QImage bar2 = canvas(250, 8, QColor(24, 26, 30));
    {
        QPainter p(&bar2);
        p.fillRect(0, 3, 250, 2, QColor(104, 112, 128));
    }
    out["SLIDERBAR"] = bar2;
    for (const char* look : {"UP", "DW"}) {
        QImage thumb(12, 24, QImage::Format_RGB32);
        thumb.fill(Qt::black);
        QPainter p(&thumb);
        p.setPen(QColor(150, 158, 176));
        p.setBrush(std::string(look) == "UP" ? QColor(200, 204, 214) : QColor(30, 136, 229));
        p.drawRoundedRect(QRect(0, 0, 11, 23), 3, 3);
        out[std::string("PLAY_") + look] = thumb;
    }
}

}  // namespace

// Bitmap 142 of the status dialogs: two 16-pixel images side by side on
// magenta (transparent), 0 a green tick (enabled, on), 1 a red barred
// circle (disabled, off).
static QImage drawStatusIcons() {
    QImage strip = canvas(32, 16, QColor(255, 0, 255));
    QPainter p(&strip);
    // Without smoothing the strokes keep hard edges, so no pinkish mix with the magenta stays
    // around them once the magenta is dropped.
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen tick(QColor(0, 160, 0), 3);
    tick.setCapStyle(Qt::SquareCap);
    p.setPen(tick);
    p.drawPolyline(QPolygon({QPoint(3, 8), QPoint(6, 12), QPoint(12, 3)}));
    QPen bar(QColor(210, 0, 0), 2);
    p.setPen(bar);
    p.drawEllipse(QRect(16 + 2, 2, 11, 11));
    p.drawLine(QPoint(16 + 4, 4), QPoint(16 + 11, 11));
    return strip;
}

std::map<std::string, QImage> drawFarlookSkin(std::string* error) {
    const QString family = artworkFontFamily(error);
    if (family.isEmpty()) return {};
    std::map<std::string, QImage> out;
    // 224 x 168 is a quarter of the live view each way, the exact size of a tile in its
    // sixteen-camera grid.
    QImage nosignal = canvas(224, 168, QColor(20, 24, 30));
    label(nosignal, family, "NO SIGNAL", QColor(150, 155, 164), 22);
    out["NOSIGNAL"] = nosignal;
    QImage logo = canvas(116, 40, QColor(16, 88, 160));
    label(logo, family, "Farlook", QColor(236, 238, 242), 20);
    out["FLLOGO"] = logo;
    QImage brand = canvas(224, 168, QColor(24, 27, 32));
    label(brand, family, "Farlook", QColor(30, 136, 229), 34);
    out["BRENNICLOGO"] = brand;
    QImage oem = canvas(116, 40, QColor(44, 48, 56));
    label(oem, family, "OEM", QColor(236, 238, 242), 20);
    out["OEMLOGO"] = oem;
    QImage bottom = canvas(1024, 88, QColor(44, 48, 56));
    {
        QPainter p(&bottom);
        p.fillRect(0, 0, 1024, 2, QColor(104, 112, 128));
    }
    out["PANEL_BOTTOM_2"] = bottom;
    // The image adjust panel's face: four slider lanes under a title bar.
    QImage adjust = canvas(232, 200, QColor(58, 63, 74));
    {
        QPainter p(&adjust);
        p.fillRect(0, 0, 232, 22, QColor(30, 136, 229));
        // Lanes start at 14, 70, 126 and 182; the last ends at 218, which leaves the same 14-pixel
        // margin on the right as on the left.
        for (int i = 0; i < 4; ++i) p.fillRect(14 + i * 56, 30, 36, 128, QColor(44, 48, 56));
        QFont f(family);
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(236, 238, 242));
        p.drawText(QRect(0, 0, 232, 22), Qt::AlignCenter, "Image Adjustment");
    }
    out["IMAGE_ADJUST_UP"] = adjust;
    // Center Management's row images, 20 x 20 each on magenta (transparent):
    // 0 a recorder on the network, 1 one reached by dial-up.
    QImage servers = canvas(40, 20, QColor(255, 0, 255));
    {
        QPainter p(&servers);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(44, 48, 56));
        p.setBrush(QColor(30, 136, 229));
        // The half-pixel coordinates put the one-pixel outline on pixel centres, which keeps
        // straight lines sharp although smoothing is on.
        p.drawRect(QRectF(4.5, 3.5, 11, 13));
        p.drawLine(QPointF(6.5, 7.5), QPointF(13.5, 7.5));
        p.drawLine(QPointF(6.5, 10.5), QPointF(13.5, 10.5));
        p.setBrush(QColor(236, 238, 242));
        p.drawRoundedRect(QRectF(23.5, 8.5, 13, 8), 2, 2);
        p.setBrush(QColor(46, 160, 67));
        p.drawEllipse(QRectF(25.5, 2.5, 9, 5));
    }
    out["SERVER_ICONS"] = servers;
    drawPanelPictures(out, family);
    out["142"] = drawStatusIcons();
    // The Schedule Recording dialog's images (bitmaps 627, 628, 629) are the
    // recorder's schedule page's: the same strips, drawn once.
    {
        std::map<std::string, QImage> kx = drawSkin(SkinLine::Kx, error);
        for (const char* name : {"SCHEDULE_ICONS", "SCHEDULE_TABS", "SCHEDULE_RULER"}) {
            // drawSkin gives an empty map when it finds no usable font, and then the first name is
            // already missing. Returning an empty map drops the pictures drawn so far, so the
            // caller gets the full set or nothing.
            if (!kx.count(name)) return {};
            out[name] = kx[name];
        }
    }
    return out;
}

// The folder has to exist, because it is not created here. error may be null; the return value
// alone tells whether the file was written.
bool writeFarlookLayout(const std::filesystem::path& dir, std::string* error) {
    std::ostringstream out;
    out << "[Control1]\r\n";
    // Gives 4,4,900,676, so the live view ends exactly where conpanarea0 (x 900) and conpanarea1
    // (y 676) begin.
    out << "opviewarea=" << rect(kViewLeft, kViewTop, kViewLeft + kViewWidth, kViewTop + kViewHeight) << "\r\n";
    out << "clock=" << rect(906, 8, 1020, 30) << "\r\ndate=" << rect(906, 32, 1020, 54) << "\r\n";
    out << "status=" << rect(906, 56, 1020, 78) << "\r\ncampad=" << rect(904, 180, 1020, 555) << "\r\n";
    out << "conpanarea0=" << rect(900, 0, 1024, 768) << "\r\nconpanarea1=" << rect(0, 676, 900, 768) << "\r\n";
    // Channel lamps: two columns of eight in the channel area (901,180)-(1025,555).
    for (int i = 0; i < 16; ++i) {
        const int c = i % 2, r = i / 2;
        // i = 15 falls in column 1, row 7: 964,506,1020,546, still inside campad. The 56 x 40 size
        // is that of the CHANNEL_ pictures.
        out << 'v' << i << '=' << rect(904 + c * 60, 184 + r * 46, 960 + c * 60, 224 + r * 46) << "\r\n";
    }
    out << "alarmstatus=" << rect(906, 82, 1018, 112) << "\r\nlogo=" << rect(906, 116, 1020, 172) << "\r\n";
    // Exit (page 1) and Back (pages 2-5) share the strip's foot.
    out << "exit=" << rect(906, 712, 1018, 752) << "\r\nback=" << rect(906, 712, 1018, 752) << "\r\n";
    const char* mains[] = {"record", "setup", "playback", "ptz", "centermanage",
                           "fullscreen", "view1", "view4", "view9", "view16"};
    for (int k = 0; k < 10; ++k) out << mains[k] << '=' << rect(8 + k * 88, 690, 92 + k * 88, 750) << "\r\n";
    const char* setups[] = {"usermanage", "storage", "camerasetup", "schedulerecord",
                            "network", "sensorstatus", "relaycontrol", "alarmcontrol"};
    // These take the same places as the row above, usermanage on top of record, so the two rows
    // cannot be shown together.
    for (int k = 0; k < 8; ++k) out << setups[k] << '=' << rect(8 + k * 88, 690, 92 + k * 88, 750) << "\r\n";
    // The PTZ page: the pad row above the bottom strip (the live view gives
    // up its height), the pane in the strip.
    for (int k = 0; k < 16; ++k)
        out << "ptz" << char('a' + k) << '=' << rect(4 + k * 56, 648, 56 + k * 56, 676) << "\r\n";
    // The empty string holds the middle cell of the 3 x 3 pad, so the index still gives column and
    // row; the loop writes no line for it.
    const char* arrows[] = {"ul", "up", "ur", "left", "", "right", "dl", "down", "dr"};
    for (int k = 0; k < 9; ++k)
        if (*arrows[k])
            out << arrows[k] << '=' << rect(10 + k % 3 * 28, 682 + k / 3 * 28, 36 + k % 3 * 28, 708 + k / 3 * 28)
                << "\r\n";
    out << "ptzfocusin=" << rect(100, 684, 140, 720) << "\r\nptzfocusout=" << rect(144, 684, 184, 720) << "\r\n";
    out << "ptzzoomin=" << rect(100, 724, 140, 760) << "\r\nptzzoomout=" << rect(144, 724, 184, 760) << "\r\n";
    for (int k = 0; k < 16; ++k) {
        // Two rows of eight: k = 9 gives x 226 and y 720. The rows end at x 460, before ptzsetup
        // at 472.
        const int x = 192 + k % 8 * 34, y = 684 + k / 8 * 36;
        out << "preset" << char('a' + k) << '=' << rect(x, y, x + 30, y + 30) << "\r\n";
    }
    out << "ptzsetup=" << rect(472, 684, 540, 714) << "\r\nautopan=" << rect(472, 720, 540, 750) << "\r\n";
    for (int k = 0; k < 4; ++k) {
        out << "group" << char('a' + k) << '=' << rect(548 + k * 34, 684, 578 + k * 34, 714) << "\r\n";
        out << "speed" << char('a' + k) << '=' << rect(548 + k * 34, 720, 578 + k * 34, 750) << "\r\n";
    }
    out << "ss=" << rect(688, 680, 890, 694) << "\r\n";
    // The row at y 698 holds caption, minus, value, plus and save. The row at y 724 repeats its x
    // positions for the speed, with clear in the place of save.
    out << "stoptime=" << rect(688, 698, 768, 718) << "\r\ndec1=" << rect(772, 698, 794, 718) << "\r\n";
    out << "time1=" << rect(796, 698, 838, 718) << "\r\ninc1=" << rect(840, 698, 862, 718) << "\r\n";
    out << "save=" << rect(866, 698, 898, 718) << "\r\n";
    out << "rotatespeed=" << rect(688, 724, 768, 744) << "\r\ndec2=" << rect(772, 724, 794, 744) << "\r\n";
    out << "time2=" << rect(796, 724, 838, 744) << "\r\ninc2=" << rect(840, 724, 862, 744) << "\r\n";
    out << "clear=" << rect(866, 724, 898, 744) << "\r\n";
    out << "\r\n";
    tiles(out, "ViewOne1", 1, kViewWidth, kViewHeight, true);
    tiles(out, "ViewQua1", 4, kViewWidth, kViewHeight, true);
    tiles(out, "ViewNin1", 9, kViewWidth, kViewHeight, true);
    tiles(out, "ViewHex1", 16, kViewWidth, kViewHeight, true);
    tiles(out, "ViewOne2", 1, 1024, 768, false);
    tiles(out, "ViewQua2", 4, 1024, 768, false);
    tiles(out, "ViewNin2", 9, 1024, 768, false);
    tiles(out, "ViewHex2", 16, 1024, 768, false);
    out << "[playback]\r\n";
    for (int k = 1; k <= 14; ++k) {
        // Place 1 starts at x 8 and place 14 spans 580 to 620, which keeps clear of the slider at
        // 640. Fourteen places fit the thirteen bar buttons plus IMAGE_ADJUST.
        const int x = 8 + (k - 1) * 44;
        out << k << '=' << rect(x, 700, x + 40, 732) << "\r\n";
    }
    // sd is 24 high like the PLAY_ pictures, and sdBar lies in its middle with 8 pixels above and
    // below.
    out << "sd=" << rect(640, 700, 890, 724) << "\r\nsdBar=" << rect(640, 708, 890, 716) << "\r\n";
    out << "sdUseSetFoCus=" << rect(892, 700, 893, 701) << "\r\nplay=" << rect(0, 0, 12, 24) << "\r\n";
    // The playback panel: its window (x, y, width, height), the video area,
    // and the rectangles of its texts, bottom bitmap and logo.
    out << "rcRewindoDlg=0,0,1024,768\r\nrcBackGround=" << rect(223, 24, 904, 644) << "\r\n";
    for (int k = 0; k < 3; ++k) out << "rcLabel" << k + 1 << '=' << rect(12, 40 + 24 * k, 208, 60 + 24 * k) << "\r\n";
    const char* range[] = {"rcBeginDate", "rcBeginTime", "rcEndDate", "rcEndTime"};
    for (int k = 0; k < 4; ++k) out << range[k] << '=' << rect(12, 140 + 30 * k, 208, 162 + 30 * k) << "\r\n";
    out << "rcClock=" << rect(4, 280, 216, 304) << "\r\nrcBottom=" << rect(0, 680, 1024, 768) << "\r\n";
    out << "rcLogo=" << rect(52, 600, 168, 640) << "\r\n";

    // Binary mode writes the CRLF line ends as they stand; text mode on Windows would turn them
    // into CR CR LF.
    std::ofstream file(dir / "fllayo.bin", std::ios::binary | std::ios::trunc);
    file << out.str();
    // Closing flushes the buffer, so the test below also catches a write that fails only at that
    // point, besides a file that could not be opened.
    file.close();
    if (!file) {
        if (error) *error = "cannot write " + (dir / "fllayo.bin").string();
        return false;
    }
    return true;
}

}  // namespace skingen
