#include "platform/seal/secret_seal.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using platform::SecretSealer;
using Result = SecretSealer::OpenResult;

class Seal : public ::testing::Test {
protected:
    std::string key() const { return (dir.path() / "test.key").string(); }
    platform::test::TempDir dir{"kx-seal"};
};

TEST_F(Seal, RoundTripMakesAPrivateKeyFileAndHidesThePlainText) {
    SecretSealer s(key(), "TST1");
    const auto sealed = s.Seal("dyn-secret");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), platform::kSealOverhead + 10);
    EXPECT_EQ(sealed->find("dyn-secret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(key().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another sealer over the same key file opens it.
    SecretSealer again(key(), "TST1");
    std::string plain;
    EXPECT_EQ(again.Open(*sealed, plain), Result::Opened);
    EXPECT_EQ(plain, "dyn-secret");
    // The same text seals differently each time (fresh nonce).
    EXPECT_NE(*s.Seal("dyn-secret"), *sealed);
}

TEST_F(Seal, DamageAtEveryByteAndEveryLengthNeverOpens) {
    SecretSealer s(key(), "TST1");
    const std::string sealed = *s.Seal("pw");
    std::string plain = "untouched";
    for (size_t i = 0; i < sealed.size(); ++i) {
        std::string bad = sealed;
        bad[i] = char(bad[i] ^ 0x40);
        const Result r = s.Open(bad, plain);
        // A changed magic is not a sealed field; any other byte fails the tag.
        EXPECT_EQ(r, i < platform::kSealMagicBytes ? Result::NotSealed : Result::Failed) << "byte " << i;
    }
    for (size_t n = 0; n < sealed.size(); ++n) {
        const Result r = s.Open(sealed.substr(0, n), plain);
        EXPECT_EQ(r, n < platform::kSealOverhead ? Result::NotSealed : Result::Failed) << "length " << n;
    }
    EXPECT_EQ(plain, "untouched");
    // Another owner's magic is not ours.
    SecretSealer other(key(), "OTH1");
    EXPECT_EQ(other.Open(sealed, plain), Result::NotSealed);
}

TEST_F(Seal, KeyFileOpenToOthersOrDamagedIsRefused) {
    {
        SecretSealer s(key(), "TST1");
        ASSERT_TRUE(s.Seal("x"));
    }
    const std::string sealed = *SecretSealer(key(), "TST1").Seal("x");
    ASSERT_EQ(chmod(key().c_str(), 0644), 0);
    std::string error, plain;
    SecretSealer loose(key(), "TST1");
    EXPECT_FALSE(loose.Seal("x", &error));
    EXPECT_NE(error.find("0600"), std::string::npos);
    EXPECT_EQ(loose.Open(sealed, plain), Result::Failed);
    // A short key file is damaged, never padded.
    ASSERT_EQ(chmod(key().c_str(), 0600), 0);
    ASSERT_EQ(truncate(key().c_str(), 16), 0);
    SecretSealer shortKey(key(), "TST1");
    EXPECT_EQ(shortKey.Open(sealed, plain), Result::Failed);
    // A missing key file is not made by Open.
    SecretSealer missing((dir.path() / "none.key").string(), "TST1");
    EXPECT_EQ(missing.Open(sealed, plain), Result::Failed);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.key"));
}

}  // namespace
