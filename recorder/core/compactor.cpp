#include "recorder/core/compactor.h"

#include "codec/pictran.h"
#include "platform/bytes/fourcc.h"
#include "platform/files/disk_space.h"
#include "platform/files/replace_file.h"
#include "platform/pixels/yuv420.h"
#include "recorder/core/history_log.h"
#include "shared/image/yuv_tables.h"
#include "shared/storage/storage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace compactor {

namespace {

constexpr const char* kSections[3] = {"awaited", "postponed", "completed"};

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string WithoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Inside `root` once links are followed (the parts that exist).
bool StaysInside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto ri = r.begin(), pi = p.begin();
    for (; ri != r.end(); ++ri, ++pi)
        if (pi == p.end() || *ri != *pi) return false;
    return pi != p.end();
}

}  // namespace

QueueLists ParseQueue(std::string_view text, std::vector<std::string>* dropped) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    QueueLists out;
    std::vector<std::string>* lists[3] = {&out.awaited, &out.postponed, &out.completed};
    for (int s = 0; s < 3; ++s) {
        const std::string head = std::string("[") + kSections[s] + "]";
        auto it = std::find(lines.begin(), lines.end(), std::string_view(head));
        if (it == lines.end()) continue;
        for (++it; it != lines.end() && !(!it->empty() && it->front() == '['); ++it) {
            if (it->empty()) continue;
            if (it->size() > kMaxLineBytes) {
                if (dropped)
                    dropped->push_back("line of " + std::to_string(it->size()) + " bytes in [" + kSections[s] +
                                       "]");
                continue;
            }
            lists[s]->emplace_back(*it);
        }
    }
    return out;
}

std::string FormatQueue(const QueueLists& lists) {
    std::string out;
    const std::vector<std::string>* parts[3] = {&lists.awaited, &lists.postponed, &lists.completed};
    for (int s = 0; s < 3; ++s) {
        out += std::string("[") + kSections[s] + "]\r\n";
        for (const std::string& line : *parts[s]) out += line + "\r\n";
    }
    return out;
}

bool ShouldCompact(uint64_t frames, uint64_t sizeKb) { return frames * 5120 < sizeKb * 9 / 10; }

std::string HourPrefix(const platform::SystemTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d", t.year, t.month, t.day, t.hour);
    return buf;
}

std::optional<std::string> SaveRootOf(const std::string& path, const std::vector<std::string>& saveRoots) {
    const fs::path p(path);
    if (path.empty() || !p.is_absolute() || p.lexically_normal() != p) return std::nullopt;
    const std::string name = p.filename().string();
    // "YYYYMMDDHH_NN.qmr"
    if (name.size() != 17 || !AllDigits(std::string_view(name).substr(0, 10)) || name[10] != '_' ||
        !AllDigits(std::string_view(name).substr(11, 2)) || !EqualsNoCase(std::string_view(name).substr(13), ".qmr"))
        return std::nullopt;
    const fs::path day = p.parent_path();
    if (day.filename().string() != name.substr(0, 8)) return std::nullopt;
    const fs::path camera = day.parent_path();
    const std::string cam = camera.filename().string();
    if (cam.rfind("Camera", 0) != 0 || !AllDigits(std::string_view(cam).substr(6)) || cam.size() > 8) return std::nullopt;
    const int number = std::stoi(cam.substr(6));
    if (number < 1 || number != std::stoi(name.substr(11, 2))) return std::nullopt;
    const fs::path root = camera.parent_path();
    for (const std::string& configured : saveRoots) {
        if (configured.empty()) continue;
        const fs::path c = fs::path(WithoutTrailingSlash(configured)).lexically_normal();
        if (WithoutTrailingSlash(c.string()) != WithoutTrailingSlash(root.string())) continue;
        if (!StaysInside(p, c)) return std::nullopt;
        return configured;
    }
    return std::nullopt;
}

std::string WorkFolderOf(const std::string& saveRoot) { return WithoutTrailingSlash(saveRoot) + "/Compact"; }

std::string TargetFor(const std::string& source, const std::string& saveRoot) {
    const fs::path p(source);
    const fs::path day = p.parent_path();
    return WorkFolderOf(saveRoot) + "/" + day.parent_path().filename().string() + "/" + day.filename().string() +
           "/" + p.filename().string();
}

