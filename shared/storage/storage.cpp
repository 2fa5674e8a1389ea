// CStorage: opening, the writer, the side index and crash recovery.
#include "shared/storage/storage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <strings.h>
#include <unistd.h>

#include "platform/files/replace_file.h"
#include "shared/storage/storage_internal.h"

namespace fs = std::filesystem;
using namespace storage;

namespace {

std::mutex g_configMutex;
std::shared_ptr<SaveRootSource> g_rootSource;
// Counts the sources set, so a generation kept from an earlier source never
// passes for one of the current source. Both guarded by g_configMutex.
uint64_t g_rootSourceSerial = 0;
StorageLogHook g_logHook;

constexpr char kCompanyLine[] = "Quillon Systems";

// The source's current root; `serial` receives which source answered and
// `generation` the answer's generation (0 when it is not to be kept).
std::string sourceRoot(uint64_t& serial, uint64_t& generation) {
    std::shared_ptr<SaveRootSource> source;
    {
        std::lock_guard lock(g_configMutex);
        source = g_rootSource;
        serial = g_rootSourceSerial;
    }
    generation = 0;
    return source ? source->Root(&generation) : std::string();
}

// The generation of the current answer of source `serial` while it stands,
// else 0. Touches neither the heap nor the file system.
uint64_t sourceGeneration(uint64_t serial) {
    std::lock_guard lock(g_configMutex);
    if (!g_rootSource || serial != g_rootSourceSerial) return 0;
    return g_rootSource->Generation();
}

bool removeIfEmptyDir(const std::string& dir) {
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec) || !fs::is_empty(dir, ec)) return false;
    return fs::remove(dir, ec);
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Hour files open for writing in this process, and those a repair works on:
// a repair leaves a writer's file alone, a writer waits for a repair.
std::mutex g_claimMutex;
std::condition_variable g_claimChanged;
std::map<std::string, int> g_writing;
std::set<std::string> g_repairing;
constexpr auto kRepairWait = std::chrono::seconds(30);

void claimForWriting(const std::string& path) {
    std::unique_lock lock(g_claimMutex);
    g_claimChanged.wait_for(lock, kRepairWait, [&] { return !g_repairing.count(path); });
    ++g_writing[path];
}

void releaseWriting(const std::string& path) {
    std::lock_guard lock(g_claimMutex);
    const auto it = g_writing.find(path);
    if (it != g_writing.end() && --it->second == 0) g_writing.erase(it);
}

bool claimForRepair(const std::string& path) {
    std::lock_guard lock(g_claimMutex);
    if (g_writing.count(path) || g_repairing.count(path)) return false;
    g_repairing.insert(path);
    return true;
}

void releaseRepair(const std::string& path) {
    {
        std::lock_guard lock(g_claimMutex);
        g_repairing.erase(path);
    }
    g_claimChanged.notify_all();
}

bool samePath(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

bool isChannelFolderName(const std::string& name) {
    if (name == "Audio") return true;
    return name.size() > 6 && name.compare(0, 6, "Camera") == 0 &&
           std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool CStorage::IsOpenForWriting(const std::string& path) {
    // A side index belongs to the hour file of the same stem.
    std::string hour = path;
    const auto dot = hour.find_last_of('.');
    const auto slash = hour.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        strcasecmp(hour.c_str() + dot, ".log") == 0)
        hour = hour.substr(0, dot) + ".qmr";
    std::lock_guard lock(g_claimMutex);
    for (const auto& [open, count] : g_writing)
        if (count > 0 && samePath(open, hour)) return true;
    return false;
}

void SetStorageLogHook(StorageLogHook hook) {
    std::lock_guard lock(g_configMutex);
    g_logHook = std::move(hook);
}

void CStorage::SetSaveRootSource(std::shared_ptr<SaveRootSource> source) {
    std::lock_guard lock(g_configMutex);
    g_rootSource = std::move(source);
    ++g_rootSourceSerial;
}

void CStorage::logNote(const std::string& text) const {
    StorageLogHook hook;
    {
        std::lock_guard lock(g_configMutex);
        hook = g_logHook;
    }
    if (hook) hook(text);
}

// ---- names --------------------------------------------------------------------

namespace storage {

int HourKey(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return -1;
    return (tm.tm_year + 1900) * 1000000 + (tm.tm_mon + 1) * 10000 + tm.tm_mday * 100 + tm.tm_hour;
}

std::string DayFolderName(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string HourFileName(std::time_t t, int channel, const char* ext) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d_%02d.%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, channel, ext);
    return buf;
}

std::string SideIndexPathFor(const std::string& hourFile) {
    if (hourFile.size() < 4) return {};
    return hourFile.substr(0, hourFile.size() - 4) + ".log";
}

}  // namespace storage

// ---- construction ------------------------------------------------------------------

CStorage::CStorage() = default;

CStorage::CStorage(int channel, std::time_t time, const std::string& root, bool create) {
    Init(channel, time, root, create);
}

CStorage::CStorage(const std::string& path) {
    // YYYYMMDDHH_CC.qmr below <root>/Camera<n>/<YYYYMMDD>/
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int y, mo, d, h, ch;
    char tail[8] = {};
    if (name.size() != 17 ||
        std::sscanf(name.c_str(), "%4d%2d%2d%2d_%2d.%3s", &y, &mo, &d, &h, &ch, tail) != 6 ||
        !std::all_of(name.begin(), name.begin() + 10, [](char c) { return c >= '0' && c <= '9'; }) ||
        name[10] != '_' || !::isdigit(uint8_t(name[11])) || !::isdigit(uint8_t(name[12])) ||
        strcasecmp(tail, "qmr") != 0) {
        logNote("Recording file name not recognised: " + path);
        return;
    }
    m_channel = ch;
    platform::SystemTime st;
    st.year = uint16_t(y);
    st.month = uint16_t(mo);
    st.day = uint16_t(d);
    st.hour = uint16_t(h);
    const std::time_t hour = platform::Clock::fromLocal(st);
    // The folder that holds the day folders, as found (backup media may not
    // use this system's folder names).
    const std::string channelFolder = parentOf(parentOf(path));
    if (!channelFolder.empty()) m_channelFolder = channelFolder + "/";
    m_filePath = path;
    if (openPath(path, Intent::Read)) {
        m_hour = hour;
        m_hourKey = y * 1000000 + mo * 10000 + d * 100 + h;
        m_openRoot = m_channelFolder;
    }
}

CStorage::~CStorage() { Shutdown(); }

const StreamRecord& CStorage::Stream(uint32_t streamId) const { return m_streams[StreamIndex(streamId)]; }

StreamRecord& CStorage::stream(uint32_t streamId) { return m_streams[StreamIndex(streamId)]; }

IndexBlock& CStorage::currentBlock(uint32_t streamId) {
    return streamId == kVideoStreamId ? m_videoBlock : m_audioBlock;
}

bool CStorage::Init(int channel, std::time_t time, const std::string& root, bool create) {
    m_channel = channel;
    m_createFiles = create;
    GetSavePath(root, create);
    if (time != 0) return SwitchToHour(time);
    return true;
}

std::string CStorage::GetSavePath(const std::string& root, bool create) {
    uint64_t serial = 0, generation = 0;
    std::string r = root.empty() ? sourceRoot(serial, generation) : root;
    m_rootGeneration = 0;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (r.empty() || m_channel < 0 || m_channel > 99) return {};
    std::string folder = r == "/" ? std::string() : r;
    folder += m_channel > 0 ? "/Camera" + std::to_string(m_channel) + "/" : std::string("/Audio/");
    if (create && folder != m_folderMade) {
        std::error_code ec;
        fs::create_directories(r, ec);
        if (ec || !fs::is_directory(r, ec)) return {};
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec)) return {};
        m_folderMade = folder;
    }
    m_channelFolder = folder;
    if (create) {
        m_rootGeneration = generation;
        m_rootSource = serial;
    }
    return folder;
}

