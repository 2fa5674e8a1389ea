/*
 * Turns event records into 12 fixed bytes and back, names the day files and reads one in.
 * ReadEventLogDay loads the whole file, cuts it into 12-byte slots and passes each to
 * DecodeEventRecord. A refused slot is only counted and the next starts 12 bytes on, so one bad
 * code does not shift the records after it.
 */
#include "shared/eventlog/event_record.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

std::array<uint8_t, kEventRecordSize> EncodeEventRecord(const EventLogRecord& r) {
    std::array<uint8_t, kEventRecordSize> b{};
    put32(b.data(), r.time);
    put32(b.data() + 4, r.code);
    put32(b.data() + 8, r.value);
    return b;
}

std::optional<EventLogRecord> DecodeEventRecord(const uint8_t* bytes, size_t size) {
    if (!bytes || size < kEventRecordSize) return std::nullopt;
    EventLogRecord r{get32(bytes), get32(bytes + 4), get32(bytes + 8)};
    if (r.code < 1 || r.code > uint32_t(kEventCodeCount)) return std::nullopt;
    return r;
}

std::string EventLogFileName(int year, int month, int day) {
    char name[32];
    // The double remainder keeps a negative year within 0-99: -1 gives -1, then 99.
    std::snprintf(name, sizeof name, "%02d%02d%02d.log", ((year % 100) + 100) % 100, month % 100, day % 100);
    return name;
}

EventLogDay ReadEventLogDay(const std::filesystem::path& file) {
    EventLogDay day;
    std::ifstream in(file, std::ios::binary);
    if (!in) return day;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return day;
    day.ok = true;
    // Integer division drops the remainder: 40 bytes give 36 whole and a tail of 4.
    const size_t whole = bytes.size() / kEventRecordSize * kEventRecordSize;
    day.tailBytes = bytes.size() - whole;
    for (size_t at = 0; at < whole; at += kEventRecordSize) {
        if (auto r = DecodeEventRecord(bytes.data() + at, kEventRecordSize))
            day.records.push_back(*r);
        else
            ++day.skipped;
    }
    return day;
}
