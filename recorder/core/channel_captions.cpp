/*
 * Keeps a channel's caption text and turns its frame counts into rates. Caption setters change the
 * data under a lock and most raise changed_, which TakeChangedText clears when it hands over a
 * joined copy. Frame counting adds to atomics without the lock; a periodic Update drains them into
 * totals, rates and, on request, caption lines.
 */
#include "recorder/core/channel_captions.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
// The caption font until an outside program sets one.
constexpr int32_t kDefaultFontHeight = 16;
constexpr int32_t kDefaultFontWeight = 700;  // bold
constexpr uint8_t kDefaultCharSet = 1;
constexpr size_t kReservedLines = 8;
}  // namespace

ChannelCaptions::ChannelCaptions() {
    lines_.reserve(kReservedLines);
    font_.height = kDefaultFontHeight;
    font_.weight = kDefaultFontWeight;
    font_.charSet = kDefaultCharSet;
    // font_ starts zeroed and the last byte is not written, so the name stays terminated.
    std::strncpy(font_.faceName, "System", sizeof font_.faceName - 1);
}

void ChannelCaptions::SetLine(int line, const std::string& text) {
    if (line < 0 || line > kMaxLine) return;
    std::lock_guard g(lock_);
    if (size_t(line) >= lines_.size()) lines_.resize(size_t(line) + 1);
    lines_[size_t(line)] = text;
    changed_.store(true);
}

void ChannelCaptions::InsertLine(int position, int last) {
    std::lock_guard g(lock_);
    if (position < 0 || last < position || size_t(last) >= lines_.size()) return;
    // Copies from the end so that no line is overwritten before it has moved. With A B C D,
    // position 1 and last 3, the result is A, empty, B, C; D is lost and the list keeps its
    // length.
    for (int i = last; i > position; --i) lines_[size_t(i)] = lines_[size_t(i - 1)];
    lines_[size_t(position)].clear();
    changed_.store(true);
}

void ChannelCaptions::ReplaceLines(std::vector<std::string> lines) {
    std::lock_guard g(lock_);
    lines_ = std::move(lines);
    changed_.store(true);
}

void ChannelCaptions::SetFont(const LogFont& font) {
    std::lock_guard g(lock_);
    font_ = font;
    // The caller's face name may fill the whole array without a terminator.
    font_.faceName[sizeof font_.faceName - 1] = 0;
    changed_.store(true);
}

void ChannelCaptions::SetColour(uint32_t colour, bool markChanged) {
    {
        std::lock_guard g(lock_);
        colour_ = colour;
    }
    if (markChanged) changed_.store(true);
}

void ChannelCaptions::SetName(const std::string& name) {
    std::lock_guard g(lock_);
    name_ = name;
}

std::vector<std::string> ChannelCaptions::Lines() {
    std::lock_guard g(lock_);
    return lines_;
}

LogFont ChannelCaptions::Font() {
    std::lock_guard g(lock_);
    return font_;
}

uint32_t ChannelCaptions::Colour() {
    std::lock_guard g(lock_);
    return colour_;
}

std::string ChannelCaptions::Name() {
    std::lock_guard g(lock_);
    return name_;
}

bool ChannelCaptions::TakeChangedText(Text& out) {
    // The flag is cleared before the copy. A change landing in between is copied and raises the
    // flag again, so text may be delivered twice but no change is lost.
    if (!TakeChanged()) return false;
    std::lock_guard g(lock_);
    out.text.clear();
    for (const std::string& line : lines_) out.text += line + "\n";
    if (!out.text.empty()) out.text.pop_back();
    out.font = font_;
    out.colour = colour_;
    return true;
}

// ---- statistics ----

ChannelStatistics::ChannelStatistics(uint64_t startTick) : startTick_(startTick), lastTick_(startTick) {}

std::vector<std::string> ChannelStatistics::Update(uint64_t now, bool measure) {
    std::vector<std::string> lines;
    std::lock_guard g(lock_);
    for (Counter& c : counters_) {
        // Reads and clears in one step, so a frame counted meanwhile goes into the next interval.
        const int count = c.count.exchange(0);
        c.total += count;
        int64_t rate = -1, average = -1;
        if (now != lastTick_) {
            // Rates are in hundredths of a frame per second: 50 frames in 2000 ms give 50 * 100 /
            // 2.0 = 2500, or 25.00.
            rate = int64_t(count * 100 / (double(now - lastTick_) * 0.001));
            average =
                now != startTick_ ? int64_t(double(c.total) * 100 / (double(now - startTick_) * 0.001)) : -1;
        }
        // A rate of 2997 packs as 97 in the upper half and 29 in the lower.
        c.packedRate = int32_t(((rate % 100) << 16) | ((rate / 100) & 0xFFFF));
        if (measure) {
            char buf[64];
            std::snprintf(buf, sizeof buf, c.format, int(rate / 100), int(rate % 100), int(average / 100),
                          int(average % 100));
            lines.push_back(buf);
        }
    }
    lastTick_ = now;
    return lines;
}

int32_t ChannelStatistics::PackedRate(CounterId id) {
    std::lock_guard g(lock_);
    return counters_[id].packedRate;
}

int64_t ChannelStatistics::Total(CounterId id) {
    std::lock_guard g(lock_);
    // Adds frames not yet drained; the lock keeps Update from moving them between the two reads.
    return counters_[id].total + counters_[id].count.load();
}