// Before an append that may move: the source's root again, unless the folder
// stands on the source's current answer.
void CStorage::refreshSavePath() {
    if (m_rootGeneration == 0 || m_rootGeneration != sourceGeneration(m_rootSource)) GetSavePath("", true);
}

bool CStorage::SwitchToHour(std::time_t time) {
    return switchHour(time, m_createFiles ? Intent::Write : Intent::Read);
}

bool CStorage::switchHour(std::time_t time, Intent intent) {
    const int key = HourKey(time);
    if (key < 0) return false;
    if (m_file.IsOpen() && key == m_hourKey && m_openRoot == m_channelFolder &&
        (intent == Intent::Read || m_file.IsWritable()))
        return true;
    Close();
    if (m_channelFolder.empty()) return false;
    m_hour = LocalHourStart(time);
    m_openRoot = m_channelFolder;
    if (!openHour(time, intent)) return false;
    m_hourKey = key;
    return true;
}

bool CStorage::OpenHourFile(std::time_t time) {
    const Intent intent = m_createFiles ? Intent::Write : Intent::Read;
    if (time == 0) return !m_filePath.empty() && openPath(m_filePath, intent);
    return openHour(time, intent);
}

bool CStorage::openHour(std::time_t time, Intent intent) {
    const std::string day = m_channelFolder + DayFolderName(time) + "/";
    if (intent == Intent::Write) {
        std::error_code ec;
        fs::create_directories(day, ec);
        if (ec || !fs::is_directory(day, ec)) return false;
    }
    m_filePath = day + HourFileName(time, m_channel, "qmr");
    m_hour = LocalHourStart(time);
    return openPath(m_filePath, intent);
}

void CStorage::resetFileState() {
    static std::atomic<uint64_t> serials{0};
    m_fileSerial = ++serials;
    m_file.Close();
    if (!m_claimed.empty()) releaseWriting(m_claimed);
    m_claimed.clear();
    m_header = {};
    std::memset(m_streams, 0, sizeof m_streams);
    m_videoBlock = {};
    m_audioBlock = {};
    m_lastText = {};
    m_lastVideo = {};
    m_lastAudio = {};
    m_latestText = 0;
    m_chunkCounter = 0;
    m_slot = 0;
    m_lastKey = 0;
    m_blockBytes = 0;
    m_writer = false;
    m_stale = false;
    m_quietRepair = false;
    m_refusalNoted = false;
    m_fileEnd = 0;
    m_tailChunk = 0;
    m_tailLink = 0;
    m_knownSize = 0;
    m_recovery.reset();
    m_openPath.clear();
    m_hourKey = -1;
}

void CStorage::claimPath(const std::string& path) {
    if (m_repairing) return;  // the repair holds the file itself
    claimForWriting(path);
    m_claimed = path;
}

bool CStorage::openPath(const std::string& path, Intent intent) {
    resetFileState();
    if (intent != Intent::Read) claimPath(path);
    if (intent == Intent::Write && m_file.Open(path, CStorageFile::Mode::Create)) {
        m_openPath = path;
        m_writer = true;
        try {
            writeFileHeader(m_hour);
        } catch (const CStorageFileException& e) {
            logNote(std::string("Cannot create recording file: ") + e.what());
            m_file.Close();
            ::unlink(path.c_str());
            resetFileState();
            return false;
        }
        return true;
    }
    const bool opened = (intent != Intent::Read && m_file.Open(path, CStorageFile::Mode::ReadWrite)) ||
                        m_file.Open(path, CStorageFile::Mode::Read);
    if (!opened) return false;
    m_openPath = path;
    if (intent == Intent::Write && m_file.IsWritable() && m_file.Length() < kHeaderBytes) {
        // Left by a crash right after the file was made: nothing whole can
        // be in it, so the hour starts again in it rather than being lost.
        try {
            writeFileHeader(m_hour);
        } catch (const CStorageFileException& e) {
            logNote(std::string("Cannot start recording file again: ") + e.what());
            resetFileState();
            return false;
        }
        m_writer = true;
        logNote("Recording file shorter than its header started again: " + path);
        return true;
    }
    if (!loadOpenFile()) {
        logNote("Not a recording file (header check failed): " + path);
        resetFileState();
        return false;
    }
    return true;
}

void CStorage::writeFileHeader(std::time_t hour) {
    m_chunkCounter = 0;
    const ChunkDateStamp date = MakeChunkDateStamp(hour, m_channel);
    m_header = {};
    m_header.chunk = {MakeFourCC("QMDB"), date, m_chunkCounter++, 0, 56, -1, 0};
    m_header.version = kFormatVersion;
    std::strncpy(m_header.company, kCompanyLine, sizeof m_header.company - 1);
    m_header.hourTime = uint32_t(hour);
    m_header.createdStamp = CurrentHourStamp();
    m_header.videoStreamOffset = kVideoStreamOffset;
    m_header.audioStreamOffset = kAudioStreamOffset;
    m_header.textStreamOffset = kTextStreamOffset;
    const uint32_t ids[3] = {kVideoStreamId, kAudioStreamId, kTextStreamId};
    const uint32_t offs[3] = {kVideoStreamOffset, kAudioStreamOffset, kTextStreamOffset};
    for (int i = 0; i < 3; ++i)
        m_streams[i] = {
            {MakeFourCC("STRM"), date, m_chunkCounter++, offs[i], 24, -1, 0}, ids[i], 0, -1, 0, -1, 0};
    uint8_t buf[kHeaderBytes];
    std::memcpy(buf, &m_header, sizeof m_header);
    std::memcpy(buf + kVideoStreamOffset, m_streams, sizeof m_streams);
    m_file.WriteAt(0, buf, sizeof buf);
    m_fileEnd = kHeaderBytes;
}

bool CStorage::loadOpenFile() {
    if (m_file.ReadAt(0, &m_header, sizeof m_header) != sizeof m_header) return false;
    for (int i = 0; i < 3; ++i)
        if (m_file.ReadAt(kVideoStreamOffset + 52u * unsigned(i), &m_streams[i], 52) != 52) return false;
    if (!platform::SameFourCCIgnoringCase(m_header.chunk.tag, MakeFourCC("QMDB"))) return false;
    for (const auto& s : m_streams)
        if (!platform::SameFourCCIgnoringCase(s.chunk.tag, MakeFourCC("STRM"))) return false;
    m_chunkCounter = 4 + m_streams[0].chunkCount + m_streams[1].chunkCount + m_streams[2].chunkCount;
    m_fileEnd = m_knownSize = m_file.Length();
    if (!checkConsistent()) buildRecovery();
    loadLastRecords();
    return true;
}

void CStorage::loadLastRecords() {
    m_lastVideo = {};
    m_videoBlock = {};
    m_lastKey = 0;
    const StreamRecord& v = m_streams[0];
    if (v.chunkCount && readVideoAt(v.lastChunk, m_lastVideo, nullptr) &&
        readIndexBlock(v.lastIndex, m_videoBlock)) {
        m_slot = int(m_lastVideo.slot);
        m_lastKey = m_lastVideo.keyFrame ? m_lastVideo.keyFrame : m_lastVideo.chunk.ownOffset;
    } else {
        m_lastVideo = {};
        m_videoBlock = {};
    }
    m_lastAudio = {};
    m_audioBlock = {};
    const StreamRecord& a = m_streams[1];
    if (!(a.chunkCount && readAudioAt(a.lastChunk, m_lastAudio, nullptr) &&
          readIndexBlock(a.lastIndex, m_audioBlock))) {
        m_lastAudio = {};
        m_audioBlock = {};
    }
    m_lastText = {};
    const StreamRecord& t = m_streams[2];
    if (t.chunkCount && !readChunk(t.lastChunk, &m_lastText, sizeof m_lastText, MakeFourCC("TEXT")))
        m_lastText = {};
    patchLinks(m_lastText.chunk);
}

