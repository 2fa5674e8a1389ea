/*
 * Writes and removes a desktop entry that starts a program at login. startupShortcutPath turns a
 * checked name into the file's place, and both writing and removing go through it.
 * writeStartupShortcut checks its input, quotes each argument for the Exec line, escapes the
 * finished values and hands the text to replaceFile.
 */
#include "platform/power/startup_shortcut.h"

#include "platform/files/replace_file.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

namespace {

bool plainName(const std::string& name) {
    // Without slashes or a leading dot the name cannot leave the autostart folder or become a
    // hidden file. 200 characters plus ".desktop" make 208, below the usual 255-byte limit for a
    // file name.
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool hasControl(const std::string& s) {
    // Unsigned, so UTF-8 bytes from 0x80 up are not taken for negative values below 0x20.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The escapes every string value of an entry goes through.
std::string escapeValue(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

fs::path startupShortcutPath(const std::string& name) {
    if (!plainName(name)) return {};
    fs::path config;
    // A relative value is passed over like an unset one, and HOME gets its turn.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        config = fs::path(home) / ".config";
    } else {
        return {};
    }
    return config / "autostart" / (name + ".desktop");
}

std::string desktopExecArg(const std::string& arg) {
    static const std::string reserved = " \t\"'\\><~|&;$*?#()`";
    // An empty argument needs the quotes too, or it would vanish from the command line.
    bool quote = arg.empty() || arg.find_first_of(reserved) != std::string::npos;
    std::string out;
    for (char c : arg) {
        if (c == '%') {
            out += "%%";  // not a field code
        } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return quote ? "\"" + out + "\"" : out;
}

bool writeStartupShortcut(const std::string& name, const std::string& title, const std::string& program,
                          const std::vector<std::string>& args, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const fs::path path = startupShortcutPath(name);
    if (path.empty()) return fail("no autostart place for this name");
    if (program.empty() || program[0] != '/') return fail("the program needs a full path");
    std::string exec = desktopExecArg(program);
    // A line break in a value would begin a new line of the entry, so "a\nExec=b" could add a
    // second Exec key. These checks come before the folder is made, so refused input leaves
    // nothing on disk.
    if (hasControl(program) || hasControl(title)) return fail("control characters in the entry");
    for (const auto& a : args) {
        if (hasControl(a)) return fail("control characters in an argument");
        exec += ' ' + desktopExecArg(a);
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("cannot make " + path.parent_path().string());

    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        escapeValue(title.empty() ? name : title) +
        "\n"
        "Exec=" +
        escapeValue(exec) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    if (!replaceFile(path, entry)) return fail("cannot write " + path.string());
    return true;
}

bool removeStartupShortcut(const std::string& name) {
    const fs::path path = startupShortcutPath(name);
    if (path.empty()) return false;
    std::error_code ec;
    // The error is ignored because the next line judges by what is left: an entry that was already
    // missing counts as removed. symlink_status does not follow links, so a dangling link still
    // counts as an entry.
    fs::remove(path, ec);
    return !fs::exists(fs::symlink_status(path));
}

}  // namespace platform
