// CStorage readers: stream walking, stepping, finding by time, collecting
// index blocks over a span. Readers never write to the disk.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "shared/storage/storage.h"
#include "shared/storage/storage_internal.h"

using namespace storage;

namespace {

// Outcomes of findBlock. kInGap also stands for a block that holds the stamp but could not be
// read, so it does not promise a usable block.
enum BlockSearch { kNoBlock = -1, kInGap = 0, kFound = 1, kAfterAll = 2 };

// Takes the record by value, so the caller's own copy stays as it was. The result keeps its other
// fields and is refused by the sequence tests that end a walk.
template <class R>
R marked(R r) {
    r.chunk.sequence = kBadSequence;
    return r;
}

// First entry (of 0..count-2) at or after the stamp, else the last.
uint32_t entryAtOrAfter(const IndexBlock& b, HourStamp wanted) {
    // Needs count to be at least 1, since count - 1 would wrap at 0. With stamps at 0, 5 and 9
    // seconds, a wanted 6 fails at entries 0 and 1 and gives 2; a wanted 30 also gives 2, although
    // that entry lies before it.
    for (uint32_t i = 0; i + 1 < b.count; ++i)
        if (CompareHourStamps(b.stamps[i], wanted) >= 0) return i;
    return b.count - 1;
}

// Blocks can come from callers as well as from the disk. The range check on count is what allows
// offsets[count - 1] and stamps[count - 1] to be used afterwards.
bool validBlock(const IndexBlock& b) {
    return ChunkValid(b.chunk, MakeFourCC("INDX")) && b.count >= 1 && b.count <= kIndexEntries;
}

}  // namespace

// A record's offsets mean something only within its own hour file. The open file is kept when the
// date stamps agree; otherwise the stamp is turned back into a time, where -1 means it could not
// be converted, and that hour is opened for reading.
bool CStorage::switchToRecordHour(const RecordingChunkHeader& h) {
    if (m_file.IsOpen() && h.dateStamp == m_header.chunk.dateStamp) return true;
    const std::time_t t = ChunkDateStampTime(h.dateStamp);
    return t != -1 && switchHour(t, Intent::Read);
}

// ---- stream walking -------------------------------------------------------------------

// First or last record of the video stream, with its index block made current.
bool CStorage::readVideoEnd(VideoFrameRecord& out, Payload* payload, bool first) {
    out = {};
    // Held by reference, so the counts and offsets tested below are those in place after
    // refreshHeader has run.
    const StreamRecord& st = m_streams[0];
    if (!refreshHeader() || st.chunkCount == 0 || st.firstChunk < 0) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    // Read into a local first: the current block, slot and last record change together, and only
    // once both the index block and the frame are in hand.
    IndexBlock b;
    if (!readIndexBlock(first ? uint32_t(st.firstIndex) : st.lastIndex, b) ||
        !readVideoAt(first ? uint32_t(st.firstChunk) : st.lastChunk, out, payload))
        return false;
    m_videoBlock = b;
    m_lastVideo = out;
    // The slot comes from the record itself. StepVideo and StepVideoBack count from it within the
    // block set here.
    m_slot = int(out.slot);
    return true;
}

bool CStorage::ReadFirstVideo(VideoFrameRecord& out, Payload* payload) {
    return readVideoEnd(out, payload, true);
}

bool CStorage::ReadLastVideo(VideoFrameRecord& out, Payload* payload) {
    return readVideoEnd(out, payload, false);
}

// Unlike the video version, this loads no index block, because ReadNextAudio follows the links in
// the records and needs no slot.
bool CStorage::readAudioEnd(AudioBlockRecord& out, Payload* payload, bool first) {
    out = {};
    const StreamRecord& st = m_streams[1];
    if (!refreshHeader() || st.chunkCount == 0 || st.firstChunk < 0) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    if (!readAudioAt(first ? uint32_t(st.firstChunk) : st.lastChunk, out, payload)) return false;
    m_lastAudio = out;
    return true;
}