// A reader's copies of the header may be older than the disk while a writer
// appends; re-read them before starting from the stream records.
bool CStorage::refreshHeader() {
    if (!m_file.IsOpen()) return false;
    if (m_writer) return true;
    StreamRecord fresh[3];
    for (int i = 0; i < 3; ++i)
        if (m_file.ReadAt(kVideoStreamOffset + 52u * unsigned(i), &fresh[i], 52) != 52 ||
            !platform::SameFourCCIgnoringCase(fresh[i].chunk.tag, MakeFourCC("STRM")))
            return false;
    if (!m_recovery && std::memcmp(fresh, m_streams, sizeof fresh) == 0) return true;
    // A repaired view stays good while the disk has not changed under it.
    if (m_recovery && std::memcmp(fresh, m_recovery->diskStreams, sizeof fresh) == 0 &&
        m_file.Length() == m_recovery->diskSize)
        return true;
    std::memcpy(m_streams, fresh, sizeof fresh);
    m_recovery.reset();
    m_blockBytes = 0;
    m_knownSize = m_file.Length();
    if (!checkConsistent()) buildRecovery();
    return true;
}

// ---- bounded reads -------------------------------------------------------------------

uint64_t CStorage::fileSize(uint64_t atLeast) const {
    if (m_writer) return m_fileEnd;
    if (atLeast > m_knownSize) m_knownSize = m_file.Length();
    return m_knownSize;
}

// A block serves bytes the file held when it was read. Of a record it serves
// only a whole chunk (record and payload inside the block): a chunk whole on
// disk is never cut off (a repair cuts only what follows the last whole
// one), and its bytes stay as they are but for the next link, which a
// writer sets once, from 0. So a record whose link is 0 comes only from a
// block read in the same call. Index blocks are rewritten in place while a
// writer appends: they are always read afresh, as are the reads of a writer
// and of a file served from a repaired copy.
bool CStorage::readBlock(uint32_t offset) const {
    if (offset < kHeaderBytes || offset >= kMaxFileBytes) return false;
    uint64_t from = offset, to = uint64_t(offset) + kReadBlockBytes;
    if (m_walk == Walk::Back) {
        if (m_walkFrom <= offset) return false;
        to = m_walkFrom;
        from = to > kHeaderBytes + kReadBlockBytes ? to - kReadBlockBytes : kHeaderBytes;
    }
    if (!m_block) m_block = std::make_unique_for_overwrite<uint8_t[]>(kReadBlockBytes);
    m_blockAt = from;
    m_blockBytes = m_file.ReadSome(from, m_block.get(), size_t(to - from));
    // The file holds at least what was read.
    m_knownSize = std::max<uint64_t>(m_knownSize, from + m_blockBytes);
    return m_blockBytes > 0;
}

bool CStorage::bytesFromBlock(uint64_t offset, void* out, size_t n) const {
    if (m_blockBytes == 0 || offset < m_blockAt || offset + n > m_blockAt + m_blockBytes) return false;
    std::memcpy(out, m_block.get() + (offset - m_blockAt), n);
    return true;
}

// A block read in this call gives what a read of the record would.
bool CStorage::chunkFromBlock(uint32_t offset, void* rec, size_t recLen, bool justRead) const {
    RecordingChunkHeader h;
    if (!bytesFromBlock(offset, &h, sizeof h) ||
        (!justRead && (uint64_t(offset) + recLen + h.length > m_blockAt + m_blockBytes || h.next == 0)))
        return false;
    return bytesFromBlock(offset, rec, recLen);
}

// The payload of the chunk at offset: from an older block only where it
// holds that chunk whole (the same header, so not bytes a repair has cut
// off and written over since).
bool CStorage::payloadFromBlock(uint32_t offset, uint32_t recLen, uint32_t length, uint8_t* out,
                                bool justRead) const {
    RecordingChunkHeader h;
    if (!justRead && !(bytesFromBlock(offset, &h, sizeof h) && h.ownOffset == offset && h.length == length))
        return false;
    return bytesFromBlock(uint64_t(offset) + recLen, out, length);
}

bool CStorage::readChunk(uint32_t offset, void* rec, size_t recLen, uint32_t tag) const {
    auto* h = static_cast<RecordingChunkHeader*>(rec);
    const bool inFile = offset >= kHeaderBytes && offset < kMaxFileBytes;
    const bool blocks = inFile && tag != MakeFourCC("INDX") && !m_writer && !m_recovery;
    bool got = blocks && chunkFromBlock(offset, rec, recLen, false);
    if (!got && blocks && m_walk != Walk::None && readBlock(offset))
        got = chunkFromBlock(offset, rec, recLen, true);
    if (!got && (!inFile || m_file.ReadAt(offset, rec, recLen) != recLen)) h->tag = 0;
    if (!ChunkValid(*h, tag) || h->ownOffset != offset) {
        h->sequence = kBadSequence;
        return false;
    }
    return true;
}

bool CStorage::readPayload(uint32_t offset, uint32_t recLen, uint32_t length, Payload& out) const {
    const uint64_t start = uint64_t(offset) + recLen;
    if (start + length > fileSize(start + length)) return false;
    out.resize(length);
    if (length == 0) return true;
    // A chunk larger than a block is read alone.
    if (!m_writer && !m_recovery &&
        (payloadFromBlock(offset, recLen, length, out.data(), false) ||
         (m_walk != Walk::None && uint64_t(recLen) + length <= kReadBlockBytes && readBlock(offset) &&
          payloadFromBlock(offset, recLen, length, out.data(), true))))
        return true;
    return m_file.ReadAt(start, out.data(), length) == length;
}

bool CStorage::readIndexBlock(uint32_t offset, IndexBlock& out) const {
    if (m_recovery) {
        const auto it = m_recovery->blocks.find(offset);
        if (it != m_recovery->blocks.end()) {
            out = it->second;
            return true;
        }
    }
    if (!readChunk(offset, &out, sizeof out, MakeFourCC("INDX"))) return false;
    if (out.count < 1 || out.count > kIndexEntries) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    return true;
}

void CStorage::patchLinks(RecordingChunkHeader& h) const {
    if (!m_recovery) return;
    const auto it = m_recovery->links.find(h.ownOffset);
    if (it != m_recovery->links.end()) {
        h.previous = it->second.first;
        h.next = it->second.second;
    }
}

bool CStorage::readVideoAt(uint32_t offset, VideoFrameRecord& out, Payload* payload) const {
    if (!readChunk(offset, &out, sizeof out, MakeFourCC("VIDO"))) return false;
    const uint64_t end = uint64_t(offset) + sizeof out + out.chunk.length;
    if (out.slot >= kIndexEntries || end > fileSize(end) ||
        (payload && !readPayload(offset, sizeof out, out.chunk.length, *payload))) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    patchLinks(out.chunk);
    if (m_recovery) {
        const auto it = m_recovery->slots.find(offset);
        if (it != m_recovery->slots.end()) out.slot = it->second;
    }
    return true;
}

