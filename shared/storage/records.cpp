/*
 * Packs local times into the bit fields of the recording records and turns them back into times. A
 * frame's time comes from two stamps: the chunk's date stamp gives the hour, the frame's own stamp
 * the minute and second.
 */
#include "shared/storage/records.h"

namespace {

bool localTm(std::time_t t, std::tm& tm) { return localtime_r(&t, &tm) != nullptr; }

}  // namespace

HourStamp CurrentHourStamp() {
    const platform::SystemTime st = platform::clock().localNow();
    return HourStampFromSystemTime(&st);
}

HourStamp HourStampFromTime(std::time_t t) {
    std::tm tm{};
    if (t == 0 || !localTm(t, tm)) return 0;
    // A leap second of 60 would fit the six bits, so it is lowered to 59 to keep seconds in range.
    return MakeHourStamp(unsigned(tm.tm_min), unsigned(tm.tm_sec > 59 ? 59 : tm.tm_sec), 0);
}

HourStamp HourStampFromSystemTime(const platform::SystemTime* st) {
    if (!st) return 0;
    return MakeHourStamp(st->minute, st->second > 59 ? 59 : st->second, st->milliseconds);
}

ChunkDateStamp MakeChunkDateStamp(std::time_t hour, int channel) {
    std::tm tm{};
    if (!localTm(hour, tm)) return 0;
    const unsigned year = unsigned(tm.tm_year + 1900 - 2000) & 0x7F;
    // Channel 5 at 07:00 on 15 March 2024 gives 24 + 384 + 30720 + 458752 + 10485760 = 10975640.
    return year | unsigned(tm.tm_mon + 1) << 7 | unsigned(tm.tm_mday) << 11 | unsigned(tm.tm_hour) << 16 |
           (unsigned(channel) & 0x1F) << 21;
}

std::time_t ChunkDateStampTime(ChunkDateStamp d) {
    const unsigned month = (d >> 7) & 0xF, day = (d >> 11) & 0x1F, hour = (d >> 16) & 0x1F;
    if (month < 1 || month > 12 || day < 1 || hour > 23) return -1;
    platform::SystemTime st;
    st.year = uint16_t(2000 + (d & 0x7F));
    st.month = uint16_t(month);
    st.day = uint16_t(day);
    st.hour = uint16_t(hour);
    return platform::Clock::fromLocal(st);
}

namespace {

std::time_t FrameTime(std::time_t hour, const VideoFrameRecord& r) {
    // Passed on unchanged, as adding minutes to -1 would make it look like a real time.
    if (hour == -1) return -1;
    return hour + std::time_t(StampMinute(r.stamp)) * 60 + std::time_t(StampSecond(r.stamp));
}

}  // namespace

std::time_t ChunkTime(const VideoFrameRecord& r) { return FrameTime(ChunkDateStampTime(r.chunk.dateStamp), r); }

std::time_t ChunkHourCache::TimeOf(const VideoFrameRecord& r) { return FrameTime(HourOf(r.chunk.dateStamp), r); }

std::time_t LocalHourStart(std::time_t t) {
    std::tm tm{};
    if (!localTm(t, tm)) return t;
    // Subtracting from t, rather than rebuilding it from local fields, stays in the right hour
    // when clocks go back and an hour repeats.
    return t - std::time_t(tm.tm_min) * 60 - std::time_t(tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

bool ChunkValid(const RecordingChunkHeader& h, uint32_t want) {
    return h.sequence != storage::kBadSequence && platform::SameFourCCIgnoringCase(h.tag, want);
}
