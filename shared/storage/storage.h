#pragma once
// CStorage: one channel's hour files. It writes them (append video frames,
// audio blocks and caption texts, keep the index current, write the side
// index, move to the next hour or recording root) and reads them (walk the
// streams, step frame by frame, find a frame or audio block by time, collect
// index blocks over a time span, merge two copies of an hour).
//
// The format and its recovery rules are in FORMAT.md beside this file.
//
// Objects take no locks: one thread uses an object at a time. Several objects
// may have the same hour file open (a writer and readers).
//
// Reading never creates, changes or deletes anything on disk. Only an object
// that created the open file or appended to it writes its side index or
// removes it when it stayed empty.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/storage/records.h"
#include "shared/storage/storage_file.h"

// Receives notes about repaired or refused files (the program routes them to
// its history log). Set once at start-up; nullptr silences them.
using StorageLogHook = std::function<void(const std::string&)>;

namespace storage {
// The side index beside an hour file (same name, ".log"); keeps the case.
std::string SideIndexPathFor(const std::string& hourFile);
}  // namespace storage
void SetStorageLogHook(StorageLogHook hook);

// Names the recording root of writers made without one of their own; the
// program supplies it (the recorder's: recorder/core/save_root.h). Writers
// ask before every append, so a new answer moves the next frame; they ask
// from their own threads, so both calls must be thread-safe.
class SaveRootSource {
public:
    virtual ~SaveRootSource() = default;
    // The current root, "" when there is none. *generation receives a number
    // other than 0 that the source keeps while this answer stands, or 0 when
    // the answer is not to be kept.
    virtual std::string Root(uint64_t* generation) = 0;
    // The generation of the current answer while it still stands, else 0.
    // Asked before every append: no heap, no file access.
    virtual uint64_t Generation() = 0;
};

class CStorage {
public:
    CStorage();
    CStorage(int channel, std::time_t time, const std::string& root, bool create);
    // Full path of an hour file (".../Camera3/20030410/2003041014_03.qmr"):
    // channel and hour come from the name, the root is the folder above the
    // channel folder. Opens the file for reading; creates nothing.
    explicit CStorage(const std::string& path);
    virtual ~CStorage();
    CStorage(const CStorage&) = delete;
    // Opens the other object's file again with its own handles and copies its
    // position; the remembered hour is not copied, so the first hour switch reopens.
    CStorage& operator=(const CStorage& other);

    // The source of the root for writers given an empty root, for the whole
    // process; nullptr (the default): no such root, those writers write nothing.
    static void SetSaveRootSource(std::shared_ptr<SaveRootSource> source);

    // ---- writer ----------------------------------------------------------------
    bool Init(int channel, std::time_t time, const std::string& root, bool create);
    void SetChannel(int channel) {
        m_channel = channel;
        m_rootGeneration = 0;
    }
    // Channel folder (with trailing '/') below root, or below the save-root
    // source's current root when root is empty; "" when none can be had.
    std::string GetSavePath(const std::string& root, bool create);
    // Opens the hour file of `time` below the channel folder. Objects made
    // with create (writers) create a missing file; others only open one.
    bool SwitchToHour(std::time_t time);
    bool OpenHourFile(std::time_t time);

    // Appends throw CStorageFileException when the disk refuses a write.
    // A frame whose stamp is earlier than the stream's last stamp in the file
    // is refused (false): stamps never go backwards within a file.
    bool AppendVideoFrame(const void* data, uint16_t width, uint16_t height, uint16_t bitsPerPixel,
                          uint32_t fourcc, uint32_t length, bool keyFrame, std::time_t time,
                          const HourStamp* stamp, bool switchHour);
    // The same with the frame's bytes in pieces (up to kMaxPayloadPieces),
    // written out together with the record without gathering them first.
    static constexpr size_t kMaxPayloadPieces = CStorageFile::kMaxPieces - 2;
    bool AppendVideoFrame(std::span<const iovec> payload, uint16_t width, uint16_t height, uint16_t bitsPerPixel,
                          uint32_t fourcc, bool keyFrame, std::time_t time, const HourStamp* stamp,
                          bool switchHour);
    bool AppendAudioBlock(const void* data, uint32_t formatWord, uint32_t length, std::time_t time,
                          const HourStamp* startStamp, const HourStamp* endStamp, bool switchHour);
    bool AppendText(const std::string& text, const LogFont& font, uint32_t colour, uint16_t value104,
                    uint32_t value36, std::time_t time, const HourStamp* stamp, bool switchHour);
    // A writer that gets many frames at once (a download) may hold its
    // writes in memory and write them out together with CommitWrites (one
    // system call for many frames; other readers see nothing of them until
    // then). Close and the flushes commit too. CommitWrites throws like an
    // append; the next append mends the file.
    void HoldWrites(bool on);
    void CommitWrites();
    void Flush(bool withSideIndex);
    bool WriteSideIndex(bool force);
    bool Close();
    void Shutdown();
    bool FreeBuffers();

