#pragma once
// A private folder for a test: made under $TMPDIR (/tmp when that is unset or
// empty) with a unique name and mode 0700, and removed with all it holds when
// the object goes away.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::test {

// A folder handed out as XDG_RUNTIME_DIR holds the programs' Unix sockets
// ("<folder>/kestra/wnd-<16 hex>.sock", 33 more bytes), and a socket's path
// must fit the 108 bytes of sockaddr_un's sun_path.
inline constexpr std::size_t kSocketFolderMaxLength = 64;

class TempDir {
public:
    // The folder is named `prefix` plus a unique suffix. With `maxLength`,
    // a folder under $TMPDIR that would be longer is made under /tmp instead.
    // Throws std::system_error when the folder cannot be made.
    explicit TempDir(std::string_view prefix, std::size_t maxLength = 0);
    // Only the process that made the folder removes it: a forked child that
    // exits leaves it to its parent.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
    pid_t owner_;
};

// A whole file's bytes ("" when it cannot be read): logs and files a test's
// programs wrote.
std::string ReadText(const std::filesystem::path& p);

}  // namespace platform::test
