// Build-time generator of the web root's three pictures, to which the web
// server redirects camera requests: 320 x 240 JPEG files with a plain
// caption each.
//
// Usage: webpics <folder>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// The caption is read as UTF-8, and the file name is relative to the folder given on the command
// line.
struct Picture {
    const char* file;
    const char* caption;
    QColor background;
};

constexpr int kWidth = 320;
constexpr int kHeight = 240;

bool Draw(const QString& folder, const Picture& p) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(p.background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(22);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8(p.caption));
    // Ended before the save so that nothing is still painting on the image while it is encoded.
    painter.end();
    return image.save(folder + "/" + p.file, "JPG", 90);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: webpics <folder>\n");
        return 2;
    }
    // Qt picks its platform plugin when the application object is built, so this must come first.
    // Offscreen lets the tool run without a display; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so the folder is never parsed as a Qt option. QGuiApplication
    // keeps a reference to this count, so it must outlive app.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "webpics: cannot create %s\n", argv[1]);
        return 1;
    }
    const Picture pictures[] = {
        {"disabled.jpg", "Camera disabled", QColor(0x30, 0x30, 0x30)},
        {"prohibited.jpg", "Access prohibited", QColor(0x60, 0x18, 0x18)},
        {"videoloss.jpg", "Video loss", QColor(0x10, 0x10, 0x40)},
    };
    // The first failure ends the run; pictures written before it stay in the folder.
    for (const auto& p : pictures) {
        if (!Draw(folder, p)) {
            std::fprintf(stderr, "webpics: cannot write %s\n", p.file);
            return 1;
        }
    }
    return 0;
}
