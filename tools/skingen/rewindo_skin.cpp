// rw_skingen: the build's generator of the playback viewer's skin bundles
// and layout file (kept apart from the recorder's skingen).
//
//   rw_skingen skin <rewindo|orbspro> <out-dir> <rewindo_bitmaps.txt>
//       draws every bitmap named in the list as <out-dir>/bitmaps/<name>.png
//       and lists them in <out-dir>/skin.qrc for rcc
//   rw_skingen layout <file>
//       writes REWINDO.ini: section "view1024" with the rectangles of the
//       main playback window
//
// Output is the same bytes on every run.
#include "tools/skingen/name_table.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

struct Rect {
    int l, t, r, b;
};

// The main window: video 0..870 x 0..600, the button panel on the right,
// the time strip at the bottom.
std::map<std::string, Rect> layout() {
    std::map<std::string, Rect> m;
    for (int n = 1; n <= 26; ++n) {
        const int col = (n - 1) % 3, row = (n - 1) / 3;
        m[std::to_string(n)] = {878 + col * 48, 40 + row * 48, 878 + col * 48 + 44, 40 + row * 48 + 44};
    }
    for (int k = 1; k <= 16; ++k) {
        const int col = (k - 1) % 8, row = (k - 1) / 8;
        m["v" + std::to_string(k)] = {20 + col * 52, 690 + row * 36, 20 + col * 52 + 48, 690 + row * 36 + 32};
    }
    m["sd5"] = {20, 610, 648, 640};
    m["b2"] = {0, 0, 12, 24};
    m["sdUseSetFoCus"] = {0, 760, 1, 761};
    m["rcBackGround"] = {0, 0, 870, 600};
    m["rcBar"] = {20, 642, 660, 662};
    m["rcSpeed"] = {880, 500, 1010, 520};
    m["rcStaDate"] = {470, 690, 560, 710};
    m["rcStaTime"] = {560, 690, 650, 710};
    m["rcEndDate"] = {470, 726, 560, 746};
    m["rcEndTime"] = {560, 726, 650, 746};
    m["rcLogo"] = {878, 4, 1018, 36};
    m["rcLogoPan"] = {0, 0, 140, 32};
    m["rcCurrentTime"] = {652, 606, 868, 630};
    m["rcEvent"] = {680, 640, 860, 660};
    m["rcDataAvailableDuration"] = {680, 670, 860, 690};
    // The event and intelligent panels sit below the buttons; their own
    // elements are in the panel's coordinates.
    m["rcPan"] = {872, 528, 1020, 764};
    for (int k = 1; k <= 9; ++k) m["p" + std::to_string(k)] = {6, 6 + (k - 1) * 25, 26, 26 + (k - 1) * 25};
    m["rcMask"] = {118, 200, 142, 224};
    // The image adjustment panel (200 x 260): four vertical sliders, a reset
    // button under each, its title strip.
    for (int k = 1; k <= 4; ++k) {
        m["sd" + std::to_string(k)] = {14 + (k - 1) * 46, 34, 38 + (k - 1) * 46, 206};
        m["s" + std::to_string(k)] = {8 + (k - 1) * 46, 220, 44 + (k - 1) * 46, 240};
    }
    m["b1"] = {0, 0, 200, 24};
    m["rcImage"] = {0, 0, 200, 260};
    return m;
}

// The event types' colours (as on the main window's type text), by bitmap stem.
QColor typeColour(const std::string& stem) {
    static const std::map<std::string, QColor> kColours = {
        {"ALL", {0xFF, 0xB0, 0x75}},       {"ALARMREC", {0xFF, 0x77, 0x75}}, {"SENSOR", {0xFF, 0xE9, 0x5E}},
        {"RELAY", {0x97, 0x6B, 0xFD}},     {"VIDEOLOSS", {0x41, 0x82, 0xF8}}, {"MOTIONDETECTION", {0x8C, 0xE3, 0xA1}},
        {"RECORDING", {0xFD, 0x6B, 0xD2}}, {"AUDIO", {0xDD, 0x75, 0xFE}},    {"CALLOUT", {0x5D, 0xD0, 0xFF}}};
    const auto it = kColours.find(stem);
    return it == kColours.end() ? QColor() : it->second;
}

