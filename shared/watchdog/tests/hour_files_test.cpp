// The files the watchdog may take: names, the walk over a save path (with
// decoys it must never list), the recycling order, removal and moves, and
// the files some process writes.
#include "shared/watchdog/hour_files.h"
#include "shared/watchdog/open_writers.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace watchdog_core;

namespace {

// Camera 0 can be no valid result, so it marks the names that must be refused, and their hourKey
// is not compared.
struct NameCase {
    const char* name;
    std::string file;
    int camera;  // 0: refused
    int64_t hourKey = 0;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class HourFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(HourFileNames, ParseOrRefuse) {
    const NameCase& c = GetParam();
    int camera = 0;
    int64_t key = 0;
    const bool ok = ParseHourFileName(c.file, &camera, &key);
    // ASSERT and not EXPECT, because the values checked below mean nothing when the verdict itself
    // is wrong.
    ASSERT_EQ(ok, c.camera != 0);
    if (!ok) return;
    EXPECT_EQ(camera, c.camera);
    EXPECT_EQ(key, c.hourKey);
}

// The good names touch the limits: cameras 1 and 16, hours 0 and 23, and 29 February in 2024. Most
// refused names break a single rule, such as hour 24, camera 17 or 29 February in 2026. "short"
// and "long" miss the length of 17 by one, and "signs" shows that "+5" does not pass as a number.
INSTANTIATE_TEST_SUITE_P(
    Table, HourFileNames,
    ::testing::Values(NameCase{"good", "2026121713_05.qmr", 5, 2026121713},
                      NameCase{"firstCamera", "2026010100_01.qmr", 1, 2026010100},
                      NameCase{"lastCameraLastHour", "2026123123_16.qmr", 16, 2026123123},
                      NameCase{"leapDay", "2024022910_03.qmr", 3, 2024022910},
                      NameCase{"noLeapDay", "2026022910_03.qmr", 0},
                      NameCase{"sideIndex", "2026121713_05.log", 0},
                      NameCase{"audio", "2026121713_00.qmr", 0},
                      NameCase{"camera17", "2026121713_17.qmr", 0},
                      NameCase{"hour24", "2026121724_05.qmr", 0},
                      NameCase{"month13", "2026131713_05.qmr", 0},
                      NameCase{"day32", "2026123213_05.qmr", 0},
                      NameCase{"short", "202612171_05.qmr", 0},
                      NameCase{"long", "20261217130_05.qmr", 0},
                      NameCase{"upperCase", "2026121713_05.QMR", 0},
                      NameCase{"noUnderscore", "2026121713-05.qmr", 0},
                      NameCase{"signs", "2026121713_+5.qmr", 0},
                      NameCase{"temp", "~temp.qmr", 0},
                      NameCase{"empty", "", 0},
                      NameCase{"pathInName", "../../etc/passwd", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Creates the parent folders too, so a test can name a deep path directly. The size matters where
// bytes are compared.
void WriteFile(const fs::path& p, size_t bytes = 100) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(bytes, 'x');
}

// Sorted, because a directory is read in no particular order and the comparison must not depend on
// it.
std::vector<std::string> Names(const std::vector<HourFile>& files) {
    std::vector<std::string> out;
    for (const HourFile& f : files) out.push_back(fs::path(f.path).filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Two real hour files and one side index stand among entries that each break a rule of the walk.
// The result must be exactly those two, so a rule that is lost shows up as an extra name.
TEST(HourFileWalk, ListsOnlyHourFilesInTheirOwnCameraAndDayFolders) {
    platform::test::TempDir dir("kx-wd-walk");
    const fs::path root = dir / "save";
    WriteFile(root / "Camera1/20261217/2026121710_01.qmr");
    WriteFile(root / "Camera1/20261217/2026121710_01.log");
    WriteFile(root / "Camera12/20261216/2026121623_12.qmr");
    // Decoys: none of these may ever be listed.
    WriteFile(root / "Camera1/20261217/2026121711_02.qmr");   // another camera's name
    // The name is valid and the camera fits; only the day in the name, 17, disagrees with the
    // folder for day 16.
    WriteFile(root / "Camera1/20261216/2026121711_01.qmr");   // another day's folder
    WriteFile(root / "Camera1/20261217/notes.txt");
    // The extra ending makes the name longer than 17 characters, so a half-written copy is not
    // taken for an hour file.
    WriteFile(root / "Camera1/20261217/2026121712_01.qmr.tmp1.2");
    WriteFile(root / "Camera01/20261217/2026121710_01.qmr");  // folder with a leading zero
    WriteFile(root / "Camera17/20261217/2026121710_17.qmr");
    WriteFile(root / "Audio/20261217/2026121710_00.qmr");
    WriteFile(root / "Camera2/2026121/2026121710_02.qmr");    // short day folder
    // The walk reads the day folder and goes no deeper.
    WriteFile(root / "Camera2/20261217/sub/2026121710_02.qmr");
    WriteFile(root / "2026121710_01.qmr");
    // Links are never followed: a camera folder and an hour file that point
    // outside the save path.
    WriteFile(dir / "elsewhere/20261217/2026121710_03.qmr");
    // The name Camera3 is valid and so is what lies behind the link, so only the check for a real
    // folder can refuse it.
    fs::create_directory_symlink(dir / "elsewhere", root / "Camera3");
    WriteFile(dir / "precious.qmr");
    // Here the folders are real and just the file is a link, which tests the check on the file
    // itself.
    fs::create_directories(root / "Camera4/20261217");
    fs::create_symlink(dir / "precious.qmr", root / "Camera4/20261217/2026121710_04.qmr");

    const auto files = ListHourFiles(root.string(), 7);
    EXPECT_EQ(Names(files), (std::vector<std::string>{"2026121623_12.qmr", "2026121710_01.qmr"}));
    for (const HourFile& f : files) {
        // The save path number is passed through from the call and is not read from the path.
        EXPECT_EQ(f.saveNumber, 7);
        if (f.camera == 1) {
            EXPECT_EQ(f.bytes, 200u) << "with its side index";
        }
    }
    // A missing or empty root gives an empty list and no exception.
    EXPECT_TRUE(ListHourFiles((dir / "missing").string(), 0).empty());
    EXPECT_TRUE(ListHourFiles("", 0).empty());
    // The save path itself may be a link (to a mount): it is the root.
    fs::create_directory_symlink(root, dir / "linked");
    EXPECT_EQ(Names(ListHourFiles((dir / "linked").string(), 0)), Names(files));
}

// The paths are single letters that serve as labels, so the sorted order can be read as a word.
TEST(HourFileOrder, OldestFirstThenSavePathThenCamera) {
    std::vector<HourFile> files = {
        {"c", 1, 2, 2026121710}, {"a", 0, 16, 2026121710}, {"e", 0, 1, 2026121711},
        {"b", 1, 1, 2026121710}, {"f", 0, 1, 2026121609}, {"d", 0, 3, 2026121710},
    };
    SortForRecycling(files);
    std::string order;
    for (const HourFile& f : files) order += f.path;
    // Hour 09 puts f first. In hour 10, save path 0 comes before 1, which gives d (camera 3), a
    // (camera 16), b (camera 1) and c (camera 2). Hour 11 puts e last.
    EXPECT_EQ(order, "fdabce");
}

TEST(HourFileRemoval, TakesTheSideIndexAndPrunesEmptyFolders) {
    platform::test::TempDir dir("kx-wd-remove");
    const fs::path root = dir / "save";
    WriteFile(root / "Camera1/20261216/2026121610_01.qmr");
    WriteFile(root / "Camera1/20261216/2026121610_01.log");
    WriteFile(root / "Camera1/20261217/2026121710_01.qmr");
    WriteFile(root / "Camera2/20261216/2026121610_02.qmr");
    auto files = ListHourFiles(root.string(), 0);
    // Sorting fixes the indexes used below: 0 is hour 10 on day 16 of camera 1, 1 the same hour of
    // camera 2, and 2 is day 17 of camera 1.
    SortForRecycling(files);
    ASSERT_EQ(files.size(), 3u);
    std::string error;
    ASSERT_TRUE(RemoveHourFile(files[0], &error)) << error;  // Camera1's day 16
    EXPECT_FALSE(fs::exists(root / "Camera1/20261216")) << "empty day folder removed";
    // Camera1 still holds day 17, so pruning must stop below it.
    EXPECT_TRUE(fs::exists(root / "Camera1/20261217/2026121710_01.qmr"));
    ASSERT_TRUE(RemoveHourFile(files[1], &error)) << error;  // Camera2's only file
    EXPECT_FALSE(fs::exists(root / "Camera2")) << "empty camera folder removed";
    EXPECT_TRUE(fs::exists(root)) << "the save path stays";
    // The missing side index is accepted, but the missing hour file is not, so the second removal
    // fails with an error text.
    EXPECT_FALSE(RemoveHourFile(files[1], &error)) << "already gone";
    EXPECT_FALSE(error.empty());
}

TEST(HourFileMove, CopiesWholeUnderTheSameLayoutAndNeverReplaces) {
    platform::test::TempDir dir("kx-wd-move");
    const fs::path root = dir / "save", dest = dir / "archive";
    WriteFile(root / "Camera5/20261216/2026121610_05.qmr", 70000);
    WriteFile(root / "Camera5/20261216/2026121610_05.log", 36);
    WriteFile(root / "Camera5/20261216/2026121611_05.qmr", 10);
    // The target has 3 bytes and the source 10, so the size afterwards tells which of them
    // survived.
    WriteFile(dest / "Camera5/20261216/2026121611_05.qmr", 3);  // already there
    auto files = ListHourFiles(root.string(), 0);
    SortForRecycling(files);
    ASSERT_EQ(files.size(), 2u);
    std::string error;
    ASSERT_TRUE(MoveHourFile(files[0], dest.string(), &error)) << error;
    EXPECT_EQ(fs::file_size(dest / "Camera5/20261216/2026121610_05.qmr"), 70000u);
    EXPECT_EQ(fs::file_size(dest / "Camera5/20261216/2026121610_05.log"), 36u);
    EXPECT_FALSE(fs::exists(root / "Camera5/20261216/2026121610_05.qmr"));
    EXPECT_FALSE(fs::exists(root / "Camera5/20261216/2026121610_05.log"));

    // The name is taken in the archive, so the move must fail and leave both files as they were.
    EXPECT_FALSE(MoveHourFile(files[1], dest.string(), &error));
    EXPECT_EQ(fs::file_size(dest / "Camera5/20261216/2026121611_05.qmr"), 3u) << "never replaced";
    EXPECT_TRUE(fs::exists(root / "Camera5/20261216/2026121611_05.qmr")) << "the source stays";
    // Neither the finished move nor the refused one may leave a temporary file in the archive.
    for (const auto& e : fs::recursive_directory_iterator(dest))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(OpenWriters, FindsFilesOpenForWritingOnly) {
    platform::test::TempDir dir("kx-wd-writers");
    WriteFile(dir / "w");
    WriteFile(dir / "r");
    WriteFile(dir / "closed");
    // O_RDWR has to count as writing just as O_WRONLY does.
    const int w = ::open((dir / "w").c_str(), O_RDWR);
    const int r = ::open((dir / "r").c_str(), O_RDONLY);
    ASSERT_GE(w, 0);
    ASSERT_GE(r, 0);
    // The descriptors belong to the test process, whose own /proc entry it can read. They must
    // stay open until this call has returned.
    const auto open = FilesOpenForWriting();
    auto id = [](const fs::path& p) {
        struct stat st;
        ::stat(p.c_str(), &st);
        // Built from the same two stat fields that FilesOpenForWriting() stores, so the lookup
        // compares like with like.
        return FileId{st.st_dev, st.st_ino};
    };
    EXPECT_TRUE(open.count(id(dir / "w")));
    EXPECT_FALSE(open.count(id(dir / "r")));
    EXPECT_FALSE(open.count(id(dir / "closed")));
    ::close(w);
    ::close(r);
    // A second call reads /proc afresh, so the closed file is no longer reported.
    EXPECT_FALSE(FilesOpenForWriting().count(id(dir / "w")));
}

}  // namespace
