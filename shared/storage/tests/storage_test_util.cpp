/*
 * Supplies the storage tests with frame contents and stamps computed from a frame index, raw file
 * access, and a chunk walk that does not go through CStorage. A test appends with AppendFrames,
 * finds the file through HourPath and reads it back. Since bytes and stamp both follow from the
 * index, they can be checked without keeping what was written.
 */
#include "shared/storage/tests/storage_test_util.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "shared/storage/storage_internal.h"

namespace fs = std::filesystem;

namespace storage_test {

std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    return platform::Clock::fromLocal(y, mo, d, h, mi, s);
}

// Counts up from index * 31, modulo 256: frame 9 begins 23, 24, 25. Frames 256 apart of one size
// carry the same bytes.
std::vector<uint8_t> FrameBytes(int index, size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = uint8_t(index * 31 + int(i));
    return v;
}

// A file that cannot be opened gives an empty vector, which BrokenChunk reports as too short.
std::vector<uint8_t> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string BrokenChunk(const std::string& path) {
    const std::vector<uint8_t> b = Slurp(path);
    if (b.size() < storage::kHeaderBytes) return "shorter than its header";
    uint64_t at = storage::kHeaderBytes;
    while (at < b.size()) {
        RecordingChunkHeader h;
        if (at + sizeof h > b.size()) return "cut-off header at " + std::to_string(at);
        // Chunks follow odd-sized payloads without padding, so a header can lie at an unaligned
        // offset and is copied out.
        std::memcpy(&h, b.data() + at, sizeof h);
        uint64_t len;
        if (ChunkValid(h, platform::MakeFourCC("VIDO")))
            len = 68 + uint64_t(h.length);
        else if (ChunkValid(h, platform::MakeFourCC("AUDO")))
            len = 48 + uint64_t(h.length);
        else if (ChunkValid(h, platform::MakeFourCC("TEXT")))
            len = 108 + uint64_t(h.length);
        else if (ChunkValid(h, platform::MakeFourCC("INDX")))
            len = sizeof(IndexBlock);
        else
            return "no chunk at " + std::to_string(at);
        if (h.ownOffset != at) return "chunk at " + std::to_string(at) + " names another place";
        if (at + len > b.size()) return "chunk at " + std::to_string(at) + " cut off";
        at += len;
    }
    return {};
}

// Frame 615 is 61500 ms: minute 1, second 1, millisecond 500. Minutes do not wrap, so indices from
// 36000 on leave the hour.
HourStamp StampOf(int i) {
    const int ms = i * 100;
    return MakeHourStamp(unsigned(ms / 60000), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
}

void StorageTest::SetUp() { root = (dir / "rec").string(); }

void StorageTest::TearDown() {
    CStorage::SetSaveRootSource(nullptr);  // a test that set one may have stopped early
}

// A failed ASSERT_TRUE leaves this helper, not the calling test.
void StorageTest::AppendFrames(CStorage& s, std::time_t hour, int first, int count, size_t size) {
    for (int i = first; i < first + count; ++i) {
        const HourStamp stamp = StampOf(i);
        const auto bytes = FrameBytes(i, size);
        ASSERT_TRUE(s.AppendVideoFrame(bytes.data(), 320, 240, 12, platform::MakeFourCC("MP42"),
                                       uint32_t(bytes.size()), i % 10 == 0 || i == first, hour, &stamp,
                                       false))
            << "frame " << i;
    }
}

std::string StorageTest::HourPath(int channel, std::time_t hour) const {
    const std::string folder = channel ? "/Camera" + std::to_string(channel) + "/" : "/Audio/";
    return root + folder + storage::DayFolderName(hour) + "/" + storage::HourFileName(hour, channel, "qmr");
}

}  // namespace storage_test