bool HoldsOnlyEmptyFolders(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!fs::is_directory(it->symlink_status(ec))) return false;
    }
    return !ec;
}

}  // namespace compactor

using namespace compactor;

namespace {

constexpr int kKeyInterval = 15;
constexpr int kQuality = 75;
// 640 x 480 pixels at 16 bits.
constexpr size_t kBufferBytes = 640 * 480 * 2;

std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

uint64_t SizeKb(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n / 1024;
}

void RemoveWithSideIndex(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(storage::SideIndexPathFor(path), ec);
}

}  // namespace

// The three codecs and buffers of one file, set up for a frame size.
class CCompactor::Transcoder {
public:
    ~Transcoder() { Release(); }

    // Ends and releases the codecs, then acquires them for w x h; false
    // when one cannot be had (a codec failure).
    bool Setup(int w, int h) {
        Release();
        width_ = w;
        height_ = h;
        // The pictures go through 5-5-5 RGB as ever; where 4:2:0 can hold the
        // size, that 4:2:0 is made here, straight into the encoder's own
        // picture, without the 5-5-5 picture in memory.
        planar_ = w % 2 == 0 && h % 2 == 0;
        encoder_ = Open(platform::MakeFourCC("MP42"), PIQ_MODE_ENCODE,
                        platform::MakeFourCC(planar_ ? "I420" : "RGB2"));
        mjpg_ = Open(platform::MakeFourCC("MJPG"), PIQ_MODE_DECODE, platform::MakeFourCC("YUY2"));
        mp42_ = Open(platform::MakeFourCC("MP42"), PIQ_MODE_DECODE, platform::MakeFourCC("RGB2"));
        if (!encoder_ || !mjpg_ || !mp42_) return false;
        // Left uninitialised: the pages a file's frames never reach are never touched.
        if (!compressed_) {
            compressed_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
            decoded_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
        }
        if (!planar_ && !converted_) converted_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
        return true;
    }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Decodes a frame and encodes it again into Output(); 0 or 1.
    int Transcode(const std::vector<uint8_t>& payload, uint32_t fourcc, bool sourceKey, bool forceKey, int* outSize) {
        CodecHandle* decoder = fourcc == platform::MakeFourCC("MP42")   ? mp42_
                               : fourcc == platform::MakeFourCC("MJPG") ? mjpg_
                                                                        : nullptr;
        if (!decoder || payload.empty() || payload.size() > kBufferBytes) return 1;
        int n = int(payload.size());
        int flags = sourceKey ? PIQ_FRAME_KEY : 0;
        if (PIQ_DecodeFrame(decoder, decoded_.get(), payload.data(), &n, &flags) != PIQ_OK) return 1;
        int size = int(kBufferBytes);
        int eflags = forceKey ? PIQ_FRAME_KEY : 0;
        int rc = PIQ_FAILED;
        if (planar_) {
            fromYuy2_ = decoder == mjpg_;
            rc = PIQ_EncodePainted(encoder_, &Transcoder::Paint, this, compressed_.get(), &size, &eflags);
        } else {
            const uint8_t* raw = decoded_.get();
            if (decoder == mjpg_) {
                ConvertYuy2ToRgb555(&SharedYuvTables(), decoded_.get(),
                                    reinterpret_cast<uint16_t*>(converted_.get()), width_, height_);
                raw = converted_.get();
            }
            rc = PIQ_EncodeFrame(encoder_, raw, compressed_.get(), &size, &eflags);
        }
        if (rc != PIQ_OK || size <= 0) return 1;
        *outSize = size;
        return 0;
    }
    const uint8_t* Output() const { return compressed_.get(); }

private:
    CodecHandle* Open(uint32_t fourcc, int mode, uint32_t raw) {
        CodecHandle* h = PIQ_AcquireCodec4CC(fourcc, mode);
        if (!h) return nullptr;
        CodecParams p{};
        p.size = sizeof p;
        PIQ_GetParam(h, &p);
        p.rawFormat = raw;
        p.width = width_;
        p.height = height_;
        p.flags |= PIQ_PARAM_QUALITY;
        p.quality = kQuality;
        const bool ok = PIQ_SetParam(h, &p) == PIQ_OK &&
                        (mode == PIQ_MODE_ENCODE ? PIQ_EncodeStart(h) : PIQ_DecodeStart(h)) == PIQ_OK;
        if (!ok) {
            PIQ_ReleaseCodec(h);
            return nullptr;
        }
        return h;
    }
    // The decoded picture as 4:2:0 into the encoder's planes.
    static void Paint(void* user, uint8_t* const planes[3], const int steps[3]) {
        const Transcoder& t = *static_cast<const Transcoder*>(user);
        const platform::pixels::Planes420 p{planes[0], planes[1], planes[2], steps[0], steps[1], steps[2]};
        if (t.fromYuy2_) {
            t.via555_.Convert(t.decoded_.get(), t.width_, t.height_, p);
        } else {
            // Bottom-up 5-5-5, rows of even widths unpadded.
            const ptrdiff_t row = ptrdiff_t(t.width_) * 2;
            platform::pixels::Rgb555To420(t.decoded_.get() + row * (t.height_ - 1), -row, t.width_, t.height_,
                                          p);
        }
    }
    void Release() {
        if (encoder_) {
            PIQ_EncodeEnd(encoder_);
            PIQ_ReleaseCodec(encoder_);
        }
        for (CodecHandle* d : {mjpg_, mp42_}) {
            if (!d) continue;
            PIQ_DecodeEnd(d);
            PIQ_ReleaseCodec(d);
        }
        encoder_ = mjpg_ = mp42_ = nullptr;
    }

