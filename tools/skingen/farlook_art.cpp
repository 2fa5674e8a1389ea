#include "tools/skingen/farlook_art.h"

#include "tools/skingen/artwork.h"

#include <QFont>
#include <QPainter>

#include <fstream>
#include <sstream>

namespace skingen {

namespace {

// The live view's area and its tile grids (4:3 throughout).
constexpr int kViewLeft = 4, kViewTop = 4, kViewWidth = 896, kViewHeight = 672;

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

std::string rect(int l, int t, int r, int b) {
    std::ostringstream s;
    s << l << ',' << t << ',' << r << ',' << b;
    return s.str();
}

void tiles(std::ostream& out, const char* section, int n, int w, int h, bool letters) {
    out << '[' << section << "]\r\n";
    const int side = n == 1 ? 1 : n == 4 ? 2 : n == 9 ? 3 : 4;
    for (int i = 0; i < n; ++i) {
        const int c = i % side, r = i / side;
        const std::string key = letters ? std::string(1, char('a' + i)) : std::to_string(i);
        out << key << '=' << rect(c * w / side, r * h / side, (c + 1) * w / side, (r + 1) * h / side) << "\r\n";
    }
    out << "\r\n";
}

}  // namespace

std::map<std::string, QImage> drawFarlookSkin(std::string* error) {
    const QString family = artworkFontFamily(error);
    if (family.isEmpty()) return {};
    std::map<std::string, QImage> out;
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
        for (int i = 0; i < 4; ++i) p.fillRect(14 + i * 56, 30, 36, 128, QColor(44, 48, 56));
        QFont f(family);
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(236, 238, 242));
        p.drawText(QRect(0, 0, 232, 22), Qt::AlignCenter, "Image Adjustment");
    }
    out["IMAGE_ADJUST_UP"] = adjust;
    return out;
}

bool writeFarlookLayout(const std::filesystem::path& dir, std::string* error) {
    std::ostringstream out;
    out << "[Control1]\r\n";
    out << "opviewarea=" << rect(kViewLeft, kViewTop, kViewLeft + kViewWidth, kViewTop + kViewHeight) << "\r\n";
    out << "clock=" << rect(906, 8, 1020, 30) << "\r\ndate=" << rect(906, 32, 1020, 54) << "\r\n";
    out << "status=" << rect(906, 56, 1020, 78) << "\r\ncampad=" << rect(904, 180, 1020, 555) << "\r\n";
    out << "conpanarea0=" << rect(900, 0, 1024, 768) << "\r\nconpanarea1=" << rect(0, 676, 900, 768) << "\r\n";
    for (int i = 0; i < 16; ++i) {
        const int c = i % 4, r = i / 4;
        out << 'v' << i << '=' << rect(904 + c * 29, 180 + r * 94, 904 + c * 29 + 27, 180 + r * 94 + 90) << "\r\n";
    }
    out << "logo=" << rect(906, 120, 1020, 170) << "\r\n";
    const char* buttons[] = {"alarmstatus", "exit",       "record",    "setup",      "playback",
                             "ptz",         "centermanage", "fullscreen", "view1",   "view4",
                             "view9",       "view16",     "back",      "usermanage", "storage",
                             "camerasetup", "schedulerecord"};
    int i = 0;
    for (const char* key : buttons) {
        const int x = 8 + (i % 12) * 74, y = i < 12 ? 686 : 728;
        out << key << '=' << rect(x, y, x + 70, y + 36) << "\r\n";
        ++i;
    }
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
        const int x = 8 + (k - 1) * 44;
        out << k << '=' << rect(x, 728, x + 40, 760) << "\r\n";
    }
    out << "sd=" << rect(640, 732, 890, 756) << "\r\nsdBar=" << rect(640, 740, 890, 748) << "\r\n";
    out << "sdUseSetFoCus=" << rect(640, 732, 890, 756) << "\r\nplay=" << rect(640, 732, 652, 756) << "\r\n";
    // The playback panel: its window (x, y, width, height), the video area,
    // and the rectangles of its texts, bottom bitmap and logo.
    out << "rcRewindoDlg=0,0,1024,768\r\nrcBackGround=" << rect(223, 24, 904, 644) << "\r\n";
    for (int k = 0; k < 3; ++k) out << "rcLabel" << k + 1 << '=' << rect(12, 40 + 24 * k, 208, 60 + 24 * k) << "\r\n";
    const char* range[] = {"rcBeginDate", "rcBeginTime", "rcEndDate", "rcEndTime"};
    for (int k = 0; k < 4; ++k) out << range[k] << '=' << rect(12, 140 + 30 * k, 208, 162 + 30 * k) << "\r\n";
    out << "rcClock=" << rect(4, 280, 216, 304) << "\r\nrcBottom=" << rect(0, 680, 1024, 768) << "\r\n";
    out << "rcLogo=" << rect(52, 600, 168, 640) << "\r\n";

    std::ofstream file(dir / "fllayo.bin", std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
        if (error) *error = "cannot write " + (dir / "fllayo.bin").string();
        return false;
    }
    return true;
}

}  // namespace skingen