bool CStorage::ReadFirstAudio(AudioBlockRecord& out, Payload* payload) {
    return readAudioEnd(out, payload, true);
}

bool CStorage::ReadLastAudio(AudioBlockRecord& out, Payload* payload) {
    return readAudioEnd(out, payload, false);
}

// Fetches the fixed record alone. The caption bytes lie behind it in the file and are read the way
// ReadTextOfVideo does it.
bool CStorage::ReadLastText(TextRecord& out) {
    out = {};
    const StreamRecord& st = m_streams[2];
    if (!refreshHeader() || st.chunkCount == 0) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    if (!readChunk(st.lastChunk, &out, sizeof out, MakeFourCC("TEXT"))) return false;
    patchLinks(out.chunk);
    m_lastText = out;
    return true;
}

// Serves the video and audio streams; the text stream is refused. A firstIndex of -1 means the
// stream has no index block yet. On success the block also becomes the stream's current one, from
// which later steps go on.
bool CStorage::readIndexEnd(IndexBlock& out, uint32_t streamId, bool first) {
    out = {};
    const StreamRecord& st = m_streams[StreamIndex(streamId)];
    if (streamId == kTextStreamId || !refreshHeader() || st.firstIndex == -1) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    if (!readIndexBlock(first ? uint32_t(st.firstIndex) : st.lastIndex, out)) return false;
    currentBlock(streamId) = out;
    return true;
}

bool CStorage::ReadFirstIndexBlock(IndexBlock& out, uint32_t streamId) {
    return readIndexEnd(out, streamId, true);
}

bool CStorage::ReadLastIndexBlock(IndexBlock& out, uint32_t streamId) {
    return readIndexEnd(out, streamId, false);
}

// When there is no usable next block, the caller's own block is marked bad, so walkers that still
// need theirs pass a copy. The link must point past the block's own offset, which keeps a damaged
// chain from looping. The stream's current block changes only after a successful read.
IndexBlock CStorage::ReadNextIndexBlock(IndexBlock& current, uint32_t streamId) {
    if (!validBlock(current) || current.chunk.next == 0 || current.chunk.next <= current.chunk.ownOffset) {
        current.chunk.sequence = kBadSequence;
        return current;
    }
    IndexBlock b;
    if (readIndexBlock(current.chunk.next, b)) currentBlock(streamId) = b;
    return b;
}

// Mirror of ReadNextIndexBlock: the link must point to a lower offset, and a negative one means
// the chain starts here. The sign is tested before the cast, which would turn -1 into a huge
// offset. Here too the caller's block is marked when the walk cannot go on.
IndexBlock CStorage::ReadPrevIndexBlock(IndexBlock& current, uint32_t streamId) {
    if (!validBlock(current) || current.chunk.previous < 0 ||
        uint32_t(current.chunk.previous) >= current.chunk.ownOffset) {
        current.chunk.sequence = kBadSequence;
        return current;
    }
    IndexBlock b;
    if (readIndexBlock(uint32_t(current.chunk.previous), b)) currentBlock(streamId) = b;
    return b;
}

// Moves up to one block's worth of entries through the index, without reading the frames in
// between. The current index block must be the one that holds the given record, because the
// record's slot is counted within it. Every refusal returns the given record marked bad.
VideoFrameRecord CStorage::StepVideo(Payload* payload, const VideoFrameRecord& current, int step) {
    if (!ChunkValid(current.chunk, MakeFourCC("VIDO")) || current.chunk.next == 0 || step < 1 ||
        step > int(kIndexEntries))
        return marked(current);
    const Walking walk(*this, Walk::Forward);
    // Signed and wide, so that sums past the block's end and negative results can be compared
    // without wrapping.
    int64_t slot = int64_t(current.slot) + step;
    if (slot > int64_t(m_videoBlock.count) - 1) {
        // ReadNextIndexBlock marks its argument when the chain ends. Passing a copy keeps the
        // current block intact, so the caller can still step back from the last frame.
        IndexBlock from = m_videoBlock;
        const IndexBlock next = ReadNextIndexBlock(from, kVideoStreamId);
        if (next.chunk.sequence == kBadSequence) return marked(current);
        // Counts on the block just left being full. If blocks held 8 entries, slot 6 plus step 3
        // would give 9, which is slot 1 of the next block. As step is at most kIndexEntries, one
        // change of block is enough.
        slot -= kIndexEntries;
    }
    // By now m_videoBlock may be the next block, which can be short: a step that lands beyond its
    // last entry ends the walk.
    if (slot < 0 || slot >= int64_t(m_videoBlock.count)) return marked(current);
    // Entries name chunks in file order: a step that does not move forward
    // comes from a damaged slot or block, and ends the walk.
    if (m_videoBlock.offsets[slot] <= current.chunk.ownOffset) return marked(current);
    m_slot = int(slot);
    VideoFrameRecord out;
    if (readVideoAt(m_videoBlock.offsets[slot], out, payload)) m_lastVideo = out;
    return out;
}

