#pragma once
// The live update's package on this side: the version texts it is offered
// by, the detached signature that must hold before anything of the package
// is unpacked or run, the installer inside it, and the private folder the
// work happens in. The format is in UPDATE_PACKAGE.md.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Files on the update server.
inline constexpr const char* kUpdateVersionPath = "/FTP/Public/LiveUpdate/KX/Version.ini";
inline constexpr const char* kUpdatePackagePath = "/FTP/Public/LiveUpdate/KX/KXsp.zip";
inline constexpr const char* kUpdateSignaturePath = "/FTP/Public/LiveUpdate/KX/KXsp.zip.sig";
// Local names in the work folder.
inline constexpr const char* kUpdateVersionFile = "Version.ini";
inline constexpr const char* kUpdatePackageFile = "KXsp.zip";
inline constexpr const char* kUpdateSignatureFile = "KXsp.zip.sig";
inline constexpr const char* kUpdateInstallerName = "Setup.exe";

inline constexpr size_t kUpdateKeyBytes = 32;        // Ed25519 public key
inline constexpr size_t kUpdateSignatureBytes = 64;  // Ed25519 detached signature
inline constexpr uint64_t kUpdateVersionFileCap = 64 * 1024;
inline constexpr uint64_t kUpdateSignatureFileCap = 4096;
inline constexpr int kUpdateDefaultCapMb = 512;  // package, and unpacked entries
inline constexpr size_t kUpdateVersionChars = 63;

// One version text: major.minor.build with an optional final letter.
class CVersionString {
public:
    explicit CVersionString(std::string text = {}) : text_(std::move(text)) {}
    // At least two dots.
    bool IsValid() const;
    int GetMajor() const;
    int GetMinor() const;
    int GetBuild() const;
    // The last character when it is not a digit, "/" or ".", else 0.
    char GetSuffix() const;
    const std::string& GetText() const { return text_; }

private:
    std::string text_;
};

// Same major, minor and suffix, and a greater build.
bool IsNewerBuild(const CVersionString& offered, const CVersionString& installed);

// A text from the server made fit to log and show: control characters
// dropped, then cut to 63 characters.
std::string CleanServerText(std::string_view text);

// The public key of the setting: 64 hexadecimal digits (blanks around
// ignored); nullopt for anything else.
std::optional<std::string> ParseUpdatePublicKey(std::string_view hex);

enum class PackageCheck { Valid, NoKey, NoSignature, Unreadable, TooLarge, Mismatch };
const char* PackageCheckName(PackageCheck c);
// Checks the detached signature of the package file against the key
// setting's text. The package is read as it lies on disk (no symlink
// followed), at most `cap` bytes.
PackageCheck VerifyUpdatePackage(const std::string& package, const std::string& signatureFile,
                                 std::string_view publicKeyHex, uint64_t cap);

// "Setup.exe" at the folder's top, found ignoring case: a regular file, not
// a symlink, and only one such name; "" otherwise.
std::string FindInstaller(const std::string& folder);

// A new private folder (mode 0700) under `parent` ($TMPDIR, else /tmp, when
// empty); "" when it cannot be made.
std::string MakeUpdateWorkFolder(const std::string& parent = {});
