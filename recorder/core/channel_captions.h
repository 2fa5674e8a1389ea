#pragma once
// What a camera channel writes over its picture and into its recording:
// the camera's name, caption lines (from outside programs, or the frame
// rates while they are measured), their font and colour; and the frame
// counters the rates come from. One lock each, both leaves.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "recorder/core/channel_state.h"
#include "recorder/core/lock_rank.h"
#include "shared/storage/records.h"  // LogFont

class ChannelCaptions {
public:
    // Caption lines an outside program may set: 0 to kMaxLine.
    static constexpr int kMaxLine = 255;

    ChannelCaptions();
    void SetLine(int line, const std::string& text);
    // Moves lines position..last-1 one down over `last`; `position` becomes empty.
    void InsertLine(int position, int last);
    void ReplaceLines(std::vector<std::string> lines);
    void SetFont(const LogFont& font);
    // Without markChanged the recording is not told (the colour comes with the settings).
    void SetColour(uint32_t colour, bool markChanged = true);
    void SetName(const std::string& name);
    std::vector<std::string> Lines();
    LogFont Font();
    uint32_t Colour();
    std::string Name();
    // True once after every change.
    bool TakeChanged() { return changed_.exchange(false); }

    struct Text {
        std::string text;  // the lines joined by line feeds
        LogFont font{};
        uint32_t colour = 0;
    };
    // After a change: the caption as the recording stores it. False when unchanged.
    bool TakeChangedText(Text& out);

private:
    RankedMutex lock_{LockRank::kCaptions};
    LogFont font_{};
    std::string name_;
    std::vector<std::string> lines_;
    uint32_t colour_ = 0xFFFF00;
    std::atomic<bool> changed_{true};
};

class ChannelStatistics : public ChannelIds {
public:
    explicit ChannelStatistics(uint64_t startTick);

    void Count(CounterId id) { counters_[id].count.fetch_add(1, std::memory_order_relaxed); }
    // Totals and rates at tick `now`; with `measure`, the counters as caption
    // lines ("Cap: rate / average", ...), else nothing.
    std::vector<std::string> Update(uint64_t now, bool measure);
    int32_t PackedRate(CounterId id);
    int64_t Total(CounterId id);

    // Frames refused because the shield could not be applied to them.
    void CountShieldDrop() { shieldDrops_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t ShieldDrops() const { return shieldDrops_.load(); }

private:
    struct Counter {
        const char* format;
        std::atomic<int> count{0};
        int64_t total = 0;
        int32_t packedRate = 0;  // (hundredths << 16) | whole frames per second
    };

    RankedMutex lock_{LockRank::kStatistics};
    uint64_t startTick_;
    uint64_t lastTick_;
    Counter counters_[kCounterCount] = {{"Cap:%3d.%02d /%3d.%02d"},
                                        {"Dsp:%3d.%02d /%3d.%02d"},
                                        {"Pck:%3d.%02d /%3d.%02d"},
                                        {"Rec:%3d.%02d /%3d.%02d"}};
    std::atomic<uint64_t> shieldDrops_{0};
};