// "MOTIONDETECTION1" -> "MOTIONDETECTION"; "" for other names.
std::string typeStem(const std::string& name) {
    if (name.size() < 2 || (name.back() != '1' && name.back() != '2')) return {};
    const std::string stem = name.substr(0, name.size() - 1);
    return typeColour(stem).isValid() ? stem : std::string();
}

QSize sizeOf(const std::string& name) {
    if (name == "ui-playback") return {1024, 768};
    if (name == "PANEL") return {148, 236};
    if (name == "IMAGE_ADJUST") return {200, 260};
    if (!typeStem(name).empty()) return {20, 20};
    if (name.starts_with("MASK_COLOR")) return {24, 24};
    if (name == "b27" || name == "b27-d") return {24, 12};
    if (name.size() >= 3 && name[0] == 'b' && name.substr(1, 2) >= "28" && name.substr(1, 2) <= "31") return {36, 20};
    if (name == "spilt-4") return {320, 240};
    if (name == "logo" || name == "OEMLOGO") return {140, 32};
    if (name.ends_with("_STATUS")) return {320, 16};
    if (name.starts_with("bb28")) return {12, 24};
    if (name[0] >= '1' && name[0] <= '9') return {48, 32};
    return {44, 44};
}

// The face text of a button bitmap: what the button does, short.
std::string labelOf(const std::string& name) {
    static const char* const kButtons[] = {"Audio", "1", "4", "9", "16", "Find", "Stop", "Print", "Save",
                                           "Video", "Event", "Motion", "Exit", "|<", "<|", "<", "||", ">",
                                           "|>", ">|", "+", "-", "Adj", "Z+", "Z-", "List"};
    const std::string base = name.substr(0, name.find('-'));
    if (base == "b2orbs") return "2";
    if (base == "MASK_COLOR") return "C";
    if (base >= "b28" && base <= "b31" && base.size() == 3) return "0";
    if (base.size() == 3 && base[0] == 'b' && std::isdigit(static_cast<unsigned char>(base[1]))) {
        const int n = std::stoi(base.substr(1));
        if (n >= 1 && n <= 26) return kButtons[n - 1];
    }
    return base;
}