// Counterpart of StepVideo, with the same need for the current block to hold the record. A
// previous link of -1 marks the stream's first frame.
VideoFrameRecord CStorage::StepVideoBack(Payload* payload, const VideoFrameRecord& record, int n) {
    if (!ChunkValid(record.chunk, MakeFourCC("VIDO")) || record.chunk.previous == -1 || n < 1 ||
        n > int(kIndexEntries))
        return marked(record);
    const Walking walk(*this, Walk::Back, record.chunk.ownOffset);
    int64_t slot = int64_t(record.slot) - n;
    m_slot = int(slot);
    if (slot < 0) {
        const IndexBlock prev = ReadPrevIndexBlock(m_videoBlock, kVideoStreamId);
        if (prev.chunk.sequence == kBadSequence) return marked(record);
        // The earlier block is taken to be full. With 8 entries to a block, slot 2 minus 5 gives
        // -3, which becomes slot 5 of the block before.
        slot += kIndexEntries;
        m_slot = int(slot);
    }
    if (slot < 0 || slot >= int64_t(m_videoBlock.count)) return marked(record);
    // A step back must land at a lower file offset, the reverse of the check in StepVideo.
    if (m_videoBlock.offsets[slot] >= record.chunk.ownOffset) return marked(record);
    VideoFrameRecord out;
    readVideoAt(m_videoBlock.offsets[slot], out, payload);
    return out;
}

// Follows the record's own next link, so neither an index block nor a slot has to be current. The
// link has to point forward in the file; 0 means there is no later block yet.
AudioBlockRecord CStorage::ReadNextAudio(Payload* payload, const AudioBlockRecord& current) {
    if (!ChunkValid(current.chunk, MakeFourCC("AUDO")) || current.chunk.next == 0 ||
        current.chunk.next <= current.chunk.ownOffset)
        return marked(current);
    const Walking walk(*this, Walk::Forward);
    AudioBlockRecord out;
    if (readAudioAt(current.chunk.next, out, payload)) m_lastAudio = out;
    return out;
}

VideoFrameRecord CStorage::ReadChunkAt(const VideoFrameRecord& current) {
    if (!ChunkValid(current.chunk, MakeFourCC("VIDO"))) return marked(current);
    // A keyFrame of 0 means the record starts its own group and is returned as it is. Otherwise it
    // is the offset of the key frame, which must lie earlier in the file than the record.
    if (current.keyFrame == 0) return current;
    if (current.keyFrame >= current.chunk.ownOffset) return marked(current);
    // The group is read from its key frame on.
    const Walking walk(*this, Walk::Forward);
    VideoFrameRecord out;
    readVideoAt(current.keyFrame, out, nullptr);
    return out;
}

// Goes by the next link in the record and not by the index, so it works whichever index block is
// current. A failed read gives back the given record marked bad, not a half-filled one.
VideoFrameRecord CStorage::ReadNextVideoInChain(const VideoFrameRecord& current) {
    if (!ChunkValid(current.chunk, MakeFourCC("VIDO")) || current.chunk.next == 0 ||
        current.chunk.next <= current.chunk.ownOffset)
        return marked(current);
    const Walking walk(*this, Walk::Forward);
    VideoFrameRecord out;
    if (!readVideoAt(current.chunk.next, out, nullptr)) return marked(current);
    return out;
}