    std::string GetFilePath() const { return m_filePath; }
    uint32_t GetVideoFrameCount(std::time_t time);
    std::time_t GetFileHourTime() const;
    uint32_t GetVersion() const;

    // ---- readers -----------------------------------------------------------------
    // Payload buffers are resized to the record's length.
    using Payload = std::vector<uint8_t>;

    bool ReadFirstVideo(VideoFrameRecord& out, Payload* payload);
    bool ReadLastVideo(VideoFrameRecord& out, Payload* payload);
    bool ReadFirstAudio(AudioBlockRecord& out, Payload* payload);
    bool ReadLastAudio(AudioBlockRecord& out, Payload* payload);
    bool ReadLastText(TextRecord& out);
    bool ReadFirstIndexBlock(IndexBlock& out, uint32_t streamId);
    bool ReadLastIndexBlock(IndexBlock& out, uint32_t streamId);
    IndexBlock ReadNextIndexBlock(IndexBlock& current, uint32_t streamId);
    IndexBlock ReadPrevIndexBlock(IndexBlock& current, uint32_t streamId);
    VideoFrameRecord StepVideo(Payload* payload, const VideoFrameRecord& current, int step);
    VideoFrameRecord StepVideoBack(Payload* payload, const VideoFrameRecord& current, int n);
    AudioBlockRecord ReadNextAudio(Payload* payload, const AudioBlockRecord& current);
    VideoFrameRecord ReadChunkAt(const VideoFrameRecord& current);
    // The video record after `current` in its stream's chunk chain (its next
    // link), in whatever index block it stands; sequence -1 when there is
    // none. Reads the open file; the index cursor does not move.
    VideoFrameRecord ReadNextVideoInChain(const VideoFrameRecord& current);

    bool ReadVideoData(const VideoFrameRecord& record, Payload& payload);
    bool ReadAudioData(const AudioBlockRecord& record, Payload& payload);
    bool ReadTextOfVideo(const VideoFrameRecord& record, TextRecord& out, std::string* text);
    bool ReadVideoInBlock(VideoFrameRecord& out, Payload* payload, const IndexBlock& block, bool first);

    bool LoadSideIndex(std::time_t time);
    bool OpenSideIndex(std::time_t time);
    bool FindIndexBlock(IndexBlock& out, std::time_t time);
    bool SeekVideoByTime(VideoFrameRecord& out, Payload* payload, std::time_t time, bool fallBack,
                         const HourStamp* stamp);

    // By-time collectors: append the index blocks that overlap [begin, end].
    int IndexBlockCovers(IndexBlock& buffer, HourStamp first, HourStamp last, uint32_t offset);
    int CollectVideoBlocks(std::vector<IndexBlock>& list, std::time_t begin, std::time_t end);
    int CollectAudioBlocks(std::vector<IndexBlock>& list, std::time_t begin, std::time_t end);
    int SearchHour(std::vector<IndexBlock>& list, std::time_t time, uint32_t streamId);
    int SearchRange(std::vector<IndexBlock>& list, std::time_t begin, std::time_t end);

    // Stepping towards a target stamp (viewer).
    VideoFrameRecord NextVideoRecord(const VideoFrameRecord& record, HourStamp target);
    VideoFrameRecord PrevVideoRecord(const VideoFrameRecord& record, HourStamp target);
    int ReadAudioOfBlock(AudioBlockRecord& out, Payload* payload, const IndexBlock& block, bool first);
    int FindAudioIndexBlock(IndexBlock& out, std::time_t time);
    int SeekAudioByTime(AudioBlockRecord& out, Payload* payload, std::time_t time, bool fallBack);

