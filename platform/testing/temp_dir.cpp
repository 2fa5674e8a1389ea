/*
 * Makes a uniquely named folder for a test and removes the whole tree with the object that owns
 * it. The constructor builds an absolute template, lets mkdtemp create the folder, and notes the
 * process id that the destructor compares before it deletes.
 */
#include "platform/testing/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace platform::test {

namespace {

std::string folderTemplate(const fs::path& root, std::string_view prefix) {
    // Absolute, so that a test that changes its working folder keeps its paths.
    return (fs::absolute(root).lexically_normal() / (std::string(prefix) + "-XXXXXX")).string();
}

}  // namespace

TempDir::TempDir(std::string_view prefix, std::size_t maxLength) : owner_(::getpid()) {
    const char* env = std::getenv("TMPDIR");
    std::string tmpl = folderTemplate(env && *env ? env : "/tmp", prefix);
    // mkdtemp replaces the six X's one for one, so the template is already as long as the final
    // path.
    if (maxLength && tmpl.size() > maxLength) tmpl = folderTemplate("/tmp", prefix);
    if (!::mkdtemp(tmpl.data()))
        throw std::system_error(errno, std::generic_category(), "cannot make the test folder " + tmpl);
    path_ = tmpl;
}

TempDir::~TempDir() {
    if (::getpid() != owner_) return;
    // Taking an error code keeps remove_all from throwing out of a destructor; a failure is only
    // reported.
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) std::fprintf(stderr, "test folder %s left behind: %s\n", path_.c_str(), ec.message().c_str());
}

std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace platform::test
