// skingen: the build's generator of the recorder's skin and layout files.
//
//   skingen layouts <out-dir>
//       writes xvslay1/4/8/12/o.bin and fs.bin (geometry: layout_plan.cpp;
//       every section and key, and the window that reads it:
//       assets/layouts/layout_keys.txt)
//   skingen farlook-layout <out-dir>
//       writes Farlook's fllayo.bin (farlook_art.cpp)
//   skingen empty-picture <file>
//       writes the e-map page's blank picture: a white 320 x 240 24-bit BMP
//   skingen skin <kx|orbsp|farlook> <out-dir> <bitmaps.txt>
//       draws every bitmap (artwork.cpp) as <out-dir>/bitmaps/<name>.png,
//       the module's strings as <out-dir>/strings/<id>.txt and lists them
//       in <out-dir>/skin.qrc for rcc. The drawn names must be exactly the
//       names of bitmaps.txt (each with the window that uses it).
//
// Output is the same bytes on every run.

#include "tools/skingen/artwork.h"
#include "tools/skingen/farlook_art.h"
#include "tools/skingen/layout_plan.h"
#include "tools/skingen/name_table.h"

#include <QByteArray>
#include <QGuiApplication>

#include <QtGlobal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// Qt's notes about the missing runtime folder of a display-less run are noise
// in a build log; everything else is shown.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (message.startsWith(QLatin1String("QStandardPaths:"))) return;
    if (type != QtDebugMsg) std::fprintf(stderr, "skingen: %s\n", qPrintable(message));
}

int fail(const std::string& message) {
    std::fprintf(stderr, "skingen: %s\n", message.c_str());
    return 1;
}

bool writeFile(const fs::path& file, const QByteArray& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
    out.close();
    return static_cast<bool>(out);
}

// Checks the drawn bitmaps against the manifest and writes them with the
// module's strings and the rcc list.
int writeBundle(const std::map<std::string, QImage>& bitmaps, const std::map<int, std::string>& strings,
                const fs::path& outDir, const fs::path& manifest) {
    std::string error;
    const auto rows = skingen::readTable(manifest, &error);
    if (rows.empty()) return fail(error.empty() ? "empty " + manifest.string() : error);
    std::set<std::string> wanted;
    for (const auto& row : rows) {
        const auto names = skingen::expandPattern(row.at(0), &error);
        if (names.empty()) return fail(error);
        wanted.insert(names.begin(), names.end());
    }

    std::string mismatch;
    for (const auto& name : wanted)
        if (!bitmaps.count(name)) mismatch += " missing:" + name;
    for (const auto& [name, img] : bitmaps)
        if (!wanted.count(name)) mismatch += " unlisted:" + name;
    if (!mismatch.empty()) return fail("artwork and " + manifest.filename().string() + " differ:" + mismatch);

    std::error_code ec;
    fs::create_directories(outDir / "bitmaps", ec);
    fs::create_directories(outDir / "strings", ec);
    QByteArray qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const auto& [name, img] : bitmaps) {
        const std::string rel = "bitmaps/" + name + ".png";
        if (!img.save(QString::fromStdString((outDir / rel).string()), "PNG"))
            return fail("cannot write " + (outDir / rel).string());
        qrc += "  <file>" + QByteArray::fromStdString(rel) + "</file>\n";
    }
    for (const auto& [id, text] : strings) {
        const std::string rel = "strings/" + std::to_string(id) + ".txt";
        if (!writeFile(outDir / rel, QByteArray::fromStdString(text))) return fail("cannot write " + rel);
        qrc += "  <file>" + QByteArray::fromStdString(rel) + "</file>\n";
    }
    qrc += "</qresource>\n</RCC>\n";
    if (!writeFile(outDir / "skin.qrc", qrc)) return fail("cannot write skin.qrc");
    return 0;
}

// 14-byte file header, 40-byte information header, bottom-up rows of
// 3 x 320 bytes (already a multiple of 4), all white.
int writeEmptyPicture(const fs::path& file) {
    constexpr uint32_t w = 320, h = 240, image = w * 3 * h, offset = 54;
    QByteArray b(int(offset + image), char(0xFF));
    auto put16 = [&](int at, uint16_t v) {
        b[at] = char(v & 0xFF);
        b[at + 1] = char(v >> 8);
    };
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, offset + image);
    put32(6, 0);
    put32(10, offset);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    put16(26, 1);
    put16(28, 24);
    put32(30, 0);
    put32(34, image);
    put32(38, 120);
    put32(42, 120);
    put32(46, 0);
    put32(50, 0);
    return writeFile(file, b) ? 0 : fail("cannot write " + file.string());
}

int makeSkin(const std::string& lineName, const fs::path& outDir, const fs::path& manifest) {
    std::string error;
    // ---- Farlook ----
    if (lineName == "farlook") {
        const auto bitmaps = skingen::drawFarlookSkin(&error);
        if (bitmaps.empty()) return fail(error);
        return writeBundle(bitmaps, {}, outDir, manifest);
    }
    // ---- end of Farlook ----
    skingen::SkinLine line;
    if (lineName == "kx")
        line = skingen::SkinLine::Kx;
    else if (lineName == "orbsp")
        line = skingen::SkinLine::Orbsp;
    else
        return fail("unknown skin line " + lineName);
    const auto bitmaps = skingen::drawSkin(line, &error);
    if (bitmaps.empty()) return fail(error);
    return writeBundle(bitmaps, skingen::skinStrings(), outDir, manifest);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "layouts") {
        std::string error;
        return skingen::writeLayoutFiles(argv[2], &error) ? 0 : fail(error);
    }
    if (argc == 3 && std::string(argv[1]) == "empty-picture") return writeEmptyPicture(argv[2]);
    // ---- Farlook ----
    if (argc == 3 && std::string(argv[1]) == "farlook-layout") {
        std::string error;
        return skingen::writeFarlookLayout(argv[2], &error) ? 0 : fail(error);
    }
    // ---- end of Farlook ----
    if (argc == 5 && std::string(argv[1]) == "skin") {
        // Drawing needs fonts, fonts need a GUI application; no display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quietHandler);
        int qtArgc = 1;
        QGuiApplication app(qtArgc, argv);
        return makeSkin(argv[2], argv[3], argv[4]);
    }
    std::fprintf(
        stderr, "usage: skingen layouts <out-dir>\n       skingen farlook-layout <out-dir>\n"
                "       skingen skin <kx|orbsp|farlook> <out-dir> <bitmaps.txt>\n");
    return 2;
}
