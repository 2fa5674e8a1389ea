// flusers: writes the users.dat of a Farlook installation.
//
//   flusers <program-folder> [--user NAME] [--recorder NAME,ADDRESS,PORT,ACCOUNT]...
//           [--cameras N] [--force | --add]
//
// Passwords never come from the command line (other users can read it):
// standard input gives them, one per line: first the user's password, then
// each recorder account's password in the order of the --recorder options.
// The user (default "root") gets N camera setups (default 16): setup i shows
// recorder i mod R (R recorders), camera i / R; none without recorders. The file is written the way the
// client writes it: the user's password hashed, the recorders' passwords
// sealed with the installation's key file (users.key, made when missing).
// An existing users.dat is kept unless --force is given; --add keeps its
// users and adds this one (replacing a user of the same name).

#include "client/core/client_settings.h"
#include "client/core/user_store.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: flusers <program-folder> [--user NAME] [--recorder NAME,ADDRESS,PORT,ACCOUNT]...\n"
                 "               [--cameras N] [--force | --add]\n"
                 "Passwords are read from standard input, one per line: the user's, then each recorder's.\n");
    return 2;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) return parts;
        start = p + 1;
    }
}

bool readLine(std::string& out) {
    if (!std::getline(std::cin, out)) return false;
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::filesystem::path folder = argv[1];
    // The installation's history log, not one beside this tool.
    setenv("KX_APPDIR", folder.c_str(), 1);
    std::string userName = "root";
    int cameras = 16;
    bool force = false, add = false;
    std::vector<fl::CServerManager> recorders;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--user" && i + 1 < argc) {
            userName = argv[++i];
        } else if (a == "--cameras" && i + 1 < argc) {
            cameras = std::atoi(argv[++i]);
            if (cameras < 0 || cameras > 0xFFFF) return usage();
        } else if (a == "--force") {
            force = true;
        } else if (a == "--add") {
            add = true;
        } else if (a == "--recorder" && i + 1 < argc) {
            const auto p = split(argv[++i], ',');
            if (p.size() != 4 || p[1].empty()) return usage();
            fl::CServerManager s;
            s.name = p[0];
            s.address = p[1];
            char* end = nullptr;
            const unsigned long port = std::strtoul(p[2].c_str(), &end, 10);
            if (!end || *end || port == 0 || port > 65535) return usage();
            s.port = uint32_t(port);
            s.user = p[3];
            s.cameraMask = 0xFFFF;
            recorders.push_back(s);
        } else {
            return usage();
        }
    }
    if (!fl::IsSafeUserName(userName)) {
        std::fprintf(stderr, "flusers: the user name may not hold '/', '\\' or control characters\n");
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "flusers: %s is not a folder\n", folder.c_str());
        return 1;
    }
    const std::filesystem::path file = folder / "users.dat";
    const bool exists = std::filesystem::exists(file, ec);
    if (exists && !force && !add) {
        std::fprintf(stderr, "flusers: %s exists; --force replaces it\n", file.c_str());
        return 1;
    }

    fl::CUser user;
    user.name = userName;
    std::string line;
    if (!readLine(line)) {
        std::fprintf(stderr, "flusers: no password for %s on standard input\n", userName.c_str());
        return 1;
    }
    user.SetPassword(line);
    for (auto& s : recorders) {
        if (!readLine(line)) {
            std::fprintf(stderr, "flusers: no password for recorder %s on standard input\n", s.name.c_str());
            return 1;
        }
        s.password = line;
    }
    user.recorders = recorders;
    for (int i = 0; i < cameras; ++i) {
        fl::CCameraSetup c;
        c.name = "Camera " + std::to_string(i + 1);
        if (!recorders.empty()) {
            c.recorderIndex = uint16_t(i % recorders.size());
            c.camera = uint16_t(i / recorders.size());
            c.display = 1;
        }
        user.cameras.push_back(c);
    }

    fl::CUserStore store(file.string());
    if (add && exists) {
        store.currentUser.name = userName;
        if (!store.SerializeUsers(false) && !store.lastError().empty()) {
            std::fprintf(stderr, "flusers: %s not read: %s\n", file.c_str(), store.lastError().c_str());
            return 1;
        }
        std::erase_if(store.allUsers, [&](const fl::CUser& u) { return u.name == userName; });
    }
    store.allUsers.push_back(user);
    store.currentUser = user;
    if (!store.SerializeUsers(true)) {
        std::fprintf(stderr, "flusers: %s not written: %s\n", file.c_str(), store.lastError().c_str());
        return 1;
    }
    std::printf("flusers: wrote %s (user %s, %zu recorder(s), %d camera setup(s))\n", file.c_str(),
                userName.c_str(), recorders.size(), cameras);
    return 0;
}
