/*
 * Follows recorded frames to the folder that the backup settings name, and repairs files cut short
 * below those folders. Each test fills a registry file of its own, hands that Registry to the code
 * under test and looks at the paths or files that CStorage produces. The save root source is set
 * for the whole CStorage class, so it would outlast a test body if the fixture did not clear it.
 */
#include "recorder/core/save_root.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>
#include <string>

#include "platform/registry/registry.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/tests/test_env.h"

namespace {

class SaveRootTest : public TempDirTest {
protected:
    void TearDown() override {
        // The source was given the address of a Registry that lived in the test body and is gone
        // by now, so no later CStorage may ask it.
        CStorage::SetSaveRootSource(nullptr);
        TempDirTest::TearDown();
    }
};

// CurrentSaveNum moves the next frame: at once when this process writes it,
// after the store's change check when another program does; a number without
// a path keeps the writer where it is, and leaves a new writer without a root.
TEST_F(SaveRootTest, CurrentSaveNumMovesTheNextFrame) {
    const std::string first = (dir_ / "first").string(), second = (dir_ / "second").string();
    platform::Registry reg(dir_ / "registry.dat");
    const std::string key = RecorderKeyPath("Backup\\Recycle");
    reg.setString(key, "SavePath0", first);
    reg.setString(key, "SavePath1", second);
    reg.setDword(key, "CurrentSaveNum", 0);
    CStorage::SetSaveRootSource(std::make_shared<RecorderSaveRoot>(&reg));

    const std::time_t hour = LocalHourStart(1715000000);
    const uint32_t mjpg = platform::MakeFourCC("MJPG");
    const char bytes[10] = {};
    const HourStamp b = MakeHourStamp(0, 0, 5), c = MakeHourStamp(0, 3, 0);
    const HourStamp d = MakeHourStamp(0, 4, 0);
    CStorage s(5, 0, "", true);
    ASSERT_TRUE(s.AppendVideoFrame(bytes, 8, 8, 12, mjpg, 10, true, hour, &b, true));
    const std::string firstFile = s.GetFilePath();
    // rfind with position 0 can match only at the start, so this checks the prefix of the path.
    EXPECT_EQ(firstFile.rfind(first + "/Camera5/", 0), 0u) << firstFile;

    reg.setDword(key, "CurrentSaveNum", 1);
    ASSERT_TRUE(s.AppendVideoFrame(bytes, 8, 8, 12, mjpg, 10, true, hour + 1, nullptr, true));
    EXPECT_EQ(s.GetFilePath().rfind(second + "/Camera5/", 0), 0u) << s.GetFilePath();

    const pid_t pid = fork();
    // The child opens the file with a Registry of its own, so to the parent this is another
    // program's change. _exit skips the static destructors, which would remove the temp folder the
    // parent still uses.
    if (pid == 0) _exit(platform::Registry(dir_ / "registry.dat").setDword(key, "CurrentSaveNum", 0) ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(status, 0);
    // usleep counts microseconds; the wait is 10 ms longer than the check interval.
    usleep((platform::Registry::kChangeCheckMs + 10) * 1000);
    ASSERT_TRUE(s.AppendVideoFrame(bytes, 8, 8, 12, mjpg, 10, true, hour + 2, &c, true));
    EXPECT_EQ(s.GetFilePath(), firstFile);  // after the frame already in that file

    // Only SavePath0 and SavePath1 exist in this registry.
    reg.setDword(key, "CurrentSaveNum", 7);
    ASSERT_TRUE(s.AppendVideoFrame(bytes, 8, 8, 12, mjpg, 10, true, hour + 3, &d, true));
    EXPECT_EQ(s.GetFilePath(), firstFile);
    s.Shutdown();

    CStorage fresh(6, 0, "", true);
    EXPECT_EQ(fresh.ChannelFolder(), "");
    EXPECT_FALSE(fresh.AppendVideoFrame(bytes, 8, 8, 12, mjpg, 10, true, hour, nullptr, true));
}

}  // namespace

// Today's cut-off files below every save path are repaired once; other
// days' files and whole files are left as they are.
TEST_F(SaveRootTest, RepairSavePathsMendsTodaysCutFiles) {
    platform::Registry reg(dir_ / "registry.dat");
    const std::string key = RecorderKeyPath("Backup\\Recycle");
    std::vector<std::string> roots = {(dir_ / "a").string(), (dir_ / "b").string()};
    reg.setDword(key, "SavePathNum", 2);
    reg.setString(key, "SavePath0", roots[0]);
    reg.setString(key, "SavePath1", roots[1]);
    const std::time_t now = LocalHourStart(1715000000) + 1800;
    const uint32_t mjpg = platform::MakeFourCC("MJPG");
    const char bytes[100] = {};
    std::vector<std::string> files;
    // Today's two files come first, then those of the day before; the checks on files[0] to
    // files[2] rely on this order.
    for (const std::time_t t : {now, now - 86400}) {
        for (const auto& root : roots) {
            CStorage s(3, t, root, true);
            for (int i = 0; i < 5; ++i) {
                const HourStamp st = MakeHourStamp(0, unsigned(i), 0);
                ASSERT_TRUE(s.AppendVideoFrame(bytes, 8, 8, 12, mjpg, 100, true, t, &st, false));
            }
            files.push_back(s.GetFilePath());
        }
    }
    // All four files are cut alike, so only the day can decide which ones are repaired.
    for (const auto& f : files) std::filesystem::resize_file(f, std::filesystem::file_size(f) - 7);
    EXPECT_EQ(RepairSavePaths(now, &reg), 2);
    EXPECT_EQ(RepairSavePaths(now, &reg), 0);
    // Opening a repaired file finds nothing left to recover, while files[2] is still cut and has
    // to be recovered on opening.
    EXPECT_FALSE(CStorage(files[0]).IsRecovered());
    EXPECT_FALSE(CStorage(files[1]).IsRecovered());
    EXPECT_TRUE(CStorage(files[2]).IsRecovered());  // other days are not looked at
}
