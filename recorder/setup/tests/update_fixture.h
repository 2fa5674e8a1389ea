#pragma once
// The live update's peers for the tests: Debian's pyftpdlib on 127.0.0.1
// (ftp_server.py, active mode only), an Ed25519 key pair of the test's own
// that signs packages, and a port where nothing listens.

#include "zip_fixture.h"

#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace updatetest {
using namespace std::chrono_literals;

// Debian's pyftpdlib serving a folder on 127.0.0.1 (ftp_server.py).
class FtpServer {
public:
    explicit FtpServer(const std::filesystem::path& root, bool slow = false) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl("/usr/bin/python3", "/usr/bin/python3", KX_TEST_FTP_SERVER, root.c_str(), slow ? "slow" : "fast",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (line.rfind("PORT ", 0) == 0) port = uint16_t(std::stoi(line.substr(5)));
    }
    ~FtpServer() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            const auto end = std::chrono::steady_clock::now() + 20s;
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
        }
    }
    uint16_t port = 0;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// A port on 127.0.0.1 where nothing listens.
inline uint16_t ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    KeyPair() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    std::string Hex() const {
        char hex[2 * sizeof pk + 1];
        sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
        return hex;
    }
    std::string Sign(const std::string& m) const {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(m.data()), m.size(), sk);
        return sig;
    }
};

// The server's update folder under an FTP root.
inline std::filesystem::path UpdateFolder(const std::filesystem::path& root) {
    return root / "FTP/Public/LiveUpdate/KX";
}

// Puts the package bytes on the server, signed by `signer` beside it (none:
// no signature file).
inline void PublishBytes(const std::filesystem::path& folder, const std::string& bytes, const KeyPair* signer) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "KXsp.zip", std::ios::binary) << bytes;
    std::filesystem::remove(folder / "KXsp.zip.sig");
    if (signer) std::ofstream(folder / "KXsp.zip.sig", std::ios::binary) << signer->Sign(bytes);
}

// A package of these entries, published as above.
inline void PublishPackage(const std::filesystem::path& folder, const std::vector<ZipSpec>& entries,
                           const KeyPair* signer) {
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "KXsp.zip").string();
    ASSERT_TRUE(WriteZip(path, entries));
    std::ifstream f(path, std::ios::binary);
    PublishBytes(folder, std::string(std::istreambuf_iterator<char>(f), {}), signer);
}

inline void OfferVersion(const std::filesystem::path& folder, const std::string& version) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Version.ini", std::ios::binary) << "[OEM]\r\nPRODUCT_VERSION=" << version << "\r\n";
}

}  // namespace updatetest