bool CStorage::readAudioAt(uint32_t offset, AudioBlockRecord& out, Payload* payload) const {
    if (!readChunk(offset, &out, sizeof out, MakeFourCC("AUDO"))) return false;
    const uint64_t end = uint64_t(offset) + sizeof out + out.chunk.length;
    if (end > fileSize(end) || (payload && !readPayload(offset, sizeof out, out.chunk.length, *payload))) {
        out.chunk.sequence = kBadSequence;
        return false;
    }
    patchLinks(out.chunk);
    return true;
}

// ---- consistency and recovery ------------------------------------------------------------

// True when every stream's last chunk is whole, named by the last entry of
// the last index block, and nothing lies beyond the last thing written.
bool CStorage::checkConsistent() const {
    const uint64_t size = m_file.Length();
    uint64_t maxEnd = kHeaderBytes;
    const uint32_t tags[3] = {MakeFourCC("VIDO"), MakeFourCC("AUDO"), MakeFourCC("TEXT")};
    const uint32_t recLens[3] = {68, 48, 108};
    for (int s = 0; s < 3; ++s) {
        const StreamRecord& st = m_streams[s];
        if (st.chunkCount == 0) {
            if (st.firstChunk != -1 || st.lastChunk != 0 || (s < 2 && st.lastIndex != 0)) return false;
            continue;
        }
        if (st.firstChunk < int32_t(kHeaderBytes) || st.lastChunk < uint32_t(st.firstChunk)) return false;
        RecordingChunkHeader h{};
        if (m_file.ReadAt(st.lastChunk, &h, sizeof h) != sizeof h || !ChunkValid(h, tags[s]) ||
            h.ownOffset != st.lastChunk || h.next != 0)
            return false;
        maxEnd = std::max<uint64_t>(maxEnd, uint64_t(st.lastChunk) + recLens[s] + h.length);
        if (s == 2) continue;
        IndexBlock b;
        if (st.lastIndex < kHeaderBytes || m_file.ReadAt(st.lastIndex, &b, sizeof b) != sizeof b ||
            !ChunkValid(b.chunk, MakeFourCC("INDX")) || b.chunk.ownOffset != st.lastIndex ||
            b.chunk.next != 0 || b.count < 1 || b.count > kIndexEntries ||
            b.offsets[b.count - 1] != st.lastChunk || b.count != (st.chunkCount - 1) % kIndexEntries + 1)
            return false;
        maxEnd = std::max<uint64_t>(maxEnd, uint64_t(st.lastIndex) + sizeof b);
    }
    return size == maxEnd && indexChainsWhole();
}

// Every index block from each stream's first to its last: whole headers,
// links both ways, full blocks before the last, as many as the count needs.
bool CStorage::indexChainsWhole() const {
    for (int s = 0; s < 2; ++s) {
        const StreamRecord& st = m_streams[s];
        if (st.chunkCount == 0) {
            if (st.firstIndex != -1) return false;
            continue;
        }
        if (st.firstIndex < int32_t(kHeaderBytes)) return false;
        const uint64_t blocks = (uint64_t(st.chunkCount) + kIndexEntries - 1) / kIndexEntries;
        uint32_t at = uint32_t(st.firstIndex);
        int32_t previous = -1;
        for (uint64_t i = 0; i < blocks; ++i) {
            uint8_t head[offsetof(IndexBlock, stamps)];
            IndexBlock b;
            if (m_file.ReadAt(at, head, sizeof head) != sizeof head) return false;
            std::memcpy(&b, head, sizeof head);
            const bool last = i + 1 == blocks;
            const uint32_t want = last ? (st.chunkCount - 1) % kIndexEntries + 1 : kIndexEntries;
            if (!ChunkValid(b.chunk, MakeFourCC("INDX")) || b.chunk.ownOffset != at ||
                b.chunk.previous != previous || b.count != want)
                return false;
            if (last ? (b.chunk.next != 0 || at != st.lastIndex) : b.chunk.next <= at) return false;
            previous = int32_t(at);
            at = b.chunk.next;
        }
    }
    return true;
}

namespace {

struct ScannedChunk {
    uint32_t offset;
    HourStamp first;  // video: frame stamp; audio: start stamp
    HourStamp last;   // audio: end stamp
    int32_t previous;
    uint32_t next;
    uint32_t slot = 0;  // video: the entry it names on disk
};

int kindOf(uint32_t tag) {
    if (platform::SameFourCCIgnoringCase(tag, MakeFourCC("VIDO"))) return 0;
    if (platform::SameFourCCIgnoringCase(tag, MakeFourCC("AUDO"))) return 1;
    if (platform::SameFourCCIgnoringCase(tag, MakeFourCC("TEXT"))) return 2;
    if (platform::SameFourCCIgnoringCase(tag, MakeFourCC("INDX"))) return 3;
    return -1;
}

constexpr uint32_t kRecordLength[4] = {68, 48, 108, 4144};

}  // namespace

// Reads for the scan through one buffer that moves forward with it, so a
// file packed with headers that lead nowhere costs one pass, not a read per
// header.
class ScanWindow {
public:
    ScanWindow(const CStorageFile& f, uint64_t size) : f_(f), size_(size), buf_(kBytes) {}
    // n bytes at offset (n <= kMaxRead); false when the file has fewer.
    bool read(uint64_t offset, void* out, size_t n) {
        if (offset + n > size_) return false;
        if (offset < base_ || offset + n > base_ + have_) {
            base_ = offset;
            have_ = f_.ReadAt(offset, buf_.data(), size_t(std::min<uint64_t>(kBytes, size_ - offset)));
            if (n > have_) return false;
        }
        std::memcpy(out, buf_.data() + (offset - base_), n);
        return true;
    }
    static constexpr size_t kMaxRead = sizeof(IndexBlock);

private:
    static constexpr size_t kBytes = 1 << 16;
    const CStorageFile& f_;
    uint64_t size_;
    std::vector<uint8_t> buf_;
    uint64_t base_ = 0;
    size_t have_ = 0;
};

// Finds the next position at or after `from` that holds a chunk header naming
// its own position; size when there is none.
static uint64_t findNextHeader(ScanWindow& w, uint64_t from, uint64_t size) {
    for (uint64_t at = from; at + sizeof(RecordingChunkHeader) <= size; ++at) {
        RecordingChunkHeader h;
        if (!w.read(at, &h, sizeof h)) break;
        if (h.ownOffset == at && kindOf(h.tag) >= 0) return at;
    }
    return size;
}

// What the file holds, chunk by chunk as written.
struct CStorage::ChunkScan {
    std::vector<ScannedChunk> data[3];  // video, audio, text
    // Video and audio index blocks (offset, block) whose first entry names a
    // chunk scanned before them.
    std::vector<std::pair<uint32_t, IndexBlock>> blocks[2];
    uint64_t end = 0;       // where the scan stopped
    uint64_t wholeEnd = 0;  // end of the last whole chunk or block
};

// A repaired copy of the chains, kept in memory until the first append
// writes it (applyRecovery): the chunks found, index chains over them and
// the data chunks linked in the order written.
void CStorage::buildRecovery() {
    auto rec = std::make_unique<Recovery>();
    std::memcpy(rec->diskStreams, m_streams, sizeof m_streams);
    rec->diskSize = m_file.Length();
    const ChunkScan scan = scanChunks(std::min<uint64_t>(rec->diskSize, kMaxFileBytes));
    rec->scannedEnd = scan.end;
    rec->wholeEnd = scan.wholeEnd;
    rebuildIndexChains(scan, *rec);
    relinkDataChains(scan, *rec);
    m_chunkCounter = 4 + m_streams[0].chunkCount + m_streams[1].chunkCount + m_streams[2].chunkCount;
    m_recovery = std::move(rec);
}