    int width_ = 0, height_ = 0;
    bool planar_ = false;
    bool fromYuy2_ = false;  // the picture to paint: YUY2, else 5-5-5
    const CYuy2To420Via555 via555_{&SharedYuvTables()};
    CodecHandle* encoder_ = nullptr;
    CodecHandle* mjpg_ = nullptr;
    CodecHandle* mp42_ = nullptr;
    // kBufferBytes each; the 5-5-5 picture only where 4:2:0 cannot hold the size.
    std::unique_ptr<uint8_t[]> compressed_, decoded_, converted_;
};

CCompactor::CCompactor(Options options) : options_(std::move(options)) { LoadQueue(); }

CCompactor::~CCompactor() {
    Stop();
    SaveQueue();
}

std::vector<std::string> CCompactor::SavePaths() const {
    return options_.savePaths ? options_.savePaths() : std::vector<std::string>{};
}

bool CCompactor::Accepted(const std::string& path, std::string* saveRoot) const {
    const auto root = SaveRootOf(path, SavePaths());
    if (root && saveRoot) *saveRoot = *root;
    return root.has_value();
}

bool CCompactor::AcceptedPair(const std::string& source, const std::string& target) const {
    std::string root;
    return Accepted(source, &root) && target == TargetFor(source, root) && !fs::is_symlink(target);
}

void CCompactor::Add(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    if (!Accepted(path, nullptr)) {
        LogHistory("[Compactor] Not an hour file of a save path: %s", path.c_str());
        return;
    }
    std::lock_guard<std::mutex> g(lock_);
    auto has = [&](const std::vector<std::string>& v) { return std::find(v.begin(), v.end(), path) != v.end(); };
    if (has(lists_.awaited) || has(lists_.postponed)) return;
    lists_.awaited.push_back(path);
}

void CCompactor::LoadQueue() {
    std::string text;
    if (FILE* f = std::fopen(options_.queuePath.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        // A queue beyond a few megabytes is no queue of ours.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 16u << 20) text.append(buf, n);
        std::fclose(f);
    } else {
        return;
    }
    std::vector<std::string> dropped;
    QueueLists read = ParseQueue(text, &dropped);
    for (const std::string& d : dropped) LogHistory("[Compactor] Dropped %s of %s", d.c_str(), options_.queuePath.c_str());
    QueueLists kept;
    auto keep = [&](const std::vector<std::string>& from, std::vector<std::string>& to) {
        for (const std::string& p : from) {
            if (Accepted(p, nullptr)) {
                if (std::find(to.begin(), to.end(), p) == to.end()) to.push_back(p);
            } else {
                LogHistory("[Compactor] Dropped queue entry %s", p.c_str());
            }
        }
    };
    keep(read.awaited, kept.awaited);
    keep(read.postponed, kept.postponed);
    for (const std::string& line : read.completed) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos && AcceptedPair(line.substr(0, comma), line.substr(comma + 1)))
            kept.completed.push_back(line);
        else
            LogHistory("[Compactor] Dropped queue entry %s", line.c_str());
    }
    std::lock_guard<std::mutex> g(lock_);
    lists_ = std::move(kept);
}

