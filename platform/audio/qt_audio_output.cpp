#include "platform/audio/qt_audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QThread>

namespace platform {

struct QtAudioOutput::Device {
    // Children of the context object; a sink may be let go inside its own
    // signal, so they are deleted later, never at once.
    QAudioSink* sink = nullptr;
    QBuffer* buffer = nullptr;
    bool loop = false;
    uint64_t generation = 0;

    void release() {
        ++generation;
        if (sink) {
            sink->disconnect();
            sink->stop();
            sink->deleteLater();
        }
        if (buffer) buffer->deleteLater();
        sink = nullptr;
        buffer = nullptr;
    }
};

QtAudioOutput::QtAudioOutput()
    : thread_(std::make_unique<QThread>()), device_(std::make_unique<Device>()) {
    context_ = new QObject;
    context_->moveToThread(thread_.get());
    thread_->setObjectName("sound output");
    thread_->start();
}

QtAudioOutput::~QtAudioOutput() {
    onDeviceThread([this] { device_->release(); });
    QObject* ctx = context_;
    QMetaObject::invokeMethod(ctx, [ctx] { delete ctx; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

void QtAudioOutput::onDeviceThread(const std::function<void()>& fn) {
    if (QThread::currentThread() == thread_.get()) {
        fn();
    } else {
        QMetaObject::invokeMethod(context_, fn, Qt::BlockingQueuedConnection);
    }
}

bool QtAudioOutput::play(const AudioClip& clip, bool loop, std::string* error) {
    if (!clip.pcm) {
        if (error) *error = "empty clip";
        return false;
    }
    bool ok = false;
    std::string why;
    onDeviceThread([&] {
        Device& d = *device_;
        d.release();
        {
            std::lock_guard lock(mutex_);
            playing_ = false;
        }
        const QAudioDevice out = QMediaDevices::defaultAudioOutput();
        if (out.isNull()) {
            why = "no sound output device";
            return;
        }
        QAudioFormat f;
        f.setSampleRate(int(clip.format.sampleRate));
        f.setChannelCount(clip.format.channels);
        f.setSampleFormat(clip.format.bitsPerSample == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
        if (!out.isFormatSupported(f)) {
            why = "the sound device does not take this format";
            return;
        }
        d.buffer = new QBuffer(context_);
        d.buffer->setData(reinterpret_cast<const char*>(clip.pcm->data()),
                          qsizetype(clip.pcm->size()));
        d.buffer->open(QIODevice::ReadOnly);
        d.sink = new QAudioSink(out, f, context_);
        d.loop = loop;
        const uint64_t gen = ++d.generation;
        QObject::connect(d.sink, &QAudioSink::stateChanged, context_,
                         [this, gen](QAudio::State s) {
            Device& d = *device_;
            if (gen != d.generation) return;
            const bool ended = s == QAudio::IdleState ||
                               (s == QAudio::StoppedState && d.sink->error() != QAudio::NoError);
            if (!ended) return;
            if (s == QAudio::IdleState && d.loop) {
                d.buffer->seek(0);
                d.sink->start(d.buffer);
                return;
            }
            d.release();
            Completion done;
            {
                std::lock_guard lock(mutex_);
                playing_ = false;
                done = done_;
            }
            cv_.notify_all();
            if (done) done();
        });
        d.sink->start(d.buffer);
        if (d.sink->error() != QAudio::NoError) {
            d.release();
            why = "the sound device did not start";
            return;
        }
        std::lock_guard lock(mutex_);
        playing_ = true;
        ok = true;
    });
    if (!ok && error) *error = why;
    return ok;
}

void QtAudioOutput::stop() {
    onDeviceThread([this] { device_->release(); });
    {
        std::lock_guard lock(mutex_);
        playing_ = false;
    }
    cv_.notify_all();
}

bool QtAudioOutput::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

bool QtAudioOutput::waitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return !playing_; });
}

void QtAudioOutput::setCompletion(Completion done) {
    std::lock_guard lock(mutex_);
    done_ = std::move(done);
}

}  // namespace platform
