#pragma once
// The default sound input through Qt Multimedia (QAudioSource, pull mode).
// It lives on the thread that opens it, which must run an event loop (the
// GUI thread): the samples arrive there, so it needs no thread of its own.

#include "platform/audio/audio_input.h"

#include <memory>

class QAudioSource;
class QIODevice;

namespace platform {

class QtAudioInput : public IAudioInput {
public:
    QtAudioInput();
    ~QtAudioInput() override;

    const char* name() const override { return "device"; }
    bool formatSupported() const override;
    std::string deviceName() const override;
    bool open(QObject* context, Filled filled, std::string* error = nullptr) override;
    bool addBuffer(int index) override;
    bool start() override;
    void reset() override;
    void close() override;
    bool isOpen() const override { return source_ != nullptr; }

private:
    void readAvailable();

    std::unique_ptr<QAudioSource> source_;
    QIODevice* io_ = nullptr;  // the source's
    InputDelivery delivery_;
    InputBuffers buffers_;
};

}  // namespace platform