// Walks the chunks as written. A header that does not name its own position
// ends a chunk early: look for the next one that does, and drop a chunk that
// the next header cuts short (a write the crash interrupted).
CStorage::ChunkScan CStorage::scanChunks(uint64_t size) const {
    ChunkScan scan;
    auto& data = scan.data;
    auto& blocks = scan.blocks;
    ScanWindow w(m_file, size);
    uint64_t pos = kHeaderBytes;
    scan.wholeEnd = kHeaderBytes;
    while (pos + sizeof(RecordingChunkHeader) <= size) {
        RecordingChunkHeader h;
        w.read(pos, &h, sizeof h);
        const int kind = kindOf(h.tag);
        if (kind < 0 || h.ownOffset != pos) {
            pos = findNextHeader(w, pos + 1, size);
            continue;
        }
        const uint64_t total = kind == 3 ? 4144 : uint64_t(kRecordLength[kind]) + h.length;
        uint64_t end = pos + total;
        if (end > size) {
            pos = findNextHeader(w, pos + 1, size);
            continue;
        }
        if (end + sizeof(RecordingChunkHeader) <= size) {
            RecordingChunkHeader nh;
            w.read(end, &nh, sizeof nh);
            if (kindOf(nh.tag) < 0 || nh.ownOffset != end) {
                const uint64_t q = findNextHeader(w, pos + 1, size);
                if (q < end) {
                    pos = q;
                    continue;
                }
                end = q;  // junk between this chunk and the next: skip it
            }
        }
        scan.wholeEnd = std::max(scan.wholeEnd, pos + total);
        if (kind == 0) {
            VideoFrameRecord v;
            if (w.read(pos, &v, sizeof v))
                data[0].push_back({uint32_t(pos), v.stamp, v.stamp, h.previous, h.next, v.slot});
        } else if (kind == 1) {
            AudioBlockRecord a;
            if (w.read(pos, &a, sizeof a))
                data[1].push_back({uint32_t(pos), a.startStamp, a.endStamp, h.previous, h.next});
        } else if (kind == 2) {
            data[2].push_back({uint32_t(pos), 0, 0, h.previous, h.next});
        } else {
            IndexBlock b;
            if (w.read(pos, &b, sizeof b) && b.count >= 1 && b.count <= kIndexEntries) {
                for (int s = 0; s < 2; ++s) {
                    const auto& d = data[s];
                    const auto it =
                        std::lower_bound(d.begin(), d.end(), b.offsets[0],
                                         [](const ScannedChunk& c, uint32_t o) { return c.offset < o; });
                    if (it != d.end() && it->offset == b.offsets[0]) blocks[s].push_back({uint32_t(pos), b});
                }
            }
        }
        pos = end;
    }
    scan.end = pos;
    return scan;
}

// The video and audio index chains over the scanned chunks, 512 to a block.
// The g-th block found on disk stays in its place when it starts the g-th
// group; other groups get blocks that exist only in memory (offsets from
// kMaxFileBytes up) until written. Blocks that differ from the disk go to
// rec.blocks; the stream records get the new chain ends.
void CStorage::rebuildIndexChains(const ChunkScan& scan, Recovery& rec) {
    uint32_t synthetic = uint32_t(kMaxFileBytes);
    for (int s = 0; s < 2; ++s) {
        const auto& d = scan.data[s];
        const auto& blocks = scan.blocks[s];
        const size_t groups = (d.size() + kIndexEntries - 1) / kIndexEntries;
        std::vector<uint32_t> chain;
        for (size_t g = 0; g < groups; ++g) {
            const bool have = g < blocks.size() && g == chain.size() &&
                              blocks[g].second.offsets[0] == d[g * kIndexEntries].offset;
            chain.push_back(have ? blocks[g].first : synthetic++);
        }
        for (size_t g = 0; g < groups; ++g) {
            IndexBlock b{};
            const bool onDisk = chain[g] < kMaxFileBytes;
            if (onDisk) b.chunk = blocks[g].second.chunk;
            b.chunk.tag = MakeFourCC("INDX");
            b.chunk.dateStamp = m_header.chunk.dateStamp;
            b.chunk.ownOffset = chain[g];
            b.chunk.length = 0;
            b.chunk.previous = g == 0 ? -1 : int32_t(chain[g - 1]);
            b.chunk.next = g + 1 < groups ? chain[g + 1] : 0;
            if (!onDisk) b.chunk.sequence = 0;
            const size_t first = g * kIndexEntries;
            b.count = uint32_t(std::min<size_t>(kIndexEntries, d.size() - first));
            for (uint32_t i = 0; i < b.count; ++i) {
                const ScannedChunk& c = d[first + i];
                b.offsets[i] = c.offset;
                b.stamps[i] = (s == 0 || i == 0) ? c.first : c.last;
                // Steps go by a frame's entry: frames after a lost one move up.
                if (s == 0 && c.slot != i) rec.slots[c.offset] = i;
            }
            if (s == 0) {
                b.firstStamp = b.stamps[0];
                b.firstOffset = b.offsets[0];
                if (b.count > 1) {
                    b.latestStamp = b.stamps[b.count - 1];
                    b.latestOffset = b.offsets[b.count - 1];
                }
            } else {
                b.latestStamp = b.stamps[b.count - 1];
                b.latestOffset = b.offsets[b.count - 1];
            }
            if (!onDisk || std::memcmp(&b, &blocks[g].second, sizeof b) != 0) rec.blocks[chain[g]] = b;
        }
        StreamRecord& st = m_streams[s];
        st.firstIndex = chain.empty() ? -1 : int32_t(chain.front());
        st.lastIndex = chain.empty() ? 0 : chain.back();
        rec.chain[s] = std::move(chain);
    }
}

// Every stream's data chunks linked in the order written; links that differ
// from the disk go to rec.links, counts and ends to the stream records.
void CStorage::relinkDataChains(const ChunkScan& scan, Recovery& rec) {
    for (int s = 0; s < 3; ++s) {
        const auto& d = scan.data[s];
        for (size_t i = 0; i < d.size(); ++i) {
            const int32_t previous = i == 0 ? -1 : int32_t(d[i - 1].offset);
            const uint32_t next = i + 1 < d.size() ? d[i + 1].offset : 0;
            if (d[i].previous != previous || d[i].next != next) rec.links[d[i].offset] = {previous, next};
        }
        StreamRecord& st = m_streams[s];
        st.chunkCount = uint32_t(d.size());
        st.firstChunk = d.empty() ? -1 : int32_t(d.front().offset);
        st.lastChunk = d.empty() ? 0 : d.back().offset;
    }
}

