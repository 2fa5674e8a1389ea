#pragma once
// The sound device through Qt Multimedia. The device is driven from a
// thread of the output's own with its event loop; calls hand their work to
// it and wait for it.

#include "platform/audio/audio_output.h"

#include <memory>

class QThread;

namespace platform {

struct DeviceJobs;
class DeviceContext;

class QtAudioOutput : public AudioOutputBase {
public:
    QtAudioOutput();
    ~QtAudioOutput() override;

    const char* name() const override { return "device"; }
    bool play(const AudioClip& clip, bool loop = false, std::string* error = nullptr) override;
    void stop() override;

    struct Device;

private:
    // Runs fn on the device thread and waits for it.
    void onDeviceThread(const std::function<void()>& fn);

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<DeviceJobs> jobs_;
    DeviceContext* context_ = nullptr;  // lives on thread_
    std::unique_ptr<Device> device_;    // touched only on thread_
};

}  // namespace platform