QImage draw(const std::string& name, bool orbspro) {
    const QSize size = sizeOf(name);
    QImage img(size, QImage::Format_RGB32);
    const QColor base = orbspro ? QColor(40, 60, 90) : QColor(60, 60, 66);
    // Black is transparent: a button's corners outside its face stay black,
    // so they neither show nor take clicks.
    img.fill(Qt::black);
    QPainter p(&img);
    QColor face = base;
    if (name.ends_with("-d") || name.ends_with("-dw")) face = base.darker(140);
    if (name.ends_with("-on")) face = base.lighter(150);
    if (name.ends_with("-un")) face = QColor(38, 38, 42);
    if (name == "ui-playback") {
        p.fillRect(img.rect(), base);
        p.fillRect(QRect(0, 0, 870, 600), QColor(8, 8, 8));
    } else if (name == "spilt-4" || name == "logo" || name == "OEMLOGO") {
        // The empty tile and the logo: the program's name on a plain field.
        p.fillRect(img.rect(), name == "spilt-4" ? QColor(24, 26, 30) : base.darker(120));
        QFont f("DejaVu Sans");
        f.setPixelSize(name == "spilt-4" ? 28 : 16);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(120, 128, 140));
        p.drawText(img.rect(), Qt::AlignCenter, name == "OEMLOGO" ? "OEM" : "Rewindo");
    } else if (name == "PANEL" || name == "IMAGE_ADJUST") {
        // The floating panels: a raised face with a title strip.
        p.fillRect(img.rect(), base.darker(115));
        p.setPen(base.lighter(160));
        p.drawRect(img.rect().adjusted(0, 0, -1, -1));
        if (name == "IMAGE_ADJUST") {
            p.fillRect(QRect(1, 1, img.width() - 2, 22), base.darker(160));
            QFont f("DejaVu Sans");
            f.setPixelSize(12);
            f.setBold(true);
            p.setFont(f);
            p.setPen(QColor(220, 220, 220));
            p.drawText(QRect(0, 0, img.width(), 24), Qt::AlignCenter, "Image Adjustment");
            f.setBold(false);
            f.setPixelSize(10);
            p.setFont(f);
            const char* const kNames[4] = {"Bright", "Contr.", "Satur.", "Gamma"};
            for (int k = 0; k < 4; ++k) p.drawText(QRect(4 + k * 46, 206, 44, 14), Qt::AlignCenter, kNames[k]);
        }
    } else if (const std::string stem = typeStem(name); !stem.empty()) {
        // Event type buttons: a coloured lamp, lit when chosen ("1").
        const QColor c = typeColour(stem);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setBrush(name.back() == '1' ? c : c.darker(250));
        p.setPen(c.lighter(120));
        p.drawEllipse(QRect(2, 2, 15, 15));
    } else if (name.starts_with("b27")) {
        p.fillRect(QRect(1, 1, 22, 10), name == "b27" ? QColor(230, 230, 236) : QColor(170, 170, 180));
        p.fillRect(QRect(2, 5, 20, 2), QColor(90, 90, 100));
    } else if (name.ends_with("_STATUS")) {
        p.fillRect(img.rect(), QColor(20, 20, 20));
    } else {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setBrush(face);
        p.setPen(face.lighter(130));
        p.drawRoundedRect(QRect(QPoint(1, 1), size - QSize(3, 3)), 6, 6);
        QFont f("DejaVu Sans");
        f.setPixelSize(std::min(12, size.height() / 2));
        p.setFont(f);
        p.setPen(QColor(230, 230, 230));
        if (name.ends_with("-un")) p.setPen(QColor(110, 110, 110));
        if (!name.starts_with("bb28")) p.drawText(img.rect(), Qt::AlignCenter, QString::fromStdString(labelOf(name)));
    }
    return img;
}

int fail(const std::string& m) {
    std::fprintf(stderr, "rw_skingen: %s\n", m.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "layout") {
        std::ofstream out(argv[2], std::ios::trunc);
        out << "[view1024]\r\n";
        for (const auto& [key, r] : layout()) out << key << "=" << r.l << "," << r.t << "," << r.r << "," << r.b << "\r\n";
        return out ? 0 : fail("cannot write " + std::string(argv[2]));
    }
    if (argc != 5 || std::string(argv[1]) != "skin") return fail("usage: skin <rewindo|orbspro> <out> <list> | layout <file>");
    const bool orbspro = std::string(argv[2]) == "orbspro";
    const fs::path out = argv[3];
    std::string error;
    const auto rows = skingen::readTable(argv[4], &error);
    if (rows.empty()) return fail(error.empty() ? "empty list" : error);
    std::error_code ec;
    fs::create_directories(out / "bitmaps", ec);
    std::string qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const auto& row : rows) {
        const auto names = skingen::expandPattern(row.at(0), &error);
        if (names.empty()) return fail(error);
        for (const auto& name : names) {
            const std::string rel = "bitmaps/" + name + ".png";
            if (!draw(name, orbspro).save(QString::fromStdString((out / rel).string()), "PNG"))
                return fail("cannot write " + rel);
            qrc += "  <file>" + rel + "</file>\n";
        }
    }
    qrc += "</qresource>\n</RCC>\n";
    std::ofstream(out / "skin.qrc", std::ios::trunc) << qrc;
    return 0;
}