// ---- payloads and captions -------------------------------------------------------------------

bool CStorage::readDataOf(const RecordingChunkHeader& h, uint32_t tag, size_t recLen, Payload& payload) {
    // The order matters: the header is checked before its date stamp is used, and the right hour
    // file must be open before ownOffset is. The data starts recLen bytes after the record's
    // offset and runs for the length in its header.
    return ChunkValid(h, tag) && switchToRecordHour(h) &&
           readPayload(h.ownOffset, uint32_t(recLen), h.length, payload);
}

// Fetches the data for a record read earlier, even one from another hour, as readDataOf changes
// files when needed. The last video record is updated only on success.
bool CStorage::ReadVideoData(const VideoFrameRecord& record, Payload& payload) {
    // The frames after this one follow in the file: their records and data
    // come with its block.
    const Walking walk(*this, Walk::Forward);
    if (!readDataOf(record.chunk, MakeFourCC("VIDO"), sizeof record, payload)) return false;
    m_lastVideo = record;
    return true;
}

bool CStorage::ReadAudioData(const AudioBlockRecord& record, Payload& payload) {
    const Walking walk(*this, Walk::Forward);
    if (!readDataOf(record.chunk, MakeFourCC("AUDO"), sizeof record, payload)) return false;
    m_lastAudio = record;
    return true;
}

bool CStorage::ReadTextOfVideo(const VideoFrameRecord& record, TextRecord& out, std::string* text) {
    out = {};
    if (!ChunkValid(record.chunk, MakeFourCC("VIDO")) || !switchToRecordHour(record.chunk)) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    // An offset of 0 means no caption was set before this frame. That counts as success, yet out
    // is marked bad and text is left untouched, so callers have to look at both the result and the
    // sequence.
    if (record.latestText == 0) {
        out.chunk.sequence = kBadSequence;
        return true;
    }
    // A caption is written before the frames that refer to it, so an offset at or past the frame
    // is refused. The two stored lengths must agree before textBytes is used to size the read.
    if (record.latestText >= record.chunk.ownOffset ||
        !readChunk(record.latestText, &out, sizeof out, MakeFourCC("TEXT")) ||
        out.chunk.length != out.textBytes) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    if (text) {
        Payload bytes;
        if (!readPayload(record.latestText, sizeof out, out.textBytes, bytes)) {
            out.chunk.sequence = kBadSequence;
            return false;
        }
        text->assign(bytes.begin(), bytes.end());
    }
    return true;
}

// Makes the caller's block the current one, so that stepping can go on from its first or last
// frame. No hour is switched here: the block's offsets are used on the file that is open now.
bool CStorage::ReadVideoInBlock(VideoFrameRecord& out, Payload* payload, const IndexBlock& block,
                                bool first) {
    out = {};
    if (!validBlock(block)) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    const uint32_t i = first ? 0 : block.count - 1;
    if (!readVideoAt(block.offsets[i], out, payload)) return false;
    m_videoBlock = block;
    m_slot = int(i);
    m_lastVideo = out;
    return true;
}

// ---- side index ----------------------------------------------------------------------------

