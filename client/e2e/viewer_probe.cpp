// The playback viewer's own code as a probe for the end-to-end tests: run
// with KX_APPDIR naming a backup medium, it starts as Rewindo does there
// (settings from the medium's Playbook.ini, its skin, layout and language
// files), opens the span given by two calendar times, plays, and ends 0
// once camera 1's tile shows a picture (saved to the PNG named third).
//   fl_viewer_probe <begin> <end> [picture.png]

#include "codec/pictran.h"
#include "platform/appdir/app_dir.h"
#include "playback/app/playback_main_dlg.h"
#include "playback/core/language_table.h"
#include "playback/core/player.h"
#include "playback/core/viewer_settings.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QColor>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fl_viewer_probe <begin> <end> [picture.png]\n");
        return 1;
    }
    QApplication app(argc, argv);
    const std::string folder = platform::appDir();
    viewer::InitSettings(folder);
    if (!viewer::CurrentSettings().iniMode) {
        std::fprintf(stderr, "%s: not in INI mode\n", folder.c_str());
        return 2;
    }
    SkinLibrary skin;
    const std::string bundle = folder + viewer::SkinBundleOf(viewer::ReadModelId());
    if (!skin.load(platform::resolveNoCase(bundle).string())) {
        std::fprintf(stderr, "%s: no skin\n", bundle.c_str());
        return 3;
    }
    ViewerLanguageTable().Load(true);
    if (PIQ_CodecInit() != 0) return 4;
    CPlaybackMainDlg::Options o;
    o.cameraCount = 1;
    o.layoutPath = folder + viewer::kLayoutFile;
    o.skin = &skin;
    o.programFolder = folder;
    o.threads = false;
    o.message = [](const std::string& caption, const std::string& text, int) {
        std::fprintf(stderr, "message: %s: %s\n", caption.c_str(), text.c_str());
    };
    int rc = 5;
    {
        CPlaybackMainDlg dlg(nullptr, o);
        if (dlg.OnInitDialog()) {
            dlg.OnStartTimer();
            const int opened = PlayerOpenRange(std::stoll(argv[1]), std::stoll(argv[2]));
            if (opened != 0 && opened != 20) std::fprintf(stderr, "open: %d\n", opened);
            PlayerSetPosition(0);
            // What the tile shows before any frame: the idle picture.
            const auto& tile = dlg.TileOf(0);
            const QImage idle = dlg.Compose().copy(tile.x, tile.y, tile.width, tile.height);
            dlg.OnCommand(CPlaybackMainDlg::ID_PLAY);
            rc = 6;
            for (int i = 0; i < 750 && rc != 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                PlayerTick();
                dlg.RenderTick();
                const QImage& frame = dlg.Compose();
                const auto& t = dlg.TileOf(0);
                // A picture has light and texture; an empty tile is flat and dark.
                double sum = 0, squares = 0;
                int n = 0;
                for (int y = t.y + t.height / 4; y < t.y + t.height * 3 / 4; y += 5)
                    for (int x = t.x + 4; x < t.x + t.width - 4; x += 5, ++n) {
                        const double g = qGray(frame.pixel(x, y));
                        sum += g;
                        squares += g * g;
                    }
                const double mean = n ? sum / n : 0, variance = n ? squares / n - mean * mean : 0;
                // Camera 1's frame came from the medium's Camera1 folder and
                // the tile shows something other than its idle picture.
                const std::string file = PlayerChannelFilePath(0);
                const bool fromMedium = file.rfind(folder, 0) == 0 && file.find("Camera1") != std::string::npos;
                const bool changed = frame.copy(t.x, t.y, t.width, t.height) != idle;
                if (i % 25 == 0)
                    std::fprintf(stderr, "tick %d: file '%s' mean %.1f variance %.1f changed %d\n", i, file.c_str(),
                                 mean, variance, int(changed));
                if (t.shown && fromMedium && changed && (mean > 40 || variance > 200)) {
                    rc = 0;
                    if (argc > 3) frame.save(QString::fromLocal8Bit(argv[3]));
                }
            }
        }
    }
    PIQ_CodecClose();
    std::fprintf(stderr, "camera 1 %s\n", rc == 0 ? "plays" : "shows nothing");
    return rc;
}
