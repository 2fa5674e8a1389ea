#pragma once
// The branding file "Farlook.ini" in the program folder and the picture
// files it names. Names come from a file anyone with access to the folder
// may edit, so a picture is only looked for inside the program folder.

#include <string>

namespace fl {

inline constexpr const char* kBrandingFileName = "Farlook.ini";

// Whether "Farlook.ini" exists in the program folder.
bool BrandingFilePresent();
// The existing file named by [OEM] `key` (else `fallback`) of the branding
// file, in the program folder; "" without the branding file, when the name
// is not a plain file name (a folder part, "..") or nothing is there.
std::string BrandingLogoFile(const char* key, const char* fallback);

}  // namespace fl