// Makes the disk match the repaired copy before the first append: the last
// chunks' forward links are cleared, missing index blocks are written at the
// end and every changed block and the stream records are rewritten.
void CStorage::applyRecovery() {
    m_tailChunk = 0;  // chunks are patched here
    Recovery& rec = *m_recovery;
    uint64_t end = m_file.Length();
    if (rec.wholeEnd >= kHeaderBytes && rec.wholeEnd < end && end <= kMaxFileBytes) {
        // Bytes after the last whole chunk are a write cut short (a crash,
        // a full disk): cut them off before anything is written after them.
        m_file.Truncate(rec.wholeEnd);
        end = rec.wholeEnd;
    }
    for (const auto& [offset, link] : rec.links) {
        const uint32_t words[2] = {uint32_t(link.first), link.second};
        m_file.WriteAt(uint64_t(offset) + offsetof(RecordingChunkHeader, previous), words, 8);
    }
    for (const auto& [offset, slot] : rec.slots)
        m_file.WriteAt(uint64_t(offset) + offsetof(VideoFrameRecord, slot), &slot, 4);
    for (int s = 0; s < 2; ++s) {
        const auto& chain = rec.chain[s];
        std::vector<IndexBlock> blocks(chain.size());
        std::vector<bool> changed(chain.size());
        std::vector<uint32_t> at(chain.size());
        for (size_t g = 0; g < chain.size(); ++g) {
            const auto it = rec.blocks.find(chain[g]);
            changed[g] = it != rec.blocks.end();
            if (changed[g])
                blocks[g] = it->second;
            else if (m_file.ReadAt(chain[g], &blocks[g], sizeof(IndexBlock)) != sizeof(IndexBlock))
                throw CStorageFileException("cannot read index block of " + m_openPath);
            at[g] = chain[g];
            if (chain[g] >= kMaxFileBytes) {  // exists only in memory: goes to the end
                at[g] = uint32_t(end);
                end += sizeof(IndexBlock);
                blocks[g].chunk.sequence = m_chunkCounter++;
            }
        }
        if (end > kMaxFileBytes)
            throw CStorageFileException("recording file too large to repair: " + m_openPath);
        for (size_t g = 0; g < chain.size(); ++g) {
            IndexBlock& b = blocks[g];
            const RecordingChunkHeader before = b.chunk;
            b.chunk.ownOffset = at[g];
            b.chunk.previous = g == 0 ? -1 : int32_t(at[g - 1]);
            b.chunk.next = g + 1 < chain.size() ? at[g + 1] : 0;
            if (changed[g] || std::memcmp(&before, &b.chunk, sizeof before) != 0)
                m_file.WriteAt(at[g], &b, sizeof b);
        }
        m_streams[s].firstIndex = at.empty() ? -1 : int32_t(at.front());
        m_streams[s].lastIndex = at.empty() ? 0 : at.back();
    }
    m_file.WriteAt(kVideoStreamOffset, m_streams, sizeof m_streams);
    m_file.Flush();
    m_recovery.reset();
    m_fileEnd = m_knownSize = end;
    if (!m_quietRepair)
        logNote("Recording file repaired after an interrupted write: " + m_openPath + " (" +
                std::to_string(m_streams[0].chunkCount) + " frames, " +
                std::to_string(m_streams[1].chunkCount) + " audio blocks)");
    m_quietRepair = false;
    loadLastRecords();
}

// ---- appending -----------------------------------------------------------------------------

bool CStorage::prepareAppend(std::time_t time, bool switchHourFirst) {
    if (switchHourFirst) {
        refreshSavePath();
        if (!switchHour(time, Intent::Write)) return false;
    }
    if (!m_file.IsOpen()) return false;
    if (m_stale || !m_file.IsWritable()) {
        const bool afterFailure = m_stale;
        const std::string path = m_openPath;
        const bool writer = m_writer;
        const int hourKey = m_hourKey;
        resetFileState();
        claimPath(path);
        if (!m_file.Open(path, CStorageFile::Mode::ReadWrite)) {
            m_file.Open(path, CStorageFile::Mode::Read);
            m_openPath = path;
            loadOpenFile();
            m_hourKey = hourKey;
            throw CStorageFileException("recording file is read-only: " + path);
        }
        m_openPath = path;
        if (!loadOpenFile()) {
            resetFileState();
            return false;
        }
        m_writer = writer;
        m_hourKey = hourKey;
        // The caller heard of the failed write; its repair needs no note.
        m_quietRepair = afterFailure;
    }
    if (m_recovery) applyRecovery();
    m_writer = true;
    return true;
}

void CStorage::writeStream(uint32_t streamId) {
    const int i = StreamIndex(streamId);
    m_file.Rewrite(kVideoStreamOffset + 52u * unsigned(i), &m_streams[i], sizeof m_streams[i]);
}

namespace {
constexpr size_t kMaxTailBytes = 32 * 1024;
}  // namespace

// Links a new data chunk at newOffset after the stream's last chunk and
// counts it; returns the previous link for its header.
int32_t CStorage::linkDataChunk(uint32_t streamId, uint32_t newOffset) {
    StreamRecord& st = stream(streamId);
    int32_t previous = -1;
    m_tailLink = 0;
    if (st.chunkCount == 0) {
        st.firstChunk = int32_t(newOffset);
    } else {
        const uint64_t link = uint64_t(st.lastChunk) + offsetof(RecordingChunkHeader, next);
        if (m_tailChunk != 0 && m_tailChunk == st.lastChunk && link + m_tail.size() == newOffset) {
            // Goes out with the new chunk's bytes (endChunk).
            std::memcpy(m_tail.data(), &newOffset, 4);
            m_tailLink = uint32_t(link);
        } else {
            // A rewrite: held writes keep it until the new chunk is out.
            m_file.Rewrite(link, &newOffset, 4);
        }
        previous = int32_t(st.lastChunk);
    }
    m_tailChunk = 0;
    st.lastChunk = newOffset;
    st.chunkCount += 1;
    writeStream(streamId);
    return previous;
}

void CStorage::startIndexBlock(uint32_t streamId, uint32_t chunkOffset, HourStamp stamp) {
    StreamRecord& st = stream(streamId);
    IndexBlock& cur = currentBlock(streamId);
    const uint32_t at = uint32_t(m_fileEnd);
    int32_t previous = -1;
    if (st.firstIndex == -1) {
        st.firstIndex = int32_t(at);
    } else {
        cur.chunk.next = at;
        m_file.Rewrite(uint64_t(cur.chunk.ownOffset) + offsetof(RecordingChunkHeader, next), &at, 4);
        previous = int32_t(st.lastIndex);
    }
    st.lastIndex = at;
    writeStream(streamId);
    cur = {};
    cur.chunk = {MakeFourCC("INDX"), m_header.chunk.dateStamp, m_chunkCounter++, at, 0, previous, 0};
    cur.count = 1;
    cur.stamps[0] = stamp;
    cur.offsets[0] = chunkOffset;
    if (streamId == kVideoStreamId) {
        cur.firstStamp = stamp;
        cur.firstOffset = chunkOffset;
    } else {
        cur.latestStamp = stamp;
        cur.latestOffset = chunkOffset;
    }
    m_file.WriteAt(at, &cur, sizeof cur);
    m_fileEnd += sizeof cur;
}

// Entry first, then the count that makes it visible to readers.
void CStorage::addIndexEntry(uint32_t streamId, uint32_t chunkOffset, HourStamp stamp) {
    IndexBlock& cur = currentBlock(streamId);
    const uint32_t i = cur.count;
    const uint64_t base = cur.chunk.ownOffset;
    cur.stamps[i] = stamp;
    cur.offsets[i] = chunkOffset;
    cur.latestStamp = stamp;
    cur.latestOffset = chunkOffset;
    cur.count = i + 1;
    m_file.Rewrite(base + offsetof(IndexBlock, stamps) + 4 * i, &stamp, 4);
    m_file.Rewrite(base + offsetof(IndexBlock, offsets) + 4 * i, &chunkOffset, 4);
    m_file.Rewrite(base + offsetof(IndexBlock, latestStamp), &cur.latestStamp, 16);
}

void CStorage::checkRoom(uint64_t bytes) const {
    if (m_fileEnd + bytes + sizeof(IndexBlock) > kMaxFileBytes)
        throw CStorageFileException("recording file full (32-bit offsets): " + m_openPath);
}

bool CStorage::refuseStamp(HourStamp stamp, HourStamp last) {
    if (CompareHourStamps(stamp, last) >= 0) return false;
    if (!m_refusalNoted)
        logNote("Recording file " + m_openPath +
                ": data older than the file's last entry not stored (clock set back)");
    m_refusalNoted = true;
    return true;
}