namespace {

// Parses a side index file; false when its sizes do not add up.
bool parseSideIndex(const CStorageFile& f, uint64_t maxEntries, std::vector<SideIndexEntry>& video,
                    std::vector<SideIndexEntry>& audio) {
    // Kept in 64 bits so that the size sums below cannot overflow, whatever counts the file
    // claims.
    const uint64_t size = f.Length();
    uint32_t head[3];
    if (size < 16 || f.ReadAt(0, head, sizeof head) != sizeof head || head[0] != 8) return false;
    const uint64_t nv = head[2];
    // head[1] must equal the offset of the audio count, which follows the 12-byte head and the
    // video entries of 12 bytes each. With 2 video entries and 1 audio entry, the count sits at
    // 36, the audio entry at 40, and the file needs at least 52 bytes.
    if (nv > maxEntries || head[1] != 12 + 12 * nv || size < 16 + 12 * nv) return false;
    uint32_t na32 = 0;
    if (f.ReadAt(12 + 12 * nv, &na32, 4) != 4) return false;
    const uint64_t na = na32;
    // Both counts are bounded before the vectors are resized, so a damaged count cannot ask for a
    // huge allocation.
    if (na > maxEntries || size < 16 + 12 * (nv + na)) return false;
    video.resize(nv);
    audio.resize(na);
    return (nv == 0 || f.ReadAt(12, video.data(), 12 * nv) == 12 * nv) &&
           (na == 0 || f.ReadAt(16 + 12 * nv, audio.data(), 12 * na) == 12 * na);
}

}  // namespace

// The side index agrees with the chains it describes (it may be stale after
// a crash or from before the last appends).
bool CStorage::sideTablesMatch() const {
    // Compares each table with its stream record: number of blocks, rising offsets, and both ends.
    // Only the last block is read from the disk, to compare its stamps; entries in the middle are
    // checked for order alone.
    const std::vector<SideIndexEntry>* tables[2] = {&m_videoSide, &m_audioSide};
    for (int s = 0; s < 2; ++s) {
        const auto& t = *tables[s];
        const StreamRecord& st = m_streams[s];
        // Rounded up, since a partly filled block counts too: if blocks held 8 entries, 17 chunks
        // would need (17 + 7) / 8 = 3. No chunks give 0, so an empty table passes only for an
        // empty stream.
        const uint64_t blocks = (uint64_t(st.chunkCount) + kIndexEntries - 1) / kIndexEntries;
        if (t.size() != blocks) return false;
        if (t.empty()) continue;
        for (size_t i = 1; i < t.size(); ++i)
            if (t[i].blockOffset <= t[i - 1].blockOffset) return false;
        IndexBlock last;
        if (int32_t(t.front().blockOffset) != st.firstIndex || t.back().blockOffset != st.lastIndex ||
            !readIndexBlock(st.lastIndex, last) || t.back().firstStamp != last.stamps[0] ||
            t.back().lastStamp != last.stamps[last.count - 1])
            return false;
    }
    return true;
}

// Every search by time starts here: it opens the hour and fills both tables. True means the hour
// is open and its tables were set up, not that they hold entries, so callers test for empty tables
// themselves.
bool CStorage::LoadSideIndex(std::time_t time) {
    FreeBuffers();
    if (m_channelFolder.empty() || !switchHour(time, Intent::Read) || !refreshHeader()) return false;
    m_sidePath = SideIndexPathFor(m_openPath);
    bool loaded = false;
    // In recovery the side index file is not consulted at all, and the tables come from the
    // chains.
    if (!m_recovery) {
        CStorageFile f;
        // An hour file cannot hold more index blocks than its size allows, which gives the parser
        // its upper limit for both counts.
        const uint64_t maxEntries = fileSize(0) / sizeof(IndexBlock) + 1;
        loaded = f.Open(m_sidePath, CStorageFile::Mode::Read) &&
                 parseSideIndex(f, maxEntries, m_videoSide, m_audioSide) && sideTablesMatch();
    }
    // Missing or stale: build the tables from the chains, in memory only.
    if (!loaded) buildSideTables(m_videoSide, m_audioSide);
    m_sideLoaded = true;
    return true;
}

// Tests that the side index can be opened and remembers its path; it loads no tables. A time of 0
// tries the path already remembered. That path is replaced only after a successful open.
bool CStorage::OpenSideIndex(std::time_t time) {
    std::string path = m_sidePath;
    if (time != 0) {
        if (m_channelFolder.empty()) return false;
        path = m_channelFolder + DayFolderName(time) + "/" + HourFileName(time, m_channel, "log");
    }
    CStorageFile f;
    if (path.empty() || !f.Open(path, CStorageFile::Mode::Read)) return false;
    m_sidePath = path;
    return true;
}

