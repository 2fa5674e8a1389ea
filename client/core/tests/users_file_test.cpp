// users.dat: byte forms from tables, damaged files cut at every boundary,
// the stored password forms, and the load/save/log-in rules of the store.
#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/password_seal.h"
#include "client/core/user_store.h"
#include "client/core/users_file.h"
#include "client/core/tests/client_test_env.h"

#include "platform/msgbox/message_box.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace fl {
namespace {

namespace fs = std::filesystem;

// Takes ints rather than chars, so a value above 0x7F such as 0xFF can be listed without a
// narrowing error. push_back keeps zero bytes, which a C string literal turned into a std::string
// would end at.
std::string bytesOf(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(char(b));
    return s;
}

std::string hex(const std::string& s) {
    std::string out;
    char buf[4];
    // Reading the bytes as unsigned char keeps 0xFF from being sign-extended and printed as
    // FFFFFFFF. Two digits, a space and the terminator fill the four bytes of buf exactly.
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// The independent format check, where the team keeps it.
void expectValidatorPasses(const fs::path& file) {
    const fs::path checker = FL_USERS_DAT_CHECK;
    std::error_code ec;
    // Where the script is absent the check is skipped without a failure, so a passing test does
    // not prove that the script ran. The error_code overload keeps exists() from throwing.
    if (!fs::exists(checker, ec)) return;
    const std::string cmd = "python3 '" + checker.string() + "' '" + file.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "users_dat_check.py refuses " << file;
}

// Tests depend on these values: they log in with "pw-" plus the name, search files and the log for
// "rec-secret", and count two cameras and one recorder. Both cameras point at index 0, the single
// recorder, and differ in name, camera and record.
CUser sampleUser(const std::string& name) {
    CUser u;
    u.name = name;
    u.password = "pw-" + name;
    CServerManager s;
    s.name = "Lobby";
    s.address = "10.0.0.7";
    s.port = 9090;
    s.user = "guard";
    s.password = "rec-secret";
    s.cameraMask = 0x8001;
    s.linkQuality = 3;
    u.recorders = {s};
    for (int i = 0; i < 2; ++i) {
        CCameraSetup c;
        c.name = "Cam" + std::to_string(i + 1);
        c.recorderIndex = 0;
        c.camera = uint16_t(i);
        c.display = 1;
        c.record = uint32_t(i);
        u.cameras.push_back(c);
    }
    return u;
}

// ---- byte forms --------------------------------------------------------------------

TEST(UsersFileFormat, RecordsByteForByte) {
    // The plain forms put passwords into the file as they stand, which makes the output
    // predictable byte by byte. With sealing, the bytes would depend on a key and a nonce.
    PlainPasswordForms plain;
    struct Case {
        const char* what;
        std::vector<CUser> users;
        std::string bytes;
    };
    CUser root;
    root.name = "root";
    CUser bob = sampleUser("bob");
    bob.password = "x";
    bob.cameras.resize(1);
    // Numbers are little-endian: port 9090 is 0x2382 and appears as 82 23 00 00, mask 0x8001 as 01
    // 80 00 00. The smallest record is root's ten bytes: a length byte and four letters, a zero
    // length for the empty password, then two u16 counts of zero. Records follow each other with
    // no file header or total count.
    const std::vector<Case> cases = {
        {"user without recorders and setups", {root}, bytesOf({0x04, 'r', 'o', 'o', 't', 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"recorder and camera setup",
         {bob},
         bytesOf({0x03, 'b', 'o', 'b', 0x01, 'x', 0x01, 0x00,
                  // recorder: name, address, port, user, password, mask, quality
                  0x05, 'L', 'o', 'b', 'b', 'y', 0x08, '1', '0', '.', '0', '.', '0', '.', '7', 0x82, 0x23, 0x00, 0x00,
                  0x05, 'g', 'u', 'a', 'r', 'd', 0x0A, 'r', 'e', 'c', '-', 's', 'e', 'c', 'r', 'e', 't', 0x01, 0x80,
                  0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                  // one camera setup: name, recorder 0, camera 0, display 1, record 0
                  0x01, 0x00, 0x04, 'C', 'a', 'm', '1', 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x00, 0x00})},
        {"two records back to back", {root, root}, bytesOf({4, 'r', 'o', 'o', 't', 0, 0, 0, 0, 0, 4, 'r', 'o', 'o', 't', 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        const auto out = EncodeUsers(c.users, plain);
        ASSERT_TRUE(out) << c.what;
        // Comparing the hex text instead of the raw strings makes a mismatch readable in the test
        // output.
        EXPECT_EQ(hex(*out), hex(c.bytes)) << c.what;
        const DecodedUsers back = DecodeUsers(*out, plain);
        EXPECT_TRUE(back.ok) << c.what;
        // This stops the test on a size mismatch, because the loop below indexes both lists by the
        // same i.
        ASSERT_EQ(back.users.size(), c.users.size()) << c.what;
        for (size_t i = 0; i < c.users.size(); ++i) {
            EXPECT_EQ(back.users[i].name, c.users[i].name);
            EXPECT_EQ(back.users[i].password, c.users[i].password);
            EXPECT_EQ(back.users[i].cameras, c.users[i].cameras);
            ASSERT_EQ(back.users[i].recorders.size(), c.users[i].recorders.size());
            for (size_t r = 0; r < c.users[i].recorders.size(); ++r)
                EXPECT_TRUE(back.users[i].recorders[r].SamePersistent(c.users[i].recorders[r]));
        }
    }
}

TEST(UsersFileFormat, StringLengthForms) {
    struct Case {
        size_t length;
        std::string prefix;
    };
    // Lengths up to 254 take one byte. From 255 to 65533 an FF escape precedes a u16, and from
    // 65534 on FF FF FF precedes a u32. For example, 300 is 0x012C and gives FF 2C 01, while 70000
    // is 0x11170 and gives FF FF FF 70 11 01 00. The cases sit on both sides of each switch.
    const std::vector<Case> cases = {
        {0, bytesOf({0x00})},
        {254, bytesOf({0xFE})},
        {255, bytesOf({0xFF, 0xFF, 0x00})},
        {300, bytesOf({0xFF, 0x2C, 0x01})},
        {65533, bytesOf({0xFF, 0xFD, 0xFF})},
        {65534, bytesOf({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {65535, bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
        {70000, bytesOf({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    PlainPasswordForms plain;
    for (const Case& c : cases) {
        std::string out;
        PutArchiveString(out, std::string(c.length, 'a'));
        // The total size is checked first, so a wrong prefix length shows up here; after that only
        // the prefix is compared, as the rest is filler.
        ASSERT_EQ(out.size(), c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(hex(out.substr(0, c.prefix.size())), hex(c.prefix)) << c.length;
        // Read back as a recorder address, the field the tables name.
        CUser u;
        u.name = "u";
        CServerManager s;
        s.address = std::string(c.length, 'a');
        u.recorders = {s};
        const auto file = EncodeUsers({u}, plain);
        ASSERT_TRUE(file);
        const DecodedUsers back = DecodeUsers(*file, plain);
        ASSERT_TRUE(back.ok) << c.length;
        EXPECT_EQ(back.users.at(0).recorders.at(0).address, s.address) << c.length;
    }
    // The reader also takes the u16 form up to 0xFFFE, as older writers made it.
    std::string lenient = bytesOf({0xFF, 0xFE, 0xFF}) + std::string(0xFFFE, 'p') + bytesOf({0, 0, 0, 0});
    // The record is assembled by hand because PutArchiveString writes 65534 bytes in the u32 form.
    // It has the name "n", the long password, and four zero bytes for the empty recorder and
    // camera counts.
    const DecodedUsers d = DecodeUsers(bytesOf({1, 'n'}) + lenient, plain);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.users.at(0).password.size(), 0xFFFEu);
}

TEST(UsersFileFormat, CutAtEveryByteKeepsTheWholeRecordsBefore) {
    PlainPasswordForms plain;
    const std::vector<CUser> users = {sampleUser("alice"), sampleUser("bob")};
    const std::string file = *EncodeUsers(users, plain);
    // Encoding the first user alone gives the offset where the second record starts, since records
    // are simply joined.
    const size_t firstEnd = EncodeUsers({users[0]}, plain)->size();
    for (size_t cut = 0; cut < file.size(); ++cut) {
        const DecodedUsers d = DecodeUsers(std::string_view(file).substr(0, cut), plain);
        const size_t whole = cut >= firstEnd ? 1 : 0;
        EXPECT_EQ(d.users.size(), whole) << "cut at " << cut;
        // A cut at 0 leaves an empty file and a cut at firstEnd leaves exactly one record; both
        // are valid because nothing in the format announces how many records follow. Any other cut
        // falls inside a record and must report an error, yet keep a complete first record. The
        // uncut file is checked after the loop.
        EXPECT_EQ(d.ok, cut == 0 || cut == firstEnd) << "cut at " << cut;
        if (!d.ok) {
            EXPECT_FALSE(d.error.empty());
        }
    }
    EXPECT_TRUE(DecodeUsers(file, plain).ok);
}

TEST(UsersFileFormat, HostileCountsAndLengthsAreRefusedBeforeAllocating) {
    PlainPasswordForms plain;
    // Each input claims more than it holds. In the first, name "u" and an empty password are
    // followed by a count of 65535 with two bytes left; in the fourth, the u16 length 0x1000 asks
    // for 4096 bytes where two remain. The record being read must not show up in users.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"65535 recorders in 2 bytes", bytesOf({1, 'u', 0, 0xFF, 0xFF, 0, 0})},
        {"65535 camera setups in nothing", bytesOf({1, 'u', 0, 0, 0, 0xFF, 0xFF})},
        {"a 4 GiB name", bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})},
        {"a u16 length past the end", bytesOf({0xFF, 0x00, 0x10, 'a', 'b'})},
        {"a length byte and nothing", bytesOf({0x05})},
        {"a lone escape byte", bytesOf({0xFF})},
    };
    for (const auto& [what, bytes] : cases) {
        const DecodedUsers d = DecodeUsers(bytes, plain);
        EXPECT_FALSE(d.ok) << what;
        EXPECT_TRUE(d.users.empty()) << what;
    }
}

// ---- the stored forms and the store ---------------------------------------------------

class UserStoreTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the store's path is built from dir_.
        ProgramFolderTest::SetUp();
        store_.setUserFile((dir_ / "users.dat").string());
        // Message boxes are answered with IDOK and recorded as "caption: text", so a refused
        // log-in does not wait for a person and tests can compare the exact message.
        setMessageBoxHandlerForTesting([this](const std::string& caption, const std::string& text, unsigned) {
            boxes_.push_back(caption + ": " + text);
            return IDOK;
        });
    }
    void TearDown() override {
        // The handler captures this fixture, so it must be removed before the fixture is
        // destroyed.
        setMessageBoxHandlerForTesting(nullptr);
        ProgramFolderTest::TearDown();
    }
    bool logIn(const std::string& name, const std::string& password) {
        // A new store on the same path makes every log-in read the file again. Loading appends to
        // the records already held, so reusing the old store would leave duplicates. Changes that
        // were not saved are lost here, and references into the old store's records must not be
        // used afterwards.
        store_ = CUserStore(store_.userFile());
        store_.currentUser.name = name;
        store_.currentUser.password = password;
        return store_.LogInUser();
    }
    static unsigned modeOf(const fs::path& p) {
        struct stat st {};
        // Only the permission bits are returned. A file that cannot be examined gives 0, which
        // fails a comparison with 0600.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    CUserStore store_;
    // Not cleared by logIn, so it collects the messages of the whole test; back() is the latest
    // one.
    std::vector<std::string> boxes_;
};

TEST_F(UserStoreTest, PlainRootWithEmptyPasswordLogsInAndIsSavedSealed) {
    writeFile(dir_ / "users.dat", bytesOf({0x04, 'r', 'o', 'o', 't', 0x00, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(logIn("root", ""));
    EXPECT_TRUE(boxes_.empty());
    ASSERT_TRUE(store_.SerializeUsers(true));
    const std::string file = readFile(dir_ / "users.dat");
    // Five bytes of name, one length byte, 0x2C = 44 bytes of sealed password and two empty u16
    // counts make 54. Even an empty password is stored in sealed form, so its length byte is not
    // zero.
    ASSERT_EQ(file.size(), 5u + 1 + 0x2C + 4);
    EXPECT_EQ(file.substr(0, 5), bytesOf({0x04, 'r', 'o', 'o', 't'}));
    EXPECT_EQ(uint8_t(file[5]), 0x2C);  // "FLS1" + nonce + tag, nothing sealed
    EXPECT_EQ(file.substr(6, 4), "FLS1");
    EXPECT_EQ(file.substr(file.size() - 4), bytesOf({0, 0, 0, 0}));
    EXPECT_EQ(modeOf(dir_ / "users.dat"), 0600u);
    EXPECT_EQ(modeOf(dir_ / "users.key"), 0600u);
    expectValidatorPasses(dir_ / "users.dat");
    // The file now holds the sealed form, so this pair checks that it still accepts the empty
    // password and refuses another.
    EXPECT_TRUE(logIn("root", ""));
    EXPECT_FALSE(logIn("root", "x"));
}

TEST_F(UserStoreTest, PlainTextFileIsReadThenHashedAndSealedAtTheNextSave) {
    PlainPasswordForms plain;
    writeFile(dir_ / "users.dat", *EncodeUsers({sampleUser("alice")}, plain));
    ASSERT_TRUE(logIn("alice", "pw-alice"));
    ASSERT_TRUE(store_.SerializeUsers(true));
    expectValidatorPasses(dir_ / "users.dat");

    const std::string file = readFile(dir_ / "users.dat");
    EXPECT_EQ(file.find("pw-alice"), std::string::npos);
    EXPECT_EQ(file.find("rec-secret"), std::string::npos);
    EXPECT_NE(file.find("$argon2id$"), std::string::npos);
    // The recorder's password opens with the key, the user's checks against its hash.
    ASSERT_TRUE(logIn("alice", "pw-alice"));
    // After loading a hashed record the store holds the hash and no plain password, whereas the
    // recorder's password is recovered as text because it was sealed and not hashed.
    EXPECT_TRUE(store_.currentUser.password.empty());
    EXPECT_FALSE(store_.currentUser.passwordHash.empty());
    EXPECT_EQ(store_.currentUser.recorders.at(0).password, "rec-secret");
    EXPECT_EQ(store_.currentUser.cameras.size(), 2u);
    // Differs from the right password in the case of its last letter alone.
    EXPECT_FALSE(logIn("alice", "pw-alicE"));
    EXPECT_EQ(boxes_.back(), "Error: Incorrect password!");
    // Nothing secret reached the history log.
    const std::string log = readFile(HistoryLogPath());
    EXPECT_EQ(log.find("pw-alice"), std::string::npos);
    EXPECT_EQ(log.find("rec-secret"), std::string::npos);
}

TEST_F(UserStoreTest, NamesCompareCaseSensitivelyAndTheLaterRecordWins) {
    PlainPasswordForms plain;
    CUser first = sampleUser("root"), second = sampleUser("root");
    // Both root records share a password, so the extra recorder is what tells them apart: two
    // recorders and index 2 prove that the last record was taken.
    second.recorders.push_back(second.recorders[0]);
    writeFile(dir_ / "users.dat", *EncodeUsers({first, sampleUser("bob"), second}, plain));
    ASSERT_TRUE(logIn("root", "pw-root"));
    EXPECT_EQ(store_.currentIndex, 2);
    EXPECT_EQ(store_.currentUser.recorders.size(), 2u);
    EXPECT_FALSE(logIn("Root", "pw-root"));
    EXPECT_EQ(boxes_.back(), "Error: User doesn't Exist.");
    EXPECT_FALSE(logIn("carol", ""));
    // A missing file gives the same message as an unknown name, not a separate file error.
    fs::remove(dir_ / "users.dat");
    EXPECT_FALSE(logIn("root", "pw-root"));
    EXPECT_EQ(boxes_.back(), "Error: User doesn't Exist.");
}

TEST_F(UserStoreTest, DamagedFileRefusesTheLogInButKeepsTheRecordsBefore) {
    PlainPasswordForms plain;
    std::string file = *EncodeUsers({sampleUser("alice"), sampleUser("bob")}, plain);
    // Three bytes fewer cut into the last number of bob's second camera, so alice's record is
    // still complete. She is loaded, but her log-in fails because the file as a whole is damaged.
    file.resize(file.size() - 3);
    writeFile(dir_ / "users.dat", file);
    store_.currentUser.name = "alice";
    EXPECT_FALSE(store_.SerializeUsers(false));
    EXPECT_EQ(store_.allUsers.size(), 1u);
    EXPECT_FALSE(logIn("alice", "pw-alice"));
}

TEST_F(UserStoreTest, LoadAppendsAfterTheRecordsHeld) {
    PlainPasswordForms plain;
    const std::string file = *EncodeUsers({sampleUser("alice"), sampleUser("bob")}, plain);
    struct Case {
        const char* what;
        std::string bytes;
        bool whole;
        std::vector<std::string> names;
        int index;  // of "bob", -1 when not read
    };
    const std::vector<Case> cases = {
        {"whole file", file, true, {"zed", "alice", "bob"}, 2},
        {"cut in its second record", file.substr(0, file.size() - 3), false, {"zed", "alice"}, -1},
        {"empty file", "", true, {"zed"}, -1},
    };
    for (const Case& c : cases) {
        writeFile(dir_ / "users.dat", c.bytes);
        // Each case starts from a new store holding just zed, otherwise the records of the case
        // before would still be in the list.
        store_ = CUserStore(store_.userFile());
        store_.allUsers = {sampleUser("zed")};
        store_.currentUser.name = "bob";
        // Loading succeeds when the file is whole and the current user is in it. The empty file is
        // whole but has no bob, so it returns false without a record error. In the whole file bob
        // is record 1 counted from zero, and zed ahead of him moves him to index 2.
        EXPECT_EQ(store_.SerializeUsers(false), c.whole && c.index >= 0) << c.what;
        std::vector<std::string> names;
        for (const CUser& u : store_.allUsers) names.push_back(u.name);
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(store_.currentIndex, c.index) << c.what;
        // Records are counted from the start of the file, not of the list.
        EXPECT_EQ(store_.lastError().rfind("record 2: ", 0) == 0, !c.whole) << c.what << ": " << store_.lastError();
    }
    fs::remove(dir_ / "users.dat");
    // A directory under the file's name exists but cannot be read as a file, which must give an
    // error of its own and not count as a missing file.
    fs::create_directory(dir_ / "users.dat");
    EXPECT_FALSE(store_.SerializeUsers(false));
    EXPECT_EQ(store_.lastError(), "users.dat cannot be opened");
}

TEST_F(UserStoreTest, FailedSaveLeavesTheOldFile) {
    PlainPasswordForms plain;
    const std::string old = *EncodeUsers({sampleUser("alice")}, plain);
    writeFile(dir_ / "users.dat", old);
    // Logging in first fills the store from the plain file, so each save below has a record to
    // write and old is what must survive.
    ASSERT_TRUE(logIn("alice", "pw-alice"));

    // A key file others may read is refused: nothing is sealed, nothing written.
    writeFile(dir_ / "users.key", std::string(32, 'k'));
    ::chmod((dir_ / "users.key").c_str(), 0644);
    EXPECT_FALSE(store_.SerializeUsers(true));
    EXPECT_NE(store_.lastError().find("mode 0600"), std::string::npos);
    EXPECT_EQ(readFile(dir_ / "users.dat"), old);

    // A key file of another size is refused too.
    ::chmod((dir_ / "users.key").c_str(), 0600);
    writeFile(dir_ / "users.key", std::string(31, 'k'));
    EXPECT_FALSE(store_.SerializeUsers(true));
    EXPECT_EQ(readFile(dir_ / "users.dat"), old);

    // A file that cannot be replaced (its folder is gone) leaves nothing behind.
    fs::remove(dir_ / "users.key");
    store_.setUserFile((dir_ / "gone" / "users.dat").string());
    EXPECT_FALSE(store_.SerializeUsers(true));
    EXPECT_EQ(readFile(dir_ / "users.dat"), old);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(UserStoreTest, SealedFieldOfAnotherKeyIsKeptAsItStands) {
    PlainPasswordForms plain;
    writeFile(dir_ / "users.dat", *EncodeUsers({sampleUser("alice")}, plain));
    ASSERT_TRUE(logIn("alice", "pw-alice"));
    ASSERT_TRUE(store_.SerializeUsers(true));
    fs::remove(dir_ / "users.key");  // another installation's key
    PasswordSealer other((dir_ / "users.key").string());
    // Sealing something makes this sealer create a new key file, so the next log-in finds a key
    // that does not match the saved file.
    ASSERT_TRUE(other.Seal("warm-up"));
    // The log-in still works because alice's own password is checked against its hash, which does
    // not need the key. Her recorder's password does need it and stays in its sealed form.
    ASSERT_TRUE(logIn("alice", "pw-alice"));
    const std::string& kept = store_.currentUser.recorders.at(0).password;
    EXPECT_TRUE(PasswordSealer::LooksSealed(kept));
    EXPECT_NE(readFile(HistoryLogPath()).find("does not open"), std::string::npos);
}

TEST_F(UserStoreTest, SaveAfterADeletionWritesTheCurrentUserAtItsNewPlace) {
    PlainPasswordForms plain;
    writeFile(dir_ / "users.dat", *EncodeUsers({sampleUser("alice"), sampleUser("bob"), sampleUser("carol")}, plain));
    ASSERT_TRUE(logIn("carol", "pw-carol"));
    EXPECT_EQ(store_.currentIndex, 2);
    // Erasing directly leaves currentIndex at 2 while the list has two entries left, so the save
    // must find carol's place again. Writing at the old index would miss her record.
    store_.allUsers.erase(store_.allUsers.begin());  // the user manager removed alice
    // This changes currentUser and not carol's entry in allUsers. Finding no cameras after the
    // reload shows that the save wrote currentUser, and bob's two cameras show that his record was
    // not overwritten.
    store_.currentUser.cameras.clear();
    ASSERT_TRUE(store_.SerializeUsers(true));
    EXPECT_EQ(store_.currentIndex, 1);
    expectValidatorPasses(dir_ / "users.dat");
    ASSERT_TRUE(logIn("bob", "pw-bob"));
    EXPECT_EQ(store_.allUsers.size(), 2u);
    EXPECT_EQ(store_.currentUser.cameras.size(), 2u);
    ASSERT_TRUE(logIn("carol", "pw-carol"));
    EXPECT_TRUE(store_.currentUser.cameras.empty());
}

TEST_F(UserStoreTest, DialUpFlagsAndPhoneBookEntriesPerRecorder) {
    PlainPasswordForms plain;
    CUser u = sampleUser("dana");
    u.recorders.push_back(u.recorders[0]);
    u.recorders.push_back(u.recorders[0]);
    writeFile(dir_ / "users.dat", *EncodeUsers({u}, plain));
    // The number at the end of a value's name is the recorder's index. Recorder 1 has its flag and
    // entry set; recorder 2 has an entry but no flag, so its entry is ignored and reads as empty.
    // The lists keep one element per recorder.
    WriteRegistryDword("ServerManager\\dana", "dialup1", 1);
    WriteRegistryString("ServerManager\\dana", "PhoneBook1", "Office line");
    WriteRegistryString("ServerManager\\dana", "PhoneBook2", "not dialled");
    ASSERT_TRUE(logIn("dana", "pw-dana"));
    EXPECT_EQ(store_.dialupFlags, (std::vector<uint16_t>{0, 1, 0}));
    EXPECT_EQ(store_.phoneBook, (std::vector<std::string>{"", "Office line", ""}));
}

}  // namespace
}  // namespace fl
