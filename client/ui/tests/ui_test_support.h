#pragma once
// What the window tests share (besides the network tests' event pump and
// fake recorder): the application object, screens saved for review, the staged skin, and frames encoded by
// the codec library from moving test pictures.

#include "client/core/tests/net_test_support.h"
#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace fltest {

inline QApplication& UiApp() {
    static int argc = 1;
    static char name[] = "fl_ui_tests";
    static char* argv[] = {name, nullptr};
    static auto* a = new QApplication(argc, argv);
    return *a;
}

inline void SaveScreen(QWidget& w, const char* file) {
    std::filesystem::create_directories(FL_TEST_SCREENS_DIR);
    w.show();
    QApplication::processEvents();
    w.grab().save(QString(FL_TEST_SCREENS_DIR) + "/" + file);
}

// The staged skin bundle copied into the test's program folder and loaded.
inline bool LoadStagedSkin(SkinLibrary& skin, const std::filesystem::path& programFolder) {
    const std::filesystem::path from = std::filesystem::path(FL_TEST_STAGE) / "FarlookRES.rcc";
    std::filesystem::copy_file(from, programFolder / "FarlookRES.rcc",
                               std::filesystem::copy_options::overwrite_existing);
    return skin.load((programFolder / "FarlookRES.rcc").string());
}

// A YUY2 picture that moves with the index and differs per camera.
inline std::vector<uint8_t> TestPicture(int camera, int index, int width, int height) {
    std::vector<uint8_t> p(size_t(width) * size_t(height) * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            uint8_t* q = p.data() + (size_t(y) * size_t(width) + size_t(x)) * 2;
            const int bx = (index * 9 + camera * 13) % (width - 40);
            const bool block = x >= bx && x < bx + 40 && y >= 30 && y < 90;
            const uint8_t luma = block ? 235 : uint8_t(16 + (x + y + camera * 20) % 200);
            q[0] = q[2] = luma;
            q[1] = uint8_t(128 + camera * 5);
            q[3] = uint8_t(128 - camera * 3);
        }
    }
    return p;
}

// The codec library's encoder of one format and size.
class TestEncoder {
public:
    TestEncoder(uint32_t fourcc, int width, int height = 240) {
        h_ = PIQ_AcquireCodec4CC(fourcc, PIQ_MODE_ENCODE);
        if (!h_) return;
        CodecParams p{};
        p.size = sizeof p;
        PIQ_GetParam(h_, &p);
        p.rawFormat = platform::MakeFourCC("YUY2");
        p.width = width;
        p.height = height;
        p.quality = 80;
        p.flags |= PIQ_PARAM_QUALITY;
        PIQ_SetParam(h_, &p);
        out_.resize(p.compressedSize + 1024);
        PIQ_EncodeStart(h_);
    }
    ~TestEncoder() {
        if (h_) {
            PIQ_EncodeEnd(h_);
            PIQ_ReleaseCodec(h_);
        }
    }
    bool Ok() const { return h_ != nullptr; }
    std::vector<uint8_t> Encode(const std::vector<uint8_t>& raw, bool key) {
        int size = int(out_.size());
        int flags = key ? PIQ_FRAME_KEY : 0;
        if (PIQ_EncodeFrame(h_, raw.data(), out_.data(), &size, &flags) != 0) return {};
        return {out_.begin(), out_.begin() + std::max(0, size)};
    }

private:
    CodecHandle* h_ = nullptr;
    std::vector<uint8_t> out_;
};

}  // namespace fltest