void CCompactor::SaveQueue() {
    std::lock_guard<std::mutex> s(saveLock_);
    std::string text;
    {
        std::lock_guard<std::mutex> g(lock_);
        text = FormatQueue(lists_);
    }
    if (!options_.queuePath.empty() && !platform::replaceFile(options_.queuePath, text))
        LogHistory("[Compactor] Failed to write %s", options_.queuePath.c_str());
    // Work trees left empty go; one that still holds a file stays whole.
    for (const std::string& root : SavePaths()) {
        if (root.empty()) continue;
        const std::string work = WorkFolderOf(root);
        if (!HoldsOnlyEmptyFolders(work)) continue;
        std::vector<fs::path> folders;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(work, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            folders.push_back(it->path());
        // Deepest first; rmdir refuses anything that is not empty.
        std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
            return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
        });
        for (const fs::path& f : folders) ::rmdir(f.c_str());
        ::rmdir(work.c_str());
    }
}

compactor::QueueLists CCompactor::Lists() const {
    std::lock_guard<std::mutex> g(lock_);
    return lists_;
}

bool CCompactor::KeepGoing() const {
    if (stopping_.load()) return false;
    return options_.running ? options_.running() : true;
}

bool CCompactor::Throttle() {
    for (;;) {
        if (!KeepGoing()) return false;
        const int load = options_.cpuLoad ? options_.cpuLoad() : 0;
        const int ms = load >= 1 && load <= 100 ? load / 4 : 10;
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (load <= 50) return KeepGoing();
    }
}

int CCompactor::TranscodeFile(CStorage& source, CStorage& target) {
    // Nobody reads the copy while it is written: its appends stay in memory
    // and go out in large writes instead of one system call a frame. The
    // last ones go out here, failing as an append would.
    target.HoldWrites(true);
    const int result = TranscodeFrames(source, target);
    target.HoldWrites(false);
    return result;
}

int CCompactor::TranscodeFrames(CStorage& source, CStorage& target) {
    Transcoder codecs;
    if (!codecs.Setup(320, 240)) return 1;
    VideoFrameRecord rec{};
    CStorage::Payload payload;
    // Records are stepped to without their data: reading a frame's data
    // brings the next record along, one read a frame.
    if (!source.ReadFirstVideo(rec, nullptr)) return 0;
    int count = 0;
    uint32_t lastText = 0;
    const bool debug = options_.debug && options_.debug();
    ChunkHourCache hours;
    for (;;) {
        if (!Throttle()) return -1;
        const int w = rec.width, h = rec.height;
        if (w <= 0 || h <= 0 || size_t(w) * size_t(h) * 2 > kBufferBytes) return 1;
        if (w != codecs.Width() || h != codecs.Height()) {
            if (!codecs.Setup(w, h)) return 1;
            count = 0;
        }
        if (!source.ReadVideoData(rec, payload)) return 1;
        int size = 0;
        if (codecs.Transcode(payload, rec.fourcc, rec.keyFrame == 0, count == 0, &size) != 0) return 1;
        const std::time_t time = hours.TimeOf(rec);
        // A caption that changed goes in before its frame, so the frame names it.
        if (rec.latestText != lastText) {
            lastText = rec.latestText;
            TextRecord text{};
            std::string caption;
            if (rec.latestText != 0 && source.ReadTextOfVideo(rec, text, &caption)) {
                const std::time_t at = ChunkDateStampTime(text.chunk.dateStamp) +
                                       std::time_t(StampMinute(text.stamp)) * 60 + StampSecond(text.stamp);
                target.AppendText(caption, text.font, text.colour, text.value104, text.value36, at, &text.stamp,
                                  false);
            }
        }
        target.AppendVideoFrame(codecs.Output(), rec.width, rec.height, rec.bitsPerPixel,
                                platform::MakeFourCC("MP42"), uint32_t(size), count == 0, time, &rec.stamp, false);
        if (++count == kKeyInterval) {
            count = 0;
            if (debug) LogDebug("[Compactor] Still compacting ...");
        }
        rec = source.StepVideo(nullptr, rec, 1);
        if (rec.recordLength != sizeof(VideoFrameRecord) || !ChunkValid(rec.chunk, platform::MakeFourCC("VIDO")))
            return 0;
    }
}