// Walks the loaded side-index table of a stream for the wanted stamp.
int CStorage::findBlock(IndexBlock& out, HourStamp wanted, uint32_t streamId) {
    const auto& table = streamId == kVideoStreamId ? m_videoSide : m_audioSide;
    out = {};
    if (table.empty()) {
        out.chunk.sequence = kBadSequence;
        return kNoBlock;
    }
    // Entries are in time order, so the first match decides. With blocks covering 0 to 10 and 20
    // to 30 seconds, a wanted 10 is found in the first, 15 falls in the gap and yields the second,
    // and 31 is after all and yields the last.
    for (const SideIndexEntry& e : table) {
        if (CompareHourStamps(wanted, e.firstStamp) < 0) {
            if (readIndexBlock(e.blockOffset, out)) currentBlock(streamId) = out;
            return kInGap;
        }
        if (CompareHourStamps(e.lastStamp, wanted) >= 0) {
            // Reported as a gap, with out as the failed read left it. The fallback in the seek
            // methods passes it through validBlock before using it.
            if (!readIndexBlock(e.blockOffset, out)) return kInGap;
            currentBlock(streamId) = out;
            return kFound;
        }
    }
    if (readIndexBlock(table.back().blockOffset, out)) currentBlock(streamId) = out;
    return kAfterAll;
}

// True only when the time falls inside a block. On a false result out may still hold a neighbour:
// the block after the gap, or the last one.
bool CStorage::FindIndexBlock(IndexBlock& out, std::time_t time) {
    out = {};
    if (!LoadSideIndex(time)) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    return findBlock(out, HourStampFromTime(time), kVideoStreamId) == kFound;
}

bool CStorage::SeekVideoByTime(VideoFrameRecord& out, Payload* payload, std::time_t time, bool fallBack,
                               const HourStamp* stamp) {
    out = {};
    out.chunk.sequence = kBadSequence;
    if (!LoadSideIndex(time)) return false;
    const HourStamp wanted = stamp ? *stamp : HourStampFromTime(time);
    IndexBlock b;
    // The time alone picks the hour and the block; the finer stamp, when given, only picks the
    // entry within that block.
    const int where = findBlock(b, HourStampFromTime(time), kVideoStreamId);
    if (where == kFound) {
        const uint32_t i = entryAtOrAfter(b, wanted);
        // findBlock has already made this block current, so with the slot set stepping can start
        // from the frame found.
        m_slot = int(i);
        if (!readVideoAt(b.offsets[i], out, nullptr)) return false;
        m_lastVideo = out;
        // A seek reads the one frame's data: no block for a walk.
        if (payload) readDataOf(out.chunk, MakeFourCC("VIDO"), sizeof out, *payload);
        return true;
    }
    if (!fallBack) return false;
    // Before or between blocks: the first frame after the time; after every
    // block: the hour's last frame.
    if (where == kInGap) return ReadVideoInBlock(out, payload, b, true);
    if (where == kAfterAll) return ReadLastVideo(out, payload);
    return false;
}

// ---- collecting over a span ---------------------------------------------------------------

int CStorage::IndexBlockCovers(IndexBlock& buffer, HourStamp first, HourStamp last, uint32_t offset) {
    // Despite the name, this tests for exact ends: the block at the offset must begin and finish
    // on the two stamps given. On a mismatch the buffer is marked bad.
    if (!m_file.IsOpen()) return 0;
    if (readIndexBlock(offset, buffer) && CompareHourStamps(buffer.stamps[0], first) == 0 &&
        CompareHourStamps(buffer.stamps[buffer.count - 1], last) == 0)
        return 1;
    buffer.chunk.sequence = kBadSequence;
    return 0;
}

