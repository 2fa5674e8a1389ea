/*
 * Checks the recorder's account store through the registry: accounts are written as the users page
 * writes them, then tested by logging in, asking for levels and reading back both the stored
 * values and the raw store file. The fixture empties the Users and system keys before each test,
 * so the account count and the default settings start out missing. SetUserPassword turns passwords
 * into hashes on the way in, while older base64 values and plain values from installation are put
 * straight into the registry to see them converted.
 */
#include "recorder/net/user_accounts.h"

#include "platform/registry/registry.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/tests/test_env.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

class UserAccountsTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        reg().deleteKey(RecorderKeyPath("Users"));
        reg().deleteKey(RecorderKeyPath("system"));
    }

    static platform::Registry& reg() { return platform::Registry::instance(); }
    // Accounts sit in numbered subkeys of Users, and the count "n" sits in Users itself.
    static std::string key(int i) { return RecorderKeyPath(("Users\\" + std::to_string(i)).c_str()); }

    // An account as the users page writes it; a password of nullopt is left out.
    static void account(int i, const std::string& id, std::optional<std::string> password,
                        std::optional<int32_t> level, uint32_t camera) {
        reg().setString(key(i), "", id);
        if (password) {
            // A fatal assertion leaves this helper but not the test that called it: on failure the
            // level, camera and count stay unwritten and the test runs on.
            ASSERT_TRUE(SetUserPassword(i, *password));
        }
        // A negative level is stored as its unsigned bit pattern, -2 as 0xFFFFFFFE, and has to
        // read back as -2.
        if (level) reg().setDword(key(i), "level", uint32_t(*level));
        reg().setDword(key(i), "camera", camera);
        // The count becomes one past the index just written, so accounts must be added in rising
        // order; writing account 0 after account 2 would cut the count to 1.
        reg().setDword(RecorderKeyPath("Users"), "n", uint32_t(i + 1));
    }

    // A missing value reads as "?", which keeps it apart from a stored empty string.
    static std::string storedPassword(int i) { return reg().getString(key(i), "password").value_or("?"); }

    // Reads the backing file raw, so a search also finds text that getString would not return.
    static std::string storeBytes() {
        std::ifstream in(reg().file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST(UserAccountsBase64, FormOfTheOlderStore) {
    EXPECT_EQ(Base64Encode("abc"), "YWJj");
    // Two bytes are 16 bits: two characters take 12 and a third takes the last 4, so three come
    // out.
    EXPECT_EQ(Base64Encode("ab"), "YWI");  // no fill characters
    EXPECT_EQ(Base64Encode("a"), "YQ");
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Decode("YWI"), "ab");
    EXPECT_EQ(Base64Decode("YQ"), "a");
    EXPECT_EQ(Base64Decode("Y"), "");  // a lone character gives nothing
    EXPECT_EQ(Base64Decode("YWJj"), "abc");
    // Inverse up to 17 bytes; the encoder takes 18 bytes at most.
    const std::string s17 = "0123456789abcdefg";
    EXPECT_EQ(Base64Decode(Base64Encode(s17)), s17);
    // The 30 bytes are cut to 18, and 18 * 8 / 6 gives 24 characters.
    EXPECT_EQ(Base64Encode(std::string(30, 'x')).size(), 24u);
    // The decoder stops at 17 bytes, one fewer than the encoder takes, so an 18-byte text does not
    // survive the round trip.
    EXPECT_EQ(Base64Decode(Base64Encode(std::string(18, 'x'))).size(), 17u);
    // Outside the alphabet: decoding stops there.
    EXPECT_EQ(Base64Decode("YWJj\xff"
                           "YWJj"),
              "abc");
    // The fill character is outside this alphabet too; it stands at the end, so stopping there
    // loses nothing.
    EXPECT_EQ(Base64Decode("YWI="), "ab");
}

TEST_F(UserAccountsTest, LogInMatrix) {
    account(0, "Admin", "pw0", 0, 0x5);
    account(1, "oper", "first", 2, 0x10003);
    account(2, "oper", "second", 3, 0x4);         // same ID: the password decides
    account(3, "boss", "x", 7, 0x8);              // above 3 counts as 3
    account(4, "barred", "x", -2, 0x1);           // negative: a failed log-in for callers
    account(5, "plain", "y", std::nullopt, 0x2);  // no level: 2
    account(6, "nopass", std::nullopt, 1, 0x1);   // no password value: the empty one

    struct Case {
        const char* id;
        const char* pw;
        int level;
        uint32_t rights;  // 0xDEAD: left as it was
    };
    const Case cases[] = {
        {"Admin", "pw0", 0, kAllCameraRights},
        {"admin", "pw0", -1, 0xDEAD},  // letter case of the ID counts
        {"ADMIN", "pw0", -1, 0xDEAD},
        {"Admin", "PW0", -1, 0xDEAD},  // and of the password
        {"Admin", "pw", -1, 0xDEAD},
        {"Admin", "pw00", -1, 0xDEAD},
        {"Admin", "", -1, 0xDEAD},
        {"oper", "first", 2, 0x10003},
        {"oper", "second", 3, 0x4},
        {"oper", "third", -1, 0xDEAD},
        {"boss", "x", 3, 0x8},
        {"barred", "x", -2, 0x1},
        {"plain", "y", 2, 0x2},
        {"nopass", "", 1, 0x1},
        {"nopass", "x", -1, 0xDEAD},
        {"nobody", "pw0", -1, 0xDEAD},
        {"", "", -1, 0xDEAD},
    };
    for (const auto& c : cases) {
        // Preset to a value that none of the accounts has, so rights left alone can be told from
        // rights set to 0.
        uint32_t rights = 0xDEAD;
        EXPECT_EQ(CheckUserLogin(c.id, c.pw, &rights), c.level) << c.id << "/" << c.pw;
        EXPECT_EQ(rights, c.rights) << c.id << "/" << c.pw;
    }
    EXPECT_EQ(CheckUserLogin("Admin", "pw0"), 0);  // rights may be left out
    EXPECT_EQ(CheckUserLogin(nullptr, "pw0"), -1);
}

TEST_F(UserAccountsTest, CountBoundsTheAccountsLookedAt) {
    account(0, "a", "1", 1, 0);
    account(1, "b", "2", 2, 0);
    reg().setDword(RecorderKeyPath("Users"), "n", 1);
    EXPECT_EQ(CheckUserLogin("b", "2"), -1);
    reg().deleteValue(RecorderKeyPath("Users"), "n");  // no count: no accounts
    EXPECT_EQ(CheckUserLogin("a", "1"), -1);
    // Read as signed this is -1, read as unsigned about four billion; account 1 must still be
    // found, and the search for an unknown ID must still end.
    reg().setDword(RecorderKeyPath("Users"), "n", 0xFFFFFFFF);  // corrupt count
    EXPECT_EQ(CheckUserLogin("b", "2"), 2);
    EXPECT_EQ(CheckUserLogin("zz", "2"), -1);
}

TEST_F(UserAccountsTest, LevelWithoutLogInComesFromTheAccountNotFromAnythingElse) {
    account(0, "admin", std::nullopt, 0, 0);
    account(1, "guard", std::nullopt, 2, 0);
    // A writable "last good" level does not count.
    reg().setDword(RecorderKeyPath("LastGood"), "level", 0);
    // No password is needed here; the second argument is the answer for an ID without an account.
    EXPECT_EQ(AccountLevelOf("guard", 3), 2);
    EXPECT_EQ(AccountLevelOf("admin", 3), 0);
    EXPECT_EQ(AccountLevelOf("Guard", 3), 3);  // user IDs compare byte for byte
    EXPECT_EQ(AccountLevelOf("nobody", 3), 3);
    EXPECT_EQ(AccountLevelOf("", 3), 3);
}

TEST_F(UserAccountsTest, OldReversibleValueWorksOnceThenBecomesAHash) {
    account(0, "old", std::nullopt, 2, 0x3);
    reg().setString(key(0), "password", Base64Encode("legacy7"));
    // The wrong password goes first, because a successful log-in replaces the old value.
    EXPECT_EQ(CheckUserLogin("old", "wrong"), -1);
    EXPECT_EQ(storedPassword(0), Base64Encode("legacy7"));  // a failure changes nothing

    uint32_t rights = 0;
    EXPECT_EQ(CheckUserLogin("old", "legacy7", &rights), 2);
    EXPECT_EQ(rights, 0x3u);
    EXPECT_TRUE(IsPasswordHash(storedPassword(0)));
    EXPECT_EQ(storeBytes().find(Base64Encode("legacy7")), std::string::npos);
    EXPECT_EQ(CheckUserLogin("old", "legacy7"), 2);
    EXPECT_EQ(CheckUserLogin("old", "wrong"), -1);
}

TEST_F(UserAccountsTest, StoreHoldsNoClearOrReversiblePassword) {
    account(0, "Admin", "Sup3rSecret!", 0, 0);
    const std::string stored = storedPassword(0);
    EXPECT_TRUE(IsPasswordHash(stored));
    const std::string bytes = storeBytes();
    EXPECT_EQ(bytes.find("Sup3rSecret!"), std::string::npos);
    EXPECT_EQ(bytes.find(Base64Encode("Sup3rSecret!")), std::string::npos);
    // Salted: the same password hashes differently each time.
    EXPECT_NE(HashPassword("Sup3rSecret!"), stored);
    // A fresh hash differs from the stored one, so the check has to work with the stored salt
    // instead of comparing two new hashes.
    EXPECT_EQ(CheckUserLogin("Admin", "Sup3rSecret!"), 0);
}

TEST_F(UserAccountsTest, ChangedPasswordRetiresTheOldOne) {
    account(0, "Admin", "first1", 0, 0);
    // This log-in must succeed before the change; otherwise no remembered result would be there to
    // retire.
    ASSERT_EQ(CheckUserLogin("Admin", "first1"), 0);  // remembered as verified
    ASSERT_TRUE(SetUserPassword(0, "second2"));
    EXPECT_EQ(CheckUserLogin("Admin", "first1"), -1);
    EXPECT_EQ(CheckUserLogin("Admin", "second2"), 0);
}

TEST_F(UserAccountsTest, PasswordLimits) {
    account(0, "u", "123456789012345", 2, 0);  // 15 characters: the most
    EXPECT_EQ(CheckUserLogin("u", "123456789012345"), 2);
    EXPECT_FALSE(SetUserPassword(0, "1234567890123456"));
    EXPECT_FALSE(SetUserPassword(-1, "x"));
    EXPECT_EQ(CheckUserLogin("u", "123456789012345"), 2);  // unchanged
    EXPECT_EQ(CheckUserLogin("u", std::string(5000, 'x').c_str()), -1);
}

TEST_F(UserAccountsTest, InstalledPlainPasswordIsConvertedOnce) {
    account(0, "Admin", std::nullopt, 0, 0);
    reg().setString(key(0), "password", "fromSetup");
    ConvertInstalledPassword();
    const std::string hash = storedPassword(0);
    ASSERT_TRUE(IsPasswordHash(hash));
    EXPECT_EQ(storeBytes().find("fromSetup"), std::string::npos);
    EXPECT_EQ(CheckUserLogin("Admin", "fromSetup"), 0);
    // Hashing a second time would store the hash of a hash, and "fromSetup" would no longer log
    // in.
    ConvertInstalledPassword();  // already a hash: kept
    EXPECT_EQ(storedPassword(0), hash);
}

TEST_F(UserAccountsTest, DefaultAccountComesFromTheSettings) {
    // The system key is empty at this point, so the built-in ID and password are used.
    ASSERT_TRUE(InstallDefaultAccount());
    EXPECT_EQ(reg().getDword(RecorderKeyPath("Users"), "n"), 1u);
    uint32_t rights = 0;
    EXPECT_EQ(CheckUserLogin(kDefaultUserId, kDefaultPassword, &rights), 0);
    EXPECT_EQ(rights, kAllCameraRights);
    EXPECT_TRUE(IsPasswordHash(storedPassword(0)));
    EXPECT_FALSE(InstallDefaultAccount());  // accounts exist: nothing more

    // Existing accounts stop the installation, so they must go before the settings can take
    // effect.
    reg().deleteKey(RecorderKeyPath("Users"));
    reg().setString(RecorderKeyPath("system"), "DefaultUser", "Chief");
    reg().setString(RecorderKeyPath("system"), "DefaultPassword", "site-pw");
    ASSERT_TRUE(InstallDefaultAccount());
    EXPECT_EQ(CheckUserLogin("Chief", "site-pw"), 0);
    // The settings replace the built-in pair; they do not add a second account.
    EXPECT_EQ(CheckUserLogin(kDefaultUserId, kDefaultPassword), -1);
}

TEST(UserAccountsLevels, NamesAsTheUsersPageShowsThem) {
    EXPECT_STREQ(UserLevelName(0), "System Manager");
    EXPECT_STREQ(UserLevelName(1), "Administrator");
    EXPECT_STREQ(UserLevelName(2), "Operator");
    EXPECT_STREQ(UserLevelName(3), "User");
    // Levels outside 0 to 3 give an empty string and not null, which EXPECT_STREQ would tell
    // apart.
    EXPECT_STREQ(UserLevelName(-1), "");
    EXPECT_STREQ(UserLevelName(4), "");
}

}  // namespace