// Links a new data chunk at the end of the file into its stream and fills
// its chunk header; returns its offset.
uint32_t CStorage::beginChunk(uint32_t streamId, uint32_t tag, RecordingChunkHeader& h, size_t recLen,
                              uint32_t length) {
    checkRoom(uint64_t(recLen) + length);
    if (streamId != kTextStreamId && stream(streamId).chunkCount != 0) {
        const IndexBlock& cur = currentBlock(streamId);
        if (cur.count == 0 || cur.chunk.ownOffset < kHeaderBytes)
            throw CStorageFileException("index of " + m_openPath + " cannot be read");
    }
    const uint32_t at = uint32_t(m_fileEnd);
    const int32_t previous = linkDataChunk(streamId, at);
    h = {tag, m_header.chunk.dateStamp, m_chunkCounter++, at, length, previous, 0};
    return at;
}

// Writes record and payload at the end and indexes the chunk: a new block
// stamped openStamp, or an entry stamped entryStamp (no index for text).
void CStorage::endChunk(uint32_t streamId, const void* record, size_t recLen, std::span<const iovec> payload,
                        uint32_t length, HourStamp openStamp, HourStamp entryStamp) {
    if (payload.size() > kMaxPayloadPieces) throw std::invalid_argument("frame in too many pieces");
    const uint32_t at = uint32_t(m_fileEnd);
    // One call: [the former last chunk again, same bytes but its link,] this record, its payload.
    iovec pieces[CStorageFile::kMaxPieces];
    size_t n = 0;
    if (m_tailLink != 0) pieces[n++] = {m_tail.data(), m_tail.size()};
    pieces[n++] = {const_cast<void*>(record), recLen};
    for (const iovec& p : payload) pieces[n++] = p;
    m_file.WriteAtV(m_tailLink != 0 ? m_tailLink : at, {pieces, n});
    m_tailLink = 0;
    m_fileEnd += recLen + length;
    // Kept only while rewriting it costs less than a second call would.
    constexpr size_t kNext = offsetof(RecordingChunkHeader, next);
    if (recLen >= sizeof(RecordingChunkHeader) && recLen - kNext + length <= kMaxTailBytes) {
        m_tail.resize(recLen - kNext + length);
        std::memcpy(m_tail.data(), static_cast<const uint8_t*>(record) + kNext, recLen - kNext);
        size_t to = recLen - kNext;
        for (const iovec& p : payload) {
            if (p.iov_len) std::memcpy(m_tail.data() + to, p.iov_base, p.iov_len);
            to += p.iov_len;
        }
        m_tailChunk = at;
    }
    if (streamId != kTextStreamId) {
        const IndexBlock& cur = currentBlock(streamId);
        if (stream(streamId).chunkCount == 1 || cur.count >= kIndexEntries)
            startIndexBlock(streamId, at, openStamp);
        else
            addIndexEntry(streamId, at, entryStamp);
    }
    // Held writes go out between chunks, where the file is whole.
    if (m_file.HeldFull()) m_file.CommitWrites();
}

bool CStorage::AppendVideoFrame(const void* data, uint16_t width, uint16_t height, uint16_t bitsPerPixel,
                                uint32_t fourcc, uint32_t length, bool keyFrame, std::time_t time,
                                const HourStamp* stamp, bool switchHourFirst) {
    const iovec piece{const_cast<void*>(data), length};
    return AppendVideoFrame({&piece, 1}, width, height, bitsPerPixel, fourcc, keyFrame, time, stamp,
                            switchHourFirst);
}

bool CStorage::AppendVideoFrame(std::span<const iovec> payload, uint16_t width, uint16_t height,
                                uint16_t bitsPerPixel, uint32_t fourcc, bool keyFrame, std::time_t time,
                                const HourStamp* stamp, bool switchHourFirst) {
    uint64_t total = 0;
    for (const iovec& p : payload) total += p.iov_len;
    if (total > UINT32_MAX) throw std::invalid_argument("frame too large");
    const uint32_t length = uint32_t(total);
    const HourStamp s = stamp ? *stamp : CurrentHourStamp();
    if (!prepareAppend(time, switchHourFirst)) return false;
    StreamRecord& st = m_streams[0];
    if (st.chunkCount && refuseStamp(s, m_lastVideo.stamp)) return false;
    // A frame that depends on a key frame must find it in this file.
    if (!keyFrame && m_lastKey == 0) return false;
    try {
        const bool first = st.chunkCount == 0;
        VideoFrameRecord r{};
        const uint32_t at = beginChunk(kVideoStreamId, MakeFourCC("VIDO"), r.chunk, sizeof r, length);
        if (!first) m_lastVideo.chunk.next = at;
        r.recordLength = sizeof r;
        r.stamp = s;
        r.width = width;
        r.height = height;
        r.bitsPerPixel = bitsPerPixel;
        r.fourcc = fourcc;
        r.frameBytes = length;
        r.latestText = m_latestText;
        if (keyFrame) m_lastKey = at;
        r.keyFrame = keyFrame ? 0 : m_lastKey;
        r.slot = first ? 0 : m_videoBlock.count % kIndexEntries;
        endChunk(kVideoStreamId, &r, sizeof r, payload, length, s, s);
        m_lastVideo = r;
        m_slot = int(r.slot);
    } catch (...) {
        m_stale = true;
        throw;
    }
    // On the flush thread: the next append does not wait for the disk.
    if (m_flushCounter == 50 * m_channel + 200) m_file.FlushLater();
    if (m_flushCounter > 1000) m_flushCounter = 0;
    ++m_flushCounter;
    m_dirty = 1;
    return true;
}

bool CStorage::AppendAudioBlock(const void* data, uint32_t formatWord, uint32_t length, std::time_t time,
                                const HourStamp* startStamp, const HourStamp* endStamp,
                                bool switchHourFirst) {
    const bool given = startStamp && endStamp;
    const HourStamp now = given ? 0 : CurrentHourStamp();
    if (!prepareAppend(time, switchHourFirst)) return false;
    const HourStamp start = given ? *startStamp : now;
    const HourStamp end = given ? *endStamp : now;
    StreamRecord& st = m_streams[1];
    if (st.chunkCount && refuseStamp(start, m_lastAudio.startStamp)) return false;
    try {
        AudioBlockRecord r{};
        beginChunk(kAudioStreamId, MakeFourCC("AUDO"), r.chunk, sizeof r, length);
        r.recordLength = sizeof r;
        r.startStamp = start;
        r.endStamp = end;
        r.formatWord = formatWord;
        r.audioBytes = length;
        const iovec piece{const_cast<void*>(data), length};
        endChunk(kAudioStreamId, &r, sizeof r, {&piece, 1}, length, start, end);
        m_lastAudio = r;
    } catch (...) {
        m_stale = true;
        throw;
    }
    m_dirty = 1;
    return true;
}