namespace {

// Appends the blocks that overlap the span, both ends included. With blocks at 0 to 10, 20 to 30
// and 40 to 50 seconds, a span of 12 to 20 skips the first, takes the second and stops at the
// third.
int collect(CStorage& self, const std::vector<SideIndexEntry>& table, std::vector<IndexBlock>& list,
            std::time_t begin, std::time_t end) {
    if (table.empty()) return 0;
    const uint32_t kb = StampKey(HourStampFromTime(begin));
    const uint32_t ke = StampKey(HourStampFromTime(end));
    if (ke < StampKey(table.front().firstStamp)) return 0;
    int appended = 0;
    for (const SideIndexEntry& e : table) {
        if (kb > StampKey(e.lastStamp)) continue;
        if (ke < StampKey(e.firstStamp)) break;
        IndexBlock b{};
        self.IndexBlockCovers(b, e.firstStamp, e.lastStamp, e.blockOffset);
        // Appended even when IndexBlockCovers refused it, in which case its sequence is bad; users
        // of the list must check that. The result is a flag for "something appended", not a count.
        list.push_back(b);
        appended = 1;
    }
    return appended;
}

}  // namespace

// The ends may come in either order. Only the hour of the earlier one is loaded, so the span
// should stay within one hour; SearchRange splits longer ones.
int CStorage::CollectVideoBlocks(std::vector<IndexBlock>& list, std::time_t begin, std::time_t end) {
    if (begin > end) std::swap(begin, end);
    if (!LoadSideIndex(begin) || m_videoSide.empty() || !switchHour(begin, Intent::Read)) return 0;
    return collect(*this, m_videoSide, list, begin, end);
}

int CStorage::CollectAudioBlocks(std::vector<IndexBlock>& list, std::time_t begin, std::time_t end) {
    if (begin > end) std::swap(begin, end);
    if (!LoadSideIndex(begin) || m_audioSide.empty() || !switchHour(begin, Intent::Read)) return 0;
    return collect(*this, m_audioSide, list, begin, end);
}

// The span ends at second 3599, the last of the hour, so the next hour's first second stays out.
// Any stream id other than video searches the audio table.
int CStorage::SearchHour(std::vector<IndexBlock>& list, std::time_t time, uint32_t streamId) {
    if (!switchHour(time, Intent::Read)) return 0;
    const std::time_t h = LocalHourStart(time);
    return streamId == kVideoStreamId ? CollectVideoBlocks(list, h, h + 3599)
                                      : CollectAudioBlocks(list, h, h + 3599);
}

// Video only. For 10:20 to 13:05, n is 3: the first part runs to 10:59:59, the loop takes hours 11
// and 12 whole, and the last part covers 13:00 to 13:05. The result is 1 if any part appended a
// block.
int CStorage::SearchRange(std::vector<IndexBlock>& list, std::time_t begin, std::time_t end) {
    if (begin > end) std::swap(begin, end);
    const std::time_t h1 = LocalHourStart(begin);
    const std::time_t h2 = LocalHourStart(end);
    const std::time_t n = (h2 - h1) / 3600;
    if (n == 0) return CollectVideoBlocks(list, begin, end);
    if (n < 0) return 0;
    int r = CollectVideoBlocks(list, begin, h1 + 59 * 60 + 59);
    // A local hour that repeats when the clock falls back has one file: visit it once.
    int lastKey = HourKey(h1);
    for (std::time_t k = 1; k < n; ++k) {
        const std::time_t h = h1 + k * 3600;
        const int key = HourKey(h);
        if (key == lastKey || key == HourKey(h2)) continue;
        lastKey = key;
        r |= SearchHour(list, h, kVideoStreamId);
    }
    if (HourKey(h2) != HourKey(h1)) r |= CollectVideoBlocks(list, h2, end);
    return r;
}

// ---- stepping towards a target (viewer) ---------------------------------------------------------