    // ---- whole files ----------------------------------------------------------------
    bool OpenFile(const std::string& path);
    bool AppendFileContents(CStorage& source);
    // Joins two copies of one hour file into targetFolder/<name>; the target
    // is replaced by rename only when the joined file is complete.
    static bool MergeHourFiles(const std::string& pathA, const std::string& pathB,
                               const std::string& targetFolder);
    // Repairs, as a writer does before its first append, the hour files of
    // the day of `day` below `root` (every channel folder) that fail the
    // crash check, and writes their side indexes; each repair is logged.
    // Files open for writing in this process are left to their writers,
    // which wait while a repair holds their file. Returns how many.
    static int RepairDay(const std::string& root, std::time_t day);
    // True while a writer of this process holds the hour file (or its side
    // index's hour file) open: a copy may read it, nobody may remove it.
    static bool IsOpenForWriting(const std::string& path);

    // ---- state for callers and tests ----------------------------------------------------
    int Channel() const { return m_channel; }
    bool IsOpen() const { return m_file.IsOpen(); }
    // Differs after every close or open (from every other object's too): what
    // a caller read from the open file while it stays the same still holds.
    uint64_t FileSerial() const { return m_fileSerial; }
    const std::string& ChannelFolder() const { return m_channelFolder; }
    const RecordingFileHeader& FileHeader() const { return m_header; }
    const StreamRecord& Stream(uint32_t streamId) const;
    const IndexBlock& CurrentVideoBlock() const { return m_videoBlock; }
    const IndexBlock& CurrentAudioBlock() const { return m_audioBlock; }
    int CurrentSlot() const { return m_slot; }
    const std::vector<SideIndexEntry>& VideoSideIndex() const { return m_videoSide; }
    const std::vector<SideIndexEntry>& AudioSideIndex() const { return m_audioSide; }
    // True while the open file's chains were found broken and are served
    // from a repaired copy in memory.
    bool IsRecovered() const { return m_recovery != nullptr; }

private:
    // Read: never creates or writes. Modify: opens an existing file read-write
    // when it can. Write: also creates the file.
    enum class Intent { Read, Modify, Write };
    struct Recovery;

    bool switchHour(std::time_t time, Intent intent);
    bool openHour(std::time_t time, Intent intent);
    bool openPath(const std::string& path, Intent intent);
    void claimPath(const std::string& path);
    bool repairFile(const std::string& path);
    bool loadOpenFile();
    void loadLastRecords();
    void refreshSavePath();
    bool prepareAppend(std::time_t time, bool switchHourFirst);
    void checkRoom(uint64_t bytes) const;
    bool refuseStamp(HourStamp stamp, HourStamp last);
    void resetFileState();
    void writeFileHeader(std::time_t hour);
    void writeStream(uint32_t streamId);
    StreamRecord& stream(uint32_t streamId);
    IndexBlock& currentBlock(uint32_t streamId);

    uint64_t fileSize(uint64_t atLeast) const;
    void patchLinks(RecordingChunkHeader& h) const;
    bool readChunk(uint32_t offset, void* rec, size_t recLen, uint32_t tag) const;
    bool readBlock(uint32_t offset) const;
    bool chunkFromBlock(uint32_t offset, void* rec, size_t recLen, bool justRead) const;
    bool bytesFromBlock(uint64_t offset, void* out, size_t n) const;
    bool payloadFromBlock(uint32_t offset, uint32_t recLen, uint32_t length, uint8_t* out,
                          bool justRead) const;
    bool readIndexBlock(uint32_t offset, IndexBlock& out) const;
    bool readVideoAt(uint32_t offset, VideoFrameRecord& out, Payload* payload) const;
    bool readAudioAt(uint32_t offset, AudioBlockRecord& out, Payload* payload) const;
    bool readPayload(uint32_t offset, uint32_t recLen, uint32_t length, Payload& out) const;
    bool switchToRecordHour(const RecordingChunkHeader& h);
    bool readVideoEnd(VideoFrameRecord& out, Payload* payload, bool first);
    bool readAudioEnd(AudioBlockRecord& out, Payload* payload, bool first);
    bool readIndexEnd(IndexBlock& out, uint32_t streamId, bool first);
    VideoFrameRecord stepTowards(const VideoFrameRecord& record, HourStamp target, int dir);
    bool refreshHeader();

