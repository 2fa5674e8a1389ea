// users.dat speed: saving and loading 200 users with 16 recorders and 16
// camera setups each through the user store (encoding, sealing every
// recorder password, atomic replace; reading, opening every seal), against
// one plain write and read of the same bytes. Goal: 3x or less.
#include "bench/common/ratio_reporter.h"
#include "client/core/password_seal.h"
#include "client/core/user_store.h"
#include "client/core/users_file.h"
#include "platform/testing/temp_dir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Made on first use and kept until exit, so users.dat and plain.dat share one folder. store()
// calls this while building its own static, so the folder is complete before the store and is
// destroyed after it.
platform::test::TempDir& folder() {
    static platform::test::TempDir dir("fl-bench");
    return dir;
}

// The users as a loaded store holds them: passwords kept as their hash.
fl::CUserStore& store() {
    // The lambda runs once, in the first call; later calls return the same object, so a change
    // made through one benchmark is seen by the next.
    static fl::CUserStore s = [] {
        fl::CUserStore st((folder() / "users.dat").string());
        // A stored hash as a save keeps it (never checked here).
        const std::string hash = "$argon2id$v=19$m=65536,t=2,p=1$YmVuY2hzYWx0YmVuY2g$"
                                 "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
        // 200 users with 16 recorders each make 3,200 recorder passwords, and as many camera
        // setups, for one save.
        for (int u = 0; u < 200; ++u) {
            fl::CUser user;
            user.name = "user" + std::to_string(u);
            user.passwordHash = hash;
            for (int r = 0; r < 16; ++r) {
                fl::CServerManager m;
                m.name = "Recorder " + std::to_string(r);
                m.address = "10.1." + std::to_string(u % 250) + "." + std::to_string(r + 1);
                m.user = "guard";
                m.password = "recorder-password-" + std::to_string(r);
                m.cameraMask = 0xFFFF;
                // Runs from 0 to 10 and then wraps: recorder 10 gets 10, recorder 11 gets 0 and
                // recorder 15 gets 4.
                m.linkQuality = uint32_t(r % 11);
                user.recorders.push_back(m);
            }
            for (int c = 0; c < 16; ++c) {
                fl::CCameraSetup cs;
                cs.name = "Camera " + std::to_string(c + 1);
                // Setup c names recorder c, so the index stays within the 16 recorders pushed
                // above.
                cs.recorderIndex = uint16_t(c);
                cs.camera = uint16_t(c);
                cs.display = 1;
                user.cameras.push_back(cs);
            }
            st.allUsers.push_back(user);
        }
        // This is user0, the name BM_UsersFileSaveLoad gives the store it loads into.
        st.currentUser = st.allUsers[0];
        return st;
    }();
    return s;
}

void BM_UsersFileSaveLoad(benchmark::State& state) {
    fl::CUserStore& s = store();
    for (auto _ : state) {
        // The flag picks the direction: true writes the file, false reads it.
        if (!s.SerializeUsers(true)) state.SkipWithError("save failed");
        // A new store for each load starts without the users held by the saving one, so the count
        // below can only come from the file.
        fl::CUserStore back(s.userFile());
        back.currentUser.name = "user0";
        // The count is checked as well as the result, so a load that brings back fewer users can't
        // pass as a fast one.
        if (!back.SerializeUsers(false) || back.allUsers.size() != 200) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(back.allUsers.data());
    }
}
BENCHMARK(BM_UsersFileSaveLoad)->Unit(benchmark::kMillisecond);

// The codec alone, in memory (stored fields written as they stand), to show
// where the time of a save and load goes.
struct SavedCodec {
    // The comma operator saves first and then yields the key file's path, so the sealer is built
    // after a save has run. The save's own result is dropped.
    SavedCodec() : sealer((store().SerializeUsers(true), store().keyFile())), forms(sealer) {}
    // Must stay declared ahead of forms: members are built in declaration order, and forms is
    // constructed from sealer.
    fl::PasswordSealer sealer;
    fl::StoredPasswordForms forms;
};

void BM_EncodeInMemory(benchmark::State& state) {
    SavedCodec codec;
    for (auto _ : state) {
        const auto bytes = fl::EncodeUsers(store().allUsers, codec.forms);
        benchmark::DoNotOptimize(bytes->data());
    }
}
BENCHMARK(BM_EncodeInMemory)->Unit(benchmark::kMillisecond);

void BM_DecodeInMemory(benchmark::State& state) {
    SavedCodec codec;
    // Encoded once outside the loop, so only decoding is timed.
    const auto bytes = fl::EncodeUsers(store().allUsers, codec.forms);
    for (auto _ : state) {
        const fl::DecodedUsers back = fl::DecodeUsers(*bytes, codec.forms);
        benchmark::DoNotOptimize(back.users.data());
    }
}
BENCHMARK(BM_DecodeInMemory)->Unit(benchmark::kMillisecond);

void BM_PlainWriteRead(benchmark::State& state) {
    fl::CUserStore& s = store();
    // Saving first gives the plain side the same bytes, and so the same length, as the store's
    // file.
    s.SerializeUsers(true);
    std::FILE* f = std::fopen(s.userFile().c_str(), "rb");
    std::string bytes(size_t(std::filesystem::file_size(s.userFile())), '\0');
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) state.SkipWithError("read failed");
    if (f) std::fclose(f);
    const std::string plain = (folder() / "plain.dat").string();
    std::string in(bytes.size(), '\0');
    for (auto _ : state) {
        // Truncating makes each pass write the file from empty. Nothing is synced, so the read
        // that follows is normally served from the page cache.
        const int w = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The descriptor is tested before it is used, and a short write counts as a failure
        // because the loop makes no second attempt.
        if (w < 0 || ::write(w, bytes.data(), bytes.size()) != ssize_t(bytes.size())) state.SkipWithError("write");
        ::close(w);
        const int r = ::open(plain.c_str(), O_RDONLY);
        if (r < 0 || ::read(r, in.data(), in.size()) != ssize_t(in.size())) state.SkipWithError("read");
        ::close(r);
        benchmark::DoNotOptimize(in.data());
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_PlainWriteRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Time of the first name over time of the second: 6 ms against 2 ms gives 3.00x, just within
    // the goal.
    const double ratio = reporter.Ratio("BM_UsersFileSaveLoad", "BM_PlainWriteRead");
    if (ratio > 0) std::printf("users.dat save+load / plain write+read: %.2fx (goal: 3x or less)\n", ratio);
    const auto& t = reporter.Times();
    // A benchmark filter on the command line can leave some of these out, so each name is looked
    // up before at() is called on it.
    if (t.count("BM_EncodeInMemory") && t.count("BM_DecodeInMemory") && t.count("BM_PlainWriteRead"))
        std::printf("of which encoding and decoding in memory / plain write+read: %.2fx\n",
                    (t.at("BM_EncodeInMemory") + t.at("BM_DecodeInMemory")) / t.at("BM_PlainWriteRead"));
    benchmark::Shutdown();
    return 0;
}
