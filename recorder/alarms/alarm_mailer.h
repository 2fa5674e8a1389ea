#pragma once
// The alarm e-mail workers: AlarmMailer runs each job the engine hands it
// (AlarmMailThread) on a named thread of its own at below-normal priority.
// A job writes one JPEG snapshot per camera whose condition in the rule is
// motion, into a private folder that only this process can read, attaches
// them to the rule's message ("MsgAlarm%d.txt") and sends it; the snapshots
// and the folder are removed afterwards, whatever happened.
//
// The owner's Stop joins every worker within a bound (the SMTP steps watch
// the stop request); finished workers are joined as new jobs arrive.

#include "recorder/alarms/alarm_engine.h"
#include "platform/threads/owned_thread.h"

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

class CFrameBuffer;
class CSmtpMail;

// What a worker reads and where it sends; defaults work on the recorder.
struct AlarmMailRoutes {
    // The newest frame of a camera with a reference taken, or null.
    std::function<CFrameBuffer*(int camera)> latestFrame;
    // The message file of a rule index (default: AlarmMailFilePath).
    std::function<std::string(int ruleIndex)> messageFile;
    // Adjusts the client before it sends (tests: port, time-outs).
    std::function<void(CSmtpMail&)> prepare;
};

// The largest snapshot side that is converted; a frame beyond it is refused.
inline constexpr int kMaxSnapshotSide = 4096;

// Converts a frame (YVU9 or YUY2) into a packed 24-bit bottom-up DIB sized
// from the frame; 640 x 240 fields are doubled to 640 x 480. Empty when
// the format or the size is refused (why in *error).
std::vector<uint8_t> FrameToDib(const CFrameBuffer& frame, std::string* error);

// The body of one worker: 0 after sending (whatever the server said), 1
// when it gave up. Marks nothing idle itself (the caller runs Finished).
int AlarmMailThread(const AlarmMailJob& job, const AlarmMailRoutes& routes, std::stop_token stop);

class AlarmMailer : public IAlarmMailer {
public:
    explicit AlarmMailer(AlarmMailRoutes routes = {});
    ~AlarmMailer() override;

    void Send(AlarmMailJob job) override;
    // Asks every worker to stop and joins them; true when all ended in time.
    bool Stop(std::chrono::milliseconds bound = std::chrono::milliseconds(3000));
    // Workers still owned (finished ones are joined first).
    int Running();

private:
    void Reap();

    AlarmMailRoutes routes_;
    std::mutex lock_;
    std::list<std::unique_ptr<platform::OwnedThread>> threads_;
    int next_ = 0;
};