    bool checkConsistent() const;
    bool indexChainsWhole() const;
    struct ChunkScan;
    void buildRecovery();
    ChunkScan scanChunks(uint64_t size) const;
    void rebuildIndexChains(const ChunkScan& scan, Recovery& rec);
    void relinkDataChains(const ChunkScan& scan, Recovery& rec);
    void applyRecovery();
    bool buildSideTables(std::vector<SideIndexEntry>& video, std::vector<SideIndexEntry>& audio) const;
    bool walkIndexChain(uint32_t streamId, std::vector<SideIndexEntry>& out, IndexBlock* last) const;
    bool sideTablesMatch() const;
    int findBlock(IndexBlock& out, HourStamp wanted, uint32_t streamId);

    void startIndexBlock(uint32_t streamId, uint32_t chunkOffset, HourStamp stamp);
    void addIndexEntry(uint32_t streamId, uint32_t chunkOffset, HourStamp stamp);
    int32_t linkDataChunk(uint32_t streamId, uint32_t newOffset);
    uint32_t beginChunk(uint32_t streamId, uint32_t tag, RecordingChunkHeader& h, size_t recLen,
                        uint32_t length);
    void endChunk(uint32_t streamId, const void* record, size_t recLen, std::span<const iovec> payload,
                  uint32_t length, HourStamp openStamp, HourStamp entryStamp);
    bool readDataOf(const RecordingChunkHeader& h, uint32_t tag, size_t recLen, Payload& payload);
    void logNote(const std::string& text) const;

    int m_channel = 0;
    CStorageFile m_file;
    RecordingFileHeader m_header{};
    StreamRecord m_streams[3]{};
    std::string m_channelFolder;
    std::string m_filePath;
    std::string m_sidePath;
    std::string m_openPath;  // the file actually open
    uint32_t m_chunkCounter = 0;
    std::time_t m_hour = 0;
    int m_hourKey = -1;  // YYYYMMDDHH of the open file
    std::string m_openRoot;
    IndexBlock m_videoBlock{};
    IndexBlock m_audioBlock{};
    TextRecord m_lastText{};
    uint32_t m_latestText = 0;
    VideoFrameRecord m_lastVideo{};
    AudioBlockRecord m_lastAudio{};
    int m_flushCounter = 0;
    int m_dirty = 0;
    std::vector<SideIndexEntry> m_videoSide;
    std::vector<SideIndexEntry> m_audioSide;
    bool m_sideLoaded = false;
    int m_slot = 0;
    uint32_t m_lastKey = 0;
    // A reader walking the file frame by frame (stepping, the chain, the
    // data of a frame) reads a block of it in one call and takes the
    // records and payloads that follow from there; see readChunk for what
    // a block may serve. Blocks are read only within a walking call.
    enum class Walk : uint8_t { None, Forward, Back };
    class Walking;
    static constexpr size_t kReadBlockBytes = 128 * 1024;
    mutable Walk m_walk = Walk::None;
    mutable uint32_t m_walkFrom = 0;  // Back: the chunk stepped from; the block ends there
    mutable std::unique_ptr<uint8_t[]> m_block;
    mutable uint64_t m_blockAt = 0;
    mutable size_t m_blockBytes = 0;  // bytes read into m_block; 0 none

    bool m_createFiles = false;  // Init asked for folders: the public hour switch may create files
    bool m_writer = false;       // this object created the open file or appended to it
    bool m_stale = false;        // a write failed: reload the file before the next append
    bool m_quietRepair = false;  // the repair pending follows this object's own failed write
    bool m_refusalNoted = false;
    uint64_t m_fileEnd = 0;  // writer's end of file
    // The last data chunk written, from its next field to its end, while it
    // still ends the file: the next chunk of its stream then rewrites it with
    // the new link in the same call as its own bytes (one write, not two).
    std::vector<uint8_t> m_tail;
    uint32_t m_tailChunk = 0;  // its offset; 0 none
    uint32_t m_tailLink = 0;   // offset of a link carried by the next chunk write; 0 none
    mutable uint64_t m_knownSize = 0;
    uint64_t m_fileSerial = 0;
    std::string m_folderMade;  // last channel folder known to exist
    // The source's answer the channel folder was made from: generation (0 none)
    // and which source gave it.
    uint64_t m_rootGeneration = 0;
    uint64_t m_rootSource = 0;
    std::unique_ptr<Recovery> m_recovery;
    std::string m_claimed;      // the file this object holds for writing (see RepairDay)
    bool m_repairing = false;   // RepairDay's own object
};
