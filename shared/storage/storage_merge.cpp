// CStorage on whole files: copies of an object, opening by path, appending
// one file's contents to another and merging two copies of an hour.
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <unistd.h>

#include "shared/storage/storage.h"
#include "shared/storage/storage_internal.h"

namespace fs = std::filesystem;
using namespace storage;

// Opens a separate handle on the other object's file and takes over its place in it: stream
// records, current blocks, last chunks and side data. If the other has no open file, nothing more
// than its channel is taken.
CStorage& CStorage::operator=(const CStorage& other) {
    if (this == &other) return *this;
    Shutdown();
    m_channel = other.m_channel;
    m_rootGeneration = 0;  // the folder below comes from the other object
    if (!other.m_file.IsOpen()) return *this;
    claimPath(other.m_openPath);
    if (!m_file.Open(other.m_openPath, CStorageFile::Mode::ReadWrite) &&
        !m_file.Open(other.m_openPath, CStorageFile::Mode::Read)) {
        resetFileState();
        return *this;
    }
    m_openPath = other.m_openPath;
    m_sidePath = other.m_sidePath;
    m_header = other.m_header;
    std::memcpy(m_streams, other.m_streams, sizeof m_streams);
    m_channelFolder = other.m_channelFolder;
    m_filePath = other.m_filePath;
    m_chunkCounter = other.m_chunkCounter;
    m_videoBlock = other.m_videoBlock;
    m_audioBlock = other.m_audioBlock;
    m_lastText = other.m_lastText;
    m_latestText = other.m_latestText;
    m_lastVideo = other.m_lastVideo;
    m_lastAudio = other.m_lastAudio;
    m_flushCounter = other.m_flushCounter;
    m_dirty = other.m_dirty;
    m_videoSide = other.m_videoSide;
    m_audioSide = other.m_audioSide;
    m_sideLoaded = other.m_sideLoaded;
    m_slot = other.m_slot;
    m_lastKey = other.m_lastKey;
    m_knownSize = m_file.Length();
    // A deep copy, so that neither object changes the other's rebuilt index.
    if (other.m_recovery) m_recovery = std::make_unique<Recovery>(*other.m_recovery);
    // The hour and root are not copied: the first hour switch reopens the file.
    m_hourKey = -1;
    m_openRoot.clear();
    return *this;
}

bool CStorage::OpenFile(const std::string& path) {
    Close();
    return openPath(path, Intent::Modify);
}

// Appends the source's main chain chunk by chunk: audio on channel 0, otherwise video with the
// texts its frames refer to. Both files must have the same version and hour, and the source must
// start strictly after this file ends. A failure partway leaves the chunks appended so far in
// place; MergeHourFiles therefore discards its temporary copy.
bool CStorage::AppendFileContents(CStorage& source) {
    if (!m_file.IsOpen() || !source.m_file.IsOpen() || m_header.version != source.m_header.version ||
        m_header.hourTime != source.m_header.hourTime)
        return false;
    Payload payload;
    if (m_channel == 0) {
        AudioBlockRecord last, rec;
        if (!ReadLastAudio(last, nullptr) || !source.ReadFirstAudio(rec, nullptr) ||
            CompareHourStamps(last.endStamp, rec.startStamp) >= 0)
            return false;
        // Bounds the walk in case the next links form a loop: a chunkCount of 3 allows four
        // passes, and a walk that has not met a next of 0 by then fails.
        for (uint64_t n = 0; n <= source.m_streams[1].chunkCount; ++n) {
            if (!source.ReadAudioData(rec, payload)) return false;
            const HourStamp start = rec.startStamp, end = rec.endStamp;
            if (!AppendAudioBlock(payload.data(), rec.formatWord, rec.chunk.length, 0, &start, &end, false))
                return false;
            if (rec.chunk.next == 0) return true;
            rec = source.ReadNextAudio(nullptr, rec);
            if (rec.chunk.sequence == kBadSequence) return false;
        }
        return false;
    }
    VideoFrameRecord last, rec;
    if (!ReadLastVideo(last, nullptr) || !source.ReadFirstVideo(rec, nullptr) ||
        CompareHourStamps(last.stamp, rec.stamp) >= 0)
        return false;
    // Makes the first frame count as a change, so a first frame without text resets m_latestText
    // instead of carrying on this file's last text. For latestText values 500, 500, 900, 0, a text
    // is appended before the first and third frames and cleared before the fourth.
    uint64_t previousText = ~uint64_t(0);
    for (uint64_t n = 0; n <= source.m_streams[0].chunkCount; ++n) {
        if (!source.ReadVideoData(rec, payload)) return false;
        if (rec.latestText != previousText) {
            previousText = rec.latestText;
            if (rec.latestText == 0) {
                m_latestText = 0;
            } else {
                TextRecord t;
                std::string text;
                if (!source.ReadTextOfVideo(rec, t, &text) ||
                    !AppendText(text, t.font, t.colour, t.value104, t.value36, 0, &t.stamp, false))
                    return false;
            }
        }
        const HourStamp stamp = rec.stamp;
        if (!AppendVideoFrame(payload.data(), rec.width, rec.height, rec.bitsPerPixel, rec.fourcc,
                              rec.chunk.length, rec.keyFrame == 0, ChunkTime(rec), &stamp, false))
            return false;
        if (rec.chunk.next == 0) return true;
        rec = source.StepVideo(nullptr, rec, 1);
        if (rec.chunk.sequence == kBadSequence) return false;
    }
    return false;
}

