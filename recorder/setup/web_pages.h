#pragma once
// The web root's pages: the page template "Webcam.bin" (format in
// WEBCAM_FORMAT.md beside this file) names the files the installation
// brings for the web root and the pages whose browser-control parameters
// carry this recorder's address, web port and picture quality.
//
// Every name of the template is a relative path without ".." (checked
// here); nothing outside the installation's source folder is read and
// nothing outside the web root is written. A rewritten page is replaced
// whole, so a failure leaves the old page.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct WebcamTemplate {
    std::string dir;                  // source folder below the program folder ("" or "WebCam/")
    std::vector<std::string> files;   // to install when missing
    std::vector<std::string> pages;   // to rewrite
};

// Turns a template name into a relative path with '/' separators; false for
// an empty or absolute name, a drive letter or a ".." component.
bool SafeRelativeName(std::string_view name, std::string* out);

// Reads the template. False with the reason for a name that is not safe or
// a count outside 0..kMaxTemplateNames (nothing is installed then).
inline constexpr int kMaxTemplateNames = 1024;
bool ReadWebcamTemplate(const std::filesystem::path& file, WebcamTemplate* out, std::string* error);

// One pass of the parameter rewrite over a page's text: after each object
// line of the browser control ("id" at a position above 0, "Linkview" after
// it) the first following line with "param name" at a position above 0 and
// the parameter's name after it gets the value in double quotes after the
// character that follows its last "=", and keeps its text from its last
// ">" on. A line whose last ">" does not follow that character is not a
// parameter line and stays. Every line ends with a newline in the result.
std::string RewriteLinkviewParam(std::string_view page, std::string_view param, std::string_view value);

// The server name that goes into the pages: empty, a host name (letters,
// digits, '-' and '.', labels of 1..63 not starting or ending with '-') or
// an IPv4 or IPv6 address; at most kMaxServerName characters.
inline constexpr size_t kMaxServerName = 64;
bool ValidServerName(std::string_view name);

// What the rebuild reports, one call per failure: the language entry (53
// folder, 66 missing file, 67 page not rewritten) and the path.
using WebPageFailure = std::function<void(int langEntry, const std::string& path)>;

struct WebPageValues {
    int quality = 40;
    std::string serverName;
    int port = 80;
};

// Installs the template's missing files into the web root (existing files
// are never overwritten), copies missing pages, and rewrites "Quality",
// "ServerIP" and "Port" in every page. False when the web root or its
// "Capture" folder cannot be made (nothing else done); single files that
// fail are reported and skipped.
bool RebuildWebPages(const std::filesystem::path& appDir, const WebcamTemplate& tmpl,
                     const std::filesystem::path& webRoot, const WebPageValues& values,
                     const WebPageFailure& fail);
