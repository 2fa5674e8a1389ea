// The hour file and side index readers: any bytes as an hour file and its
// side index, walked every way a viewer walks them. Nothing may crash, hang
// or write.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/clock/clock.h"
#include "shared/storage/storage.h"

using namespace storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::PrivatePath("rec/Camera1/20240506/2024050610_01.qmr");
    static const std::string side = fuzz::PrivatePath("rec/Camera1/20240506/2024050610_01.log");
    static const std::time_t hour = fuzz::RecordingHour();
    fuzz::Input in(data, size);
    // The first two bytes: how many of the last bytes are the side index.
    const size_t low = in.Byte();
    // Low byte first: 0x10 then 0x01 give 0x0110, or 272 bytes. The low byte is read in its own
    // statement because the operands of | have no fixed order of evaluation.
    const size_t wanted = (low | size_t(in.Byte()) << 8) % 8192;
    // Without this clamp the subtraction below would wrap on a short input; such an input goes
    // wholly to the side index and leaves the hour file empty.
    const size_t sideBytes = std::min(wanted, in.size());
    fuzz::WriteFile(path, in.data(), in.size() - sideBytes);
    fuzz::WriteFile(side, in.data() + in.size() - sideBytes, sideBytes);

    CStorage r(path);
    if (!r.IsOpen()) return 0;
    CStorage::Payload payload;
    VideoFrameRecord v;
    // Damaged records may lead back to one another, so a step count ends each walk that the data
    // would keep going.
    int steps = 0;
    if (r.ReadFirstVideo(v, &payload))
        while (v.chunk.sequence != kBadSequence && ++steps < 20000) {
            TextRecord t;
            std::string text;
            if (steps % 7 == 0) r.ReadTextOfVideo(v, t, &text);
            if (steps % 5 == 0) r.ReadChunkAt(v);
            // The stride cycles through 2, 3 and 1, as steps is already 1 on the first pass.
            v = r.StepVideo(&payload, v, 1 + steps % 3);
        }
    steps = 0;
    if (r.ReadLastVideo(v, &payload))
        while (v.chunk.sequence != kBadSequence && ++steps < 20000) v = r.StepVideoBack(&payload, v, 1);
    AudioBlockRecord a;
    steps = 0;
    if (r.ReadFirstAudio(a, &payload))
        while (a.chunk.sequence != kBadSequence && ++steps < 20000) a = r.ReadNextAudio(&payload, a);
    r.ReadLastAudio(a, &payload);
    TextRecord t;
    r.ReadLastText(t);
    IndexBlock b;
    steps = 0;
    if (r.ReadFirstIndexBlock(b, kVideoStreamId))
        while (b.chunk.sequence != kBadSequence && ++steps < 20000) b = r.ReadNextIndexBlock(b, kVideoStreamId);
    // The count carries on from the forward walk, hence the higher limit: after 300 blocks
    // forward, up to 39699 steps back remain.
    if (r.ReadLastIndexBlock(b, kAudioStreamId))
        while (b.chunk.sequence != kBadSequence && ++steps < 40000) b = r.ReadPrevIndexBlock(b, kAudioStreamId);
    // The walks above run before the side index is loaded, the seeks and collections below after
    // it.
    r.LoadSideIndex(hour);
    // Offsets from the start of the hour, including its first and last second.
    for (const int second : {0, 1, 600, 1799, 3599}) {
        r.SeekVideoByTime(v, &payload, hour + second, true, nullptr);
        r.SeekVideoByTime(v, nullptr, hour + second, false, nullptr);
        r.SeekAudioByTime(a, &payload, hour + second, true);
        r.FindIndexBlock(b, hour + second);
    }
    std::vector<IndexBlock> blocks;
    r.CollectVideoBlocks(blocks, hour, hour + 3599);
    r.CollectAudioBlocks(blocks, hour, hour + 3599);
    if (r.ReadFirstVideo(v, nullptr)) {
        // The last millisecond of the hour is the bound going forward, and stamp 0 the bound going
        // back.
        const HourStamp far = MakeHourStamp(59, 59, 999);
        for (int i = 0; i < 50 && v.chunk.sequence != kBadSequence; ++i) v = r.NextVideoRecord(v, far);
        for (int i = 0; i < 50 && v.chunk.sequence != kBadSequence; ++i) v = r.PrevVideoRecord(v, 0);
    }
    return 0;
}