// Walks the video index one entry at a time (forward: dir 1, back: dir -1)
// to the first entry at or after (forward) or at or before (back) the target.
VideoFrameRecord CStorage::stepTowards(const VideoFrameRecord& record, HourStamp target, int dir) {
    const bool forward = dir > 0;
    // The record's slot is used as an index into the current block, so it has to lie within it.
    if (!ChunkValid(record.chunk, MakeFourCC("VIDO")) || record.slot >= m_videoBlock.count ||
        (forward ? record.chunk.next == 0 : record.chunk.previous == -1))
        return marked(record);
    const Walking walk(*this, forward ? Walk::Forward : Walk::Back, record.chunk.ownOffset);
    int64_t slot = record.slot;
    // Upper bound on the walk: as many entries as the file could hold, plus two blocks. Reaching
    // it ends the loop and returns the record marked bad.
    const uint64_t limit = uint64_t(kIndexEntries) * (fileSize(0) / sizeof(IndexBlock) + 2);
    for (uint64_t steps = 0; steps < limit; ++steps) {
        slot += dir;
        if (slot < 0 || slot > int64_t(m_videoBlock.count) - 1) {
            // A copy, since the block readers mark their argument at the end of the chain and the
            // current block must survive that.
            IndexBlock from = m_videoBlock;
            const IndexBlock b =
                forward ? ReadNextIndexBlock(from, kVideoStreamId) : ReadPrevIndexBlock(from, kVideoStreamId);
            if (b.chunk.sequence == kBadSequence) return marked(record);
            slot = forward ? 0 : int64_t(m_videoBlock.count) - 1;
        }
        // Multiplying by dir turns the comparison round: going back, a stamp before the target
        // compares negative, and times -1 it becomes positive and stops the walk. Only the stamps
        // in memory are compared; a frame is read once one fits.
        if (CompareHourStamps(m_videoBlock.stamps[slot], target) * dir >= 0) {
            m_slot = int(slot);
            VideoFrameRecord out;
            if (readVideoAt(m_videoBlock.offsets[slot], out, nullptr)) m_lastVideo = out;
            return out;
        }
    }
    return marked(record);
}

VideoFrameRecord CStorage::NextVideoRecord(const VideoFrameRecord& record, HourStamp target) {
    return stepTowards(record, target, 1);
}

VideoFrameRecord CStorage::PrevVideoRecord(const VideoFrameRecord& record, HourStamp target) {
    return stepTowards(record, target, -1);
}

// ---- audio by time --------------------------------------------------------------------------

int CStorage::ReadAudioOfBlock(AudioBlockRecord& out, Payload* payload, const IndexBlock& block, bool first) {
    out = {};
    out.chunk.sequence = kBadSequence;
    // The block may come from a list gathered over several hours, so its own hour file is opened
    // before its offsets are used.
    if (!validBlock(block) || !switchToRecordHour(block.chunk)) return 0;
    const uint32_t offset = block.offsets[first ? 0 : block.count - 1];
    if (!readAudioAt(offset, out, payload)) return 0;
    m_lastAudio = out;
    return 1;
}

int CStorage::FindAudioIndexBlock(IndexBlock& out, std::time_t time) {
    out = {};
    if (!LoadSideIndex(time)) {
        out.chunk.sequence = kBadSequence;
        return 0;
    }
    return findBlock(out, HourStampFromTime(time), kAudioStreamId) == kFound ? 1 : 0;
}

// Audio version of SeekVideoByTime, without a finer stamp. With fallBack, a time in a gap gives
// the first audio of the next block, and a time after every block gives the hour's last audio.
int CStorage::SeekAudioByTime(AudioBlockRecord& out, Payload* payload, std::time_t time, bool fallBack) {
    out = {};
    out.chunk.sequence = kBadSequence;
    if (!LoadSideIndex(time)) return 0;
    const HourStamp wanted = HourStampFromTime(time);
    IndexBlock b;
    const int where = findBlock(b, wanted, kAudioStreamId);
    if (where == kFound) {
        if (!readAudioAt(b.offsets[entryAtOrAfter(b, wanted)], out, payload)) return 0;
        m_lastAudio = out;
        return 1;
    }
    if (!fallBack) return 0;
    if (where == kInGap) return ReadAudioOfBlock(out, payload, b, true);
    if (where == kAfterAll) return ReadLastAudio(out, payload) ? 1 : 0;
    return 0;
}