int CCompactor::CompactEntry(const std::string& path) {
    const std::string name = FileNameOf(path);
    const uint64_t sizeKb = SizeKb(path);
    std::string root;
    bool written = false;
    int result = 0;
    std::string target;
    if (Accepted(path, &root)) {
        CStorage source(path);
        if (source.IsOpen() && ShouldCompact(source.GetVideoFrameCount(0), sizeKb)) {
            const std::string work = WorkFolderOf(root);
            target = TargetFor(path, root);
            std::error_code ec;
            fs::create_directories(work, ec);
            // The replace is one rename: the work folder must share the source's file system.
            if (!ec && platform::DeviceOf(work) != 0 && platform::DeviceOf(work) == platform::DeviceOf(path)) {
                bool pending = false;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    for (const std::string& c : lists_.completed) pending = pending || c == path + "," + target;
                }
                if (!pending) {
                    // A copy left by a run that was cut short is no good to build on.
                    if (fs::exists(target, ec)) RemoveWithSideIndex(target);
                    LogHistory("[Compactor] Start compacting %s, (%lluKB)", name.c_str(),
                               static_cast<unsigned long long>(sizeKb));
                    CStorage out(source.Channel(), source.GetFileHourTime(), work, true);
                    if (out.IsOpen() && out.GetFilePath() == target) {
                        try {
                            result = TranscodeFile(source, out);
                        } catch (const std::exception& e) {
                            LogHistory("[Compactor] Failed to write %s: %s", target.c_str(), e.what());
                            result = 1;
                        }
                        written = true;
                    }
                    out.Close();
                    if (!written) RemoveWithSideIndex(target);
                }
            }
        }
        source.Close();
    }
    if (!written) {
        LogHistory("[Compactor] Skip compacting %s, (%lluKB)", name.c_str(), static_cast<unsigned long long>(sizeKb));
        return 0;
    }
    if (result != 0) {
        RemoveWithSideIndex(target);
        {
            std::lock_guard<std::mutex> g(lock_);
            PostponeLocked(path);
        }
        LogHistory("[Compactor] Postponed compacting %s, Code=%d", name.c_str(), result);
        return result;
    }
    FinishCompaction(path, target, sizeKb);
    return 0;
}

void CCompactor::FinishCompaction(const std::string& source, const std::string& target, uint64_t oldKb) {
    const std::string name = FileNameOf(source);
    const uint64_t newKb = SizeKb(target);
    if (newKb > oldKb) {
        LogHistory("[Compactor] Failed compacting %s, (%lluKB, %llu%% inflated)", name.c_str(),
                   static_cast<unsigned long long>(newKb),
                   static_cast<unsigned long long>(oldKb ? (newKb - oldKb) * 100 / oldKb : 0));
        RemoveWithSideIndex(target);
        return;
    }
    LogHistory("[Compactor] End compacting %s, (%lluKB, %llu%% reduced)", name.c_str(),
               static_cast<unsigned long long>(newKb),
               static_cast<unsigned long long>(oldKb ? (oldKb - newKb) * 100 / oldKb : 0));
    if (ReplaceSource(source, target)) return;
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::string entry = source + "," + target;
        if (std::find(lists_.completed.begin(), lists_.completed.end(), entry) == lists_.completed.end())
            lists_.completed.push_back(entry);
    }
    LogHistory("[Compactor] Postponed updating %s", name.c_str());
}

bool CCompactor::ReplaceSource(const std::string& source, const std::string& target) {
    std::error_code ec;
    fs::rename(target, source, ec);
    if (ec) return false;
    const std::string sideFrom = storage::SideIndexPathFor(target), sideTo = storage::SideIndexPathFor(source);
    fs::rename(sideFrom, sideTo, ec);
    // The old side index describes the old file: without a new one readers
    // rebuild from the chunks.
    if (ec) fs::remove(sideTo, ec);
    return true;
}