bool CStorage::AppendText(const std::string& text, const LogFont& font, uint32_t colour, uint16_t value104,
                          uint32_t value36, std::time_t time, const HourStamp* stamp, bool switchHourFirst) {
    const HourStamp now = stamp ? *stamp : CurrentHourStamp();
    if (switchHourFirst) {
        refreshSavePath();
        if (!switchHour(time, Intent::Write)) return false;
    }
    if (text.empty()) {
        m_latestText = 0;
        return true;
    }
    if (text.size() > 0xFFFF || !prepareAppend(time, false)) return false;
    try {
        TextRecord r{};
        const uint32_t length = uint32_t(text.size());
        const uint32_t at = beginChunk(kTextStreamId, MakeFourCC("TEXT"), r.chunk, sizeof r, length);
        r.recordLength = sizeof r;
        r.stamp = now;
        r.value36 = value36;
        r.font = font;
        r.colour = colour;
        r.value104 = value104;
        r.textBytes = uint16_t(length);
        const iovec piece{const_cast<char*>(text.data()), length};
        endChunk(kTextStreamId, &r, sizeof r, {&piece, 1}, length, 0, 0);
        m_latestText = at;
        m_lastText = r;
    } catch (...) {
        m_stale = true;
        throw;
    }
    m_dirty = 1;
    return true;
}

void CStorage::HoldWrites(bool on) {
    m_file.HoldWrites(on);
    if (!on) CommitWrites();  // tells of a failed last commit
}

void CStorage::CommitWrites() {
    try {
        m_file.CommitWrites();
    } catch (...) {
        m_stale = true;
        throw;
    }
}

void CStorage::Flush(bool withSideIndex) {
    if (!m_file.IsOpen()) return;
    m_file.Flush();
    if (withSideIndex) WriteSideIndex(false);
}

// ---- side index --------------------------------------------------------------------------

// Walks a stream's index chain from its first block; links must move forward
// and the walk ends after as many blocks as the file can hold.
bool CStorage::walkIndexChain(uint32_t streamId, std::vector<SideIndexEntry>& out, IndexBlock* last) const {
    out.clear();
    const StreamRecord& st = m_streams[StreamIndex(streamId)];
    if (st.firstIndex == -1) return true;
    const uint64_t limit = fileSize(0) / sizeof(IndexBlock) + 2 +
                           (m_recovery ? m_recovery->chain[StreamIndex(streamId)].size() : 0);
    uint32_t at = uint32_t(st.firstIndex);
    IndexBlock b;
    while (at != 0) {
        if (out.size() >= limit || !readIndexBlock(at, b)) return false;
        out.push_back({b.stamps[0], b.stamps[b.count - 1], at});
        if (b.chunk.next != 0 && b.chunk.next <= at) return false;
        at = b.chunk.next;
    }
    if (last) *last = b;
    return true;
}

bool CStorage::buildSideTables(std::vector<SideIndexEntry>& video, std::vector<SideIndexEntry>& audio) const {
    const bool v = walkIndexChain(kVideoStreamId, video, nullptr);
    const bool a = walkIndexChain(kAudioStreamId, audio, nullptr);
    return v && a;
}

bool CStorage::WriteSideIndex(bool force) {
    const std::string path = !m_openPath.empty()
                                 ? SideIndexPathFor(m_openPath)
                                 : (!m_filePath.empty() ? SideIndexPathFor(m_filePath) : m_sidePath);
    if (path.empty() || !m_file.IsOpen()) return false;
    std::error_code ec;
    if (!force && fs::exists(path, ec) && !(m_dirty && m_chunkCounter > 4)) return false;
    std::vector<SideIndexEntry> video, audio;
    IndexBlock lastV{}, lastA{};
    const bool vOk = walkIndexChain(kVideoStreamId, video, &lastV);
    const bool aOk = walkIndexChain(kAudioStreamId, audio, &lastA);
    // A chain that breaks part way would give a side index with less than
    // the file holds: the one on disk stays, readers rebuild from the chunks.
    if (!vOk || !aOk) {
        logNote("Side index not written, index chain broken: " + path);
        return false;
    }
    if (!video.empty()) m_videoBlock = lastV;
    if (!audio.empty()) m_audioBlock = lastA;
    if (video.empty() && audio.empty()) {
        fs::remove(path, ec);
        removeIfEmptyDir(parentOf(path));
        return true;
    }
    std::vector<uint8_t> bytes(16 + 12 * (video.size() + audio.size()));
    auto put = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    put(0, 8);
    put(4, uint32_t(12 + 12 * video.size()));
    put(8, uint32_t(video.size()));
    if (!video.empty()) std::memcpy(bytes.data() + 12, video.data(), 12 * video.size());
    put(12 + 12 * video.size(), uint32_t(audio.size()));
    if (!audio.empty()) std::memcpy(bytes.data() + 16 + 12 * video.size(), audio.data(), 12 * audio.size());
    return platform::replaceFile(path,
                                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- repairs of files no writer opens again -------------------------------------------------

int CStorage::RepairDay(const std::string& root, std::time_t day) {
    int repaired = 0;
    std::error_code ec;
    const std::string dayName = DayFolderName(day);
    for (const auto& channel : fs::directory_iterator(root, ec)) {
        if (!isChannelFolderName(channel.path().filename().string()) || !channel.is_directory(ec)) continue;
        std::error_code dayEc;
        for (const auto& file : fs::directory_iterator(channel.path() / dayName, dayEc)) {
            std::error_code fileEc;
            if (file.path().extension() != ".qmr" || !file.is_regular_file(fileEc)) continue;
            const std::string path = file.path().string();
            if (!claimForRepair(path)) continue;  // its writer repairs it
            CStorage s;
            s.m_repairing = true;
            if (s.repairFile(path)) ++repaired;
            s.Close();
            releaseRepair(path);
        }
    }
    return repaired;
}

// The writer's repair before its first append, without the append.
bool CStorage::repairFile(const std::string& path) {
    if (!openPath(path, Intent::Modify) || !m_recovery || !m_file.IsWritable()) return false;
    try {
        applyRecovery();
    } catch (const CStorageFileException& e) {
        logNote(std::string("Recording file could not be repaired: ") + e.what());
        return false;
    }
    m_writer = true;
    m_dirty = 1;  // its side index follows the repaired chains
    return true;
}

// ---- closing -------------------------------------------------------------------------------

bool CStorage::Close() {
    if (!m_file.IsOpen()) return false;
    try {
        m_file.CommitWrites();
    } catch (const CStorageFileException&) {
        m_stale = true;  // mended just below
    }
    // A writer whose last write failed mends the file before leaving it: no
    // later append would, and a cut-off tail must not wait for the next start.
    if (m_writer && m_stale) {
        try {
            prepareAppend(0, false);
        } catch (const CStorageFileException&) {
            // Still refused: the day's repair at the next start mends it.
        }
        if (!m_file.IsOpen()) {
            resetFileState();
            return true;
        }
    }
    const bool writer = m_writer;
    const bool empty = m_chunkCounter <= 4;
    const std::string path = m_openPath;
    if (writer) WriteSideIndex(false);
    m_file.Close();
    if (writer && empty) {
        ::unlink(path.c_str());
        removeIfEmptyDir(parentOf(path));
    }
    resetFileState();
    m_hourKey = -1;
    return true;
}

void CStorage::Shutdown() {
    Close();
    FreeBuffers();
}

bool CStorage::FreeBuffers() {
    const bool was = m_sideLoaded;
    m_videoSide.clear();
    m_audioSide.clear();
    m_sideLoaded = false;
    return was;
}

uint32_t CStorage::GetVideoFrameCount(std::time_t time) {
    if (time != 0) {
        std::error_code ec;
        const std::string path =
            m_channelFolder + DayFolderName(time) + "/" + HourFileName(time, m_channel, "qmr");
        if (m_channelFolder.empty() || !fs::exists(path, ec) || !switchHour(time, Intent::Read)) return 0;
    }
    if (!m_file.IsOpen()) return 0;
    refreshHeader();
    return m_streams[0].chunkCount;
}

std::time_t CStorage::GetFileHourTime() const { return std::time_t(m_header.hourTime); }

uint32_t CStorage::GetVersion() const { return m_header.version; }
