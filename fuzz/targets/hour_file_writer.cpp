// A writer reopening a damaged hour file: it repairs what it can and
// appends, or refuses the file; what it appended reads back as the file's
// last frame and the file is whole for the next reader.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/bytes/fourcc.h"
#include "platform/clock/clock.h"
#include "shared/storage/storage.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "hour file writer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = fuzz::PrivatePath("rec");
    static const std::string path = root + "/Camera1/20240506/2024050610_01.qmr";
    static const std::time_t hour = fuzz::RecordingHour();
    std::remove((root + "/Camera1/20240506/2024050610_01.log").c_str());
    fuzz::WriteFile(path, data, size);

    // The largest stamp a file may hold: never refused as older.
    const HourStamp last = MakeHourStamp(63, 63, 1023);
    const uint8_t frame[37] = {1, 2, 3, 4, 5};
    bool appended = false;
    {
        CStorage w(1, hour, root, true);
        if (!w.IsOpen()) return 0;
        try {
            LogFont font{};
            w.AppendText("fuzz", font, 0, 0, 0, hour, &last, false);
            w.AppendAudioBlock(frame, 1, sizeof frame, hour, &last, &last, false);
            appended = w.AppendVideoFrame(frame, 8, 8, 12, platform::MakeFourCC("MJPG"), sizeof frame, true, hour,
                                          &last, false);
        } catch (const CStorageFileException&) {
            appended = false;
        }
    }
    if (!appended) return 0;
    CStorage r(path);
    if (!r.IsOpen()) Fail("the file the writer appended to does not open");
    if (r.IsRecovered()) Fail("the file the writer appended to needs a repair");
    VideoFrameRecord v;
    CStorage::Payload payload;
    if (!r.ReadLastVideo(v, &payload)) Fail("the appended frame does not read back");
    if (v.stamp != last || payload.size() != sizeof frame || std::memcmp(payload.data(), frame, sizeof frame) != 0)
        Fail("the last frame is not the one appended");
    return 0;
}