namespace {

// First and last stamps of the channel's stream (start and end for audio).
bool streamSpan(CStorage& s, int channel, HourStamp& first, HourStamp& last) {
    if (channel == 0) {
        AudioBlockRecord a, b;
        if (!s.ReadFirstAudio(a, nullptr) || !s.ReadLastAudio(b, nullptr)) return false;
        first = a.startStamp;
        last = b.endStamp;
        return true;
    }
    VideoFrameRecord a, b;
    if (!s.ReadFirstVideo(a, nullptr) || !s.ReadLastVideo(b, nullptr)) return false;
    first = a.stamp;
    last = b.stamp;
    return true;
}

std::string fileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Joins the two files in a temporary copy in the target folder and renames it into place, so
// neither input is appended to. After the rename, a false result means that the new file could not
// be opened or its side index not written; the target has been replaced by then.
bool CStorage::MergeHourFiles(const std::string& pathA, const std::string& pathB,
                              const std::string& targetFolder) {
    std::string folder = targetFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string name = fileName(pathA);
    // The length test comes first because the later ones read the name up to index 12 and cut out
    // its last three characters.
    if (name != fileName(pathB) || name.size() < 13 ||
        strcasecmp(name.substr(name.size() - 3).c_str(), "qmr") != 0 || !::isdigit(uint8_t(name[11])) ||
        !::isdigit(uint8_t(name[12])))
        return false;
    const int channel = (name[11] - '0') * 10 + (name[12] - '0');

    CStorage a(pathA), b(pathB);
    HourStamp aFirst, aLast, bFirst, bLast;
    if (!a.IsOpen() || !b.IsOpen() || !streamSpan(a, channel, aFirst, aLast) ||
        !streamSpan(b, channel, bFirst, bLast))
        return false;
    CStorage* head;
    CStorage* tail;
    // The comparison is strict: a file that ends on the very stamp where the other starts counts
    // as overlapping.
    if (CompareHourStamps(aLast, bFirst) < 0) {
        head = &a;
        tail = &b;
    } else if (CompareHourStamps(bLast, aFirst) < 0) {
        head = &b;
        tail = &a;
    } else {
        return false;  // the recordings overlap
    }

    const std::string temp = folder + "~temp.qmr";
    const std::string target = folder + name;
    std::error_code ec;
    // Its error is not looked at, since copy_file sets ec again and fails when the folder is not
    // there.
    fs::create_directories(folder, ec);
    fs::copy_file(head->m_openPath, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    bool ok = false;
    {
        CStorage joined(channel, 0, folder, false);
        if (joined.OpenFile(temp)) {
            try {
                ok = joined.AppendFileContents(*tail);
                joined.Flush(false);
            } catch (const CStorageFileException& e) {
                joined.logNote(std::string("Merge failed: ") + e.what());
                ok = false;
            }
            // Close stands on the left so that it runs even when the append failed, and its own
            // failure spoils the result.
            ok = joined.Close() && ok;
        }
    }
    // When targetFolder is the folder of an input, the target is that input's own path, so both
    // are shut down before the rename.
    a.Shutdown();
    b.Shutdown();
    // This side index belongs to the temporary name and would be left behind by the rename;
    // WriteSideIndex below makes the target's own.
    fs::remove(SideIndexPathFor(temp), ec);
    // Rename over the target: the old copy stays whole until the new one replaces it.
    if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
        fs::remove(temp, ec);
        return false;
    }
    CStorage result(target);
    return result.IsOpen() && result.WriteSideIndex(true);
}
