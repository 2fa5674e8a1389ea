#pragma once
// The live update's peers for the tests: Debian's pyftpdlib on 127.0.0.1
// (ftp_server.py, active mode only), an Ed25519 key pair of the test's own
// that signs packages, and a port where nothing listens.

#include "zip_fixture.h"

#include "platform/testing/script_server.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace updatetest {
// Debian's pyftpdlib serving a folder on 127.0.0.1 (ftp_server.py); `slow`
// sends 32 KiB a second.
class FtpServer {
public:
    explicit FtpServer(const std::filesystem::path& root, bool slow = false)
        : server_(KX_TEST_FTP_SERVER, {root.string(), slow ? "slow" : "fast"}), port(server_.port) {}

private:
    platform::test::ScriptServer server_;

public:
    const uint16_t port;
};

// A port on 127.0.0.1 where nothing listens.
inline uint16_t ClosedPort() { return platform::test::FreeLoopbackPort(); }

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
