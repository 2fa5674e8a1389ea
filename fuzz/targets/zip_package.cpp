// A zip archive as the live update unpacks it: any bytes opened and
// extracted; whatever the archive holds, nothing is written outside the
// target folder and nothing but plain files and folders is made in it.
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "recorder/setup/zip_extractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    const fs::path box = fuzz::PrivatePath("zip");
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(box / "target");
    fuzz::WriteFile((box / "in.zip").string(), data, size);
    CZipExtractor zip((box / "in.zip").string());
    zip.SetCaps(1 << 20, 4 << 20);
    if (zip.IsOpen()) zip.ExtractTo((box / "target" / "out").string());
    size_t top = 0;
    for (const auto& e : fs::directory_iterator(box)) {
        (void)e;
        ++top;
    }
    if (top != 2) std::abort();
    for (auto it = fs::recursive_directory_iterator(box / "target"); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_regular_file() && !it->is_directory()) std::abort();
    return 0;
}