void CCompactor::RetryPendingUpdates() {
    std::vector<std::string> entries;
    {
        std::lock_guard<std::mutex> g(lock_);
        entries.swap(lists_.completed);
    }
    std::vector<std::string> kept;
    for (const std::string& line : entries) {
        const size_t comma = line.find(',');
        const std::string source = comma == std::string::npos ? line : line.substr(0, comma);
        const std::string target = comma == std::string::npos ? std::string() : line.substr(comma + 1);
        const std::string name = FileNameOf(source);
        std::error_code ec;
        if (!AcceptedPair(source, target) || !fs::exists(source, ec) || !fs::is_regular_file(target, ec)) {
            LogHistory("[Compactor] Failed to compact %s", name.c_str());
            continue;
        }
        if (ReplaceSource(source, target)) {
            LogHistory("[Compactor] Updated compact file %s", name.c_str());
        } else {
            kept.push_back(line);
            LogHistory("[Compactor] Postponed to update %s again", name.c_str());
        }
    }
    std::lock_guard<std::mutex> g(lock_);
    lists_.completed.insert(lists_.completed.end(), kept.begin(), kept.end());
}

void CCompactor::PostponeLocked(const std::string& path) {
    if (std::find(lists_.postponed.begin(), lists_.postponed.end(), path) == lists_.postponed.end())
        lists_.postponed.push_back(path);
}

bool CCompactor::ProcessFirstAwaited() {
    std::string path;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (lists_.awaited.empty()) return false;
        path = lists_.awaited.front();
    }
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (FileNameOf(path).rfind(HourPrefix(platform::clock().localNow()), 0) == 0) {
            // The hour still being recorded.
            std::lock_guard<std::mutex> g(lock_);
            PostponeLocked(path);
        } else {
            CompactEntry(path);
        }
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = std::find(lists_.awaited.begin(), lists_.awaited.end(), path);
        if (it != lists_.awaited.end()) lists_.awaited.erase(it);
    }
    SaveQueue();
    return true;
}

void CCompactor::AfterIdle(std::string* lastHour) {
    bool pending, postponed;
    {
        std::lock_guard<std::mutex> g(lock_);
        pending = !lists_.completed.empty();
        postponed = !lists_.postponed.empty();
    }
    if (pending) {
        RetryPendingUpdates();
        return;
    }
    const std::string hour = HourPrefix(platform::clock().localNow());
    if (!postponed || hour == *lastHour) return;
    *lastHour = hour;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (std::string& p : lists_.postponed)
            if (std::find(lists_.awaited.begin(), lists_.awaited.end(), p) == lists_.awaited.end())
                lists_.awaited.push_back(std::move(p));
        lists_.postponed.clear();
    }
    SaveQueue();
}

bool CCompactor::IdleTick() {
    std::unique_lock<std::mutex> l(idleLock_);
    idleCv_.wait_for(l, options_.idleTick, [this] { return stopping_.load(); });
    return KeepGoing();
}

void CCompactor::Run() {
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
    std::string lastHour = HourPrefix(platform::clock().localNow());
    const bool debug = options_.debug && options_.debug();
    while (KeepGoing()) {
        try {
            if (ProcessFirstAwaited()) continue;
            bool on = true;
            for (int i = 0; i < options_.idleTicks && on; ++i) on = IdleTick();
            if (!on) break;
            if (debug) LogDebug("[Compactor] In idle");
            AfterIdle(&lastHour);
        } catch (const std::exception& e) {
            LogExceptionAtLine("compactor", __LINE__, e.what());
        }
    }
}

bool CCompactor::Start() {
    if (thread_.Running()) return true;
    stopping_ = false;
    return thread_.Start("kx-compact", [this](std::stop_token) { Run(); });
}

void CCompactor::Stop() {
    if (!thread_.Running()) return;
    {
        std::lock_guard<std::mutex> l(idleLock_);
        stopping_ = true;
    }
    idleCv_.notify_all();
    if (!thread_.StopFor(options_.stopBound)) {
        LogHistory("[Compactor] The worker did not end in time");
        thread_.Join();
    }
    SaveQueue();
}
