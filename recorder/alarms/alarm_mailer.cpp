/*
 * Turns an alarm mail job into JPEG snapshots and a sent message, on a worker thread per job. Send
 * starts the worker, which runs AlarmMailThread and then the job's Finished; the frames pass
 * through FrameToDib on their way to the JPEG writer. The thread list is guarded by one mutex, and
 * ended workers are joined on the next Send or Running, or in Stop.
 */
#include "recorder/alarms/alarm_mailer.h"

#include "platform/clock/clock.h"
#include "recorder/core/frame_buffer.h"
#include "recorder/core/history_log.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "recorder/devices/alarm_mail_message.h"
#include "shared/image/jpeg_writer.h"
#include "shared/image/yuv_tables.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

CFrameBuffer* ChannelFrame(int camera) {
    VideoChannel* ch = camera >= 0 && camera < kMaxChannels ? g_channels[camera] : nullptr;
    return ch ? ch->GetLatestFrame() : nullptr;
}

// A folder of this process's own under $TMPDIR, removed with what it holds.
class SnapshotFolder {
public:
    // mkdtemp replaces the X's in place and creates the folder with access for its owner alone. On
    // failure path_ stays empty, which callers test and which makes the destructor do nothing.
    SnapshotFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-alarmmail-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~SnapshotFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // The error_code form does not report file errors by throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(path_, ec);
        if (ec) LogHistory("Cannot remove the alarm snapshots in %s", path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::vector<uint8_t> FrameToDib(const CFrameBuffer& frame, std::string* error) {
    const BitmapInfoHeader& in = frame.header;
    const int w = in.width;
    const int h = in.height < 0 ? -in.height : in.height;
    // The sides are checked before any size is computed from them, which bounds the buffers: 4096
    // x 4096 x 3 is about 50 MB.
    if (w <= 0 || h <= 0 || w > kMaxSnapshotSide || h > kMaxSnapshotSide) {
        *error = "frame size " + std::to_string(w) + " x " + std::to_string(in.height) + " refused";
        return {};
    }
    size_t need = 0;
    if (in.compression == kFourCC_YVU9)
        need = Yvu9FrameBytes(w, h);
    else if (in.compression == kFourCC_YUY2)
        need = Yuy2FrameBytes(w, h);
    else {
        *error = "frame format not convertible";
        return {};
    }
    // The converters get no buffer length, so a short frame must be turned away before they read
    // it.
    if (!frame.data || frame.size < need) {
        *error = "frame shorter than its size";
        return {};
    }
    // Fields of 640 x 240 become full pictures: every row twice.
    const bool doubled = w == 640 && h == 240;
    const int outH = doubled ? h * 2 : h;
    const size_t row = size_t(w) * 3;  // a multiple of 4 only when w is: pad
    // A DIB row ends on a 4-byte boundary: width 642 gives 1926 bytes, rounded up to 1928. The
    // converters write unpadded rows, hence the separate rgb buffer.
    const size_t stride = (row + 3) & ~size_t(3);
    std::vector<uint8_t> rgb(row * size_t(h));
    if (in.compression == kFourCC_YVU9)
        ConvertYvu9ToRgb24(&SharedYuvTables(), frame.data, rgb.data(), w, h);
    else
        Yuy2ToBgr24(&SharedYuvTables(), frame.data, rgb.data(), w, h);
    std::vector<uint8_t> dib(BitmapInfoHeader::kBytes + stride * size_t(outH));
    BitmapInfoHeader out;
    out.width = w;
    out.height = outH;
    out.bitCount = 24;
    out.compression = 0;
    out.sizeImage = uint32_t(stride * size_t(outH));
    out.Write(dib.data());
    uint8_t* px = dib.data() + BitmapInfoHeader::kBytes;
    // When doubled, output rows 0 and 1 both come from source row 0, and row 479 from row 239. The
    // padding keeps the zeros the vector started with.
    for (int y = 0; y < outH; ++y) std::memcpy(px + size_t(y) * stride, rgb.data() + size_t(doubled ? y / 2 : y) * row, row);
    return dib;
}

int AlarmMailThread(const AlarmMailJob& job, const AlarmMailRoutes& routes, std::stop_token stop) {
    const std::string file = routes.messageFile ? routes.messageFile(job.ruleIndex) : AlarmMailFilePath(job.ruleIndex);
    CAlarmMailMessage message(file);
    // An oversized message file is only logged; the job goes on.
    if (message.LoadStatus() == -2) LogHistory("E-mail message file %s is too large", file.c_str());
    // Lives until the function returns, so the files exist while SendMail runs and every early
    // return removes them too.
    SnapshotFolder folder;
    if (folder.Path().empty()) {
        LogHistory("Cannot create a folder for the alarm snapshots");
        return 1;
    }
    const platform::SystemTime t = platform::clock().localNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    for (int i = 0; i < kMaxRuleCameras && i < 16; ++i) {
        // Only condition 1 (motion) gets a picture. With no such camera the message goes out
        // without snapshots.
        if (job.cameraConditions[size_t(i)] != 1) continue;
        char name[64];
        std::snprintf(name, sizeof name, "Alarm%d_Cam%d_%s.jpg", job.ruleIndex + 1, i + 1, stamp);
        const int quality = RegInt(("cam" + std::to_string(i)).c_str(), "quality", 70);
        CFrameBuffer* frame = routes.latestFrame ? routes.latestFrame(i) : ChannelFrame(i);
        // One missing picture gives up the whole e-mail, not just that attachment.
        if (!frame) {
            LogHistory("Alarm %d: no picture of camera %d for the e-mail", job.ruleIndex + 1, i + 1);
            return 1;
        }
        std::string why;
        const std::vector<uint8_t> dib = FrameToDib(*frame, &why);
        // Released before the result is looked at, so the refused and the converted frame both
        // give their reference back.
        frame->Release();
        if (dib.empty()) {
            LogHistory("Alarm %d: camera %d picture for the e-mail: %s", job.ruleIndex + 1, i + 1, why.c_str());
            return 1;
        }
        const std::string path = folder.Path() + "/" + name;
        if (WriteJpegFile(path, dib, quality) != 1) {
            LogHistory("Alarm %d: cannot write %s", job.ruleIndex + 1, name);
            return 1;
        }
        message.AddAttachments(path);
    }
    if (routes.prepare) routes.prepare(message);
    message.SetStop(stop);
    message.SendMail();
    return 0;
}

AlarmMailer::AlarmMailer(AlarmMailRoutes routes) : routes_(std::move(routes)) {}

AlarmMailer::~AlarmMailer() {
    if (!Stop()) LogHistory("E-mail workers did not end in time");
}

// The caller must hold lock_.
void AlarmMailer::Reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if ((*it)->Ended()) {
            (*it)->Join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

int AlarmMailer::Running() {
    std::lock_guard g(lock_);
    Reap();
    return int(threads_.size());
}

void AlarmMailer::Send(AlarmMailJob job) {
    std::lock_guard g(lock_);
    Reap();
    auto thread = std::make_unique<platform::OwnedThread>();
    // The worker gets its own copy of the routes and the job, so it does not reach into the
    // AlarmMailer.
    const AlarmMailRoutes routes = routes_;
    const std::string name = platform::numberedThreadName("kx-mail-", next_++ % 100);
    thread->Start(name, [job = std::move(job), routes](std::stop_token stop) {
        // Below normal, as the e-mail has always run: the recording comes first.
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), 5);
        // A standard exception is caught here so that control still reaches Finished; otherwise
        // the rule's mail would stay marked busy.
        try {
            AlarmMailThread(job, routes, stop);
        } catch (const std::exception& e) {
            LogExceptionAtLine("AlarmMailer", __LINE__, e.what());
        }
        if (job.Finished) job.Finished();
    });
    threads_.push_back(std::move(thread));
}

bool AlarmMailer::Stop(std::chrono::milliseconds bound) {
    std::lock_guard g(lock_);
    // Every worker is asked before the first is waited for, so they wind down side by side. The
    // deadline is shared: the bound covers all of them together, not each one. The lock is held
    // meanwhile, so Send and Running wait.
    for (auto& t : threads_) t->RequestStop();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool all = true;
    for (auto it = threads_.begin(); it != threads_.end();) {
        if ((*it)->JoinUntil(deadline)) {
            it = threads_.erase(it);
        } else {
            // A worker that missed the deadline stays in the list, where a later Stop or Reap can
            // still join it.
            all = false;
            ++it;
        }
    }
    return all;
}
