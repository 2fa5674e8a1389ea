#pragma once
// One recorded hour of camera 1 for the download benches: 10 frames a
// second for the whole hour, 3 KB of MP42 each, a key frame every second;
// and that hour read back with CStorage alone, the benches' reference.

#include "platform/bytes/fourcc.h"
#include "platform/clock/clock.h"
#include "shared/storage/storage.h"

#include <string>
#include <vector>

struct BenchHour {
    static constexpr int kFrames = 36000;
    std::string root;
    std::time_t hour = platform::Clock::fromLocal({2024, 5, 0, 6, 10, 0, 0, 0});

    explicit BenchHour(std::string folder) : root(std::move(folder)) {
        CStorage w(1, hour, root, true);
        std::vector<uint8_t> frame(3000, 0x21);
        for (int i = 0; i < kFrames; ++i) {
            const int ms = i * 100;
            const HourStamp st =
                MakeHourStamp(unsigned(ms / 60000), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
            w.AppendVideoFrame(frame.data(), 352, 240, 16, platform::MakeFourCC("MP42"),
                               uint32_t(frame.size()), i % 10 == 0, hour, &st, false);
        }
    }

    // Every frame with its bytes, in order; the number read.
    template <class Each>
    int Read(Each each) const {
        CStorage st;
        st.Init(1, 0, root, false);
        VideoFrameRecord rec{};
        CStorage::Payload payload;
        int frames = 0;
        if (st.SwitchToHour(hour) && st.ReadFirstVideo(rec, &payload)) {
            while (rec.chunk.sequence != storage::kBadSequence) {
                each(rec, payload);
                ++frames;
                rec = st.StepVideo(&payload, rec, 1);
            }
        }
        return frames;
    }
};
