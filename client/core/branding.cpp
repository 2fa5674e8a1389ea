/*
 * Turns a name from the branding file into the path of an existing picture, or an empty string as
 * soon as one check fails.
 */
#include "client/core/branding.h"

#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"

#include <filesystem>

namespace fl {

namespace fs = std::filesystem;

namespace {
fs::path BrandingFile() { return platform::resolveNoCase(platform::appDir() + kBrandingFileName); }
}  // namespace

bool BrandingFilePresent() {
    std::error_code ec;
    // With the error code, a failed lookup counts as absent instead of throwing.
    return fs::is_regular_file(BrandingFile(), ec);
}

std::string BrandingLogoFile(const char* key, const char* fallback) {
    if (!BrandingFilePresent()) return "";
    const std::string name = platform::ini::getString(BrandingFile(), "OEM", key, fallback, 255);
    // This must precede the join below, where "../x" would lead out of the folder.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) return "";
    const fs::path file = platform::resolveNoCase(platform::appDir() + name);
    std::error_code ec;
    // A link may point anywhere: only a plain file in the folder is taken.
    if (fs::is_symlink(fs::symlink_status(file, ec)) || !fs::is_regular_file(file, ec)) return "";
    return file.string();
}

}  // namespace fl
