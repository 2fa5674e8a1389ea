/*
 * Plays one clip at a time on the default output device, with Qt's sink and buffer used only on a
 * thread owned by the output. play() and stop() wrap their work in a function that
 * onDeviceThread() queues in DeviceJobs, then block until runJobs() has run it. Device holds the
 * current sink and buffer, and its generation number tells the state handler whether a signal
 * still concerns the current clip. A clip that ends by itself goes through that handler to
 * clipEnded(); a stopped or replaced one does not.
 */
#include "platform/audio/qt_audio_output.h"

#include "platform/threads/owned_thread.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QThread>

#include <deque>

namespace platform {

// Jobs handed over from other threads to the device thread. They travel
// through this locked queue (Qt's event only wakes the thread), so every
// hand-over is visible to the thread checker. It belongs to the output and
// outlives the context object, which may go while a caller still waits.
struct DeviceJobs {
    struct Job {
        const std::function<void()>* fn;
        bool done = false;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Job*> queue;
};

class DeviceContext : public QObject {
    Q_OBJECT
public:
    explicit DeviceContext(DeviceJobs* jobs) : jobs_(jobs) {}

    void runHere(const std::function<void()>& fn) {
        DeviceJobs::Job job{&fn};
        // Copied to the stack because the destructor's job deletes this context, perhaps before
        // the wait below wakes; from there on no member may be touched.
        DeviceJobs* jobs = jobs_;
        {
            std::lock_guard lock(jobs->mutex);
            jobs->queue.push_back(&job);
        }
        // One wake-up is posted per job, but a single runJobs() may drain several, so a later one
        // can find the queue empty.
        QMetaObject::invokeMethod(this, "runJobs", Qt::QueuedConnection);
        std::unique_lock lock(jobs->mutex);
        jobs->cv.wait(lock, [&] { return job.done; });
    }

    Q_INVOKABLE void runJobs() {
        DeviceJobs* jobs = jobs_;
        for (;;) {
            DeviceJobs::Job* job = nullptr;
            {
                std::lock_guard lock(jobs->mutex);
                if (jobs->queue.empty()) return;
                job = jobs->queue.front();
                jobs->queue.pop_front();
            }
            (*job->fn)();
            // The job lives on the waiting caller's stack and may vanish once the lock is
            // released, so done is set and the notify sent while holding it. fn itself ran
            // unlocked, so other threads could queue meanwhile.
            std::lock_guard lock(jobs->mutex);
            job->done = true;
            jobs->cv.notify_all();
        }
    }

private:
    DeviceJobs* jobs_;
};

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
            // Disconnected before stop(), which changes the state and would otherwise call the
            // handler for a clip being dropped.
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
    : thread_(std::make_unique<QThread>()),
      jobs_(std::make_unique<DeviceJobs>()),
      device_(std::make_unique<Device>()) {
    context_ = new DeviceContext(jobs_.get());
    context_->moveToThread(thread_.get());
    thread_->setObjectName("kx-sound");
    QObject::connect(thread_.get(), &QThread::started, [] { platform::nameThisThread("kx-sound"); });
    thread_->start();
}

QtAudioOutput::~QtAudioOutput() {
    onDeviceThread([this] {
        device_->release();
        // Goes when the thread ends, with the sink and buffer it still holds.
        context_->deleteLater();
    });
    // The thread must have finished before the members go: destroying a running QThread is fatal,
    // and runJobs() uses jobs_.
    thread_->quit();
    thread_->wait();
}

void QtAudioOutput::onDeviceThread(const std::function<void()>& fn) {
    // Only this thread runs the queue, so waiting for it from here would never end; fn is called
    // directly.
    if (QThread::currentThread() == thread_.get()) {
        fn();
    } else {
        context_->runHere(fn);
    }
}

bool QtAudioOutput::play(const AudioClip& clip, bool loop, std::string* error) {
    if (!clip.pcm) {
        if (error) *error = "empty clip";
        return false;
    }
    bool ok = false;
    std::string why;
    // Capturing locals by reference works because onDeviceThread() returns only after the function
    // has run.
    onDeviceThread([&] {
        Device& d = *device_;
        d.release();
        setPlaying(false);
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
        d.buffer->setData(reinterpret_cast<const char*>(clip.pcm->data()), qsizetype(clip.pcm->size()));
        d.buffer->open(QIODevice::ReadOnly);
        // Starts where the clip stands: with 800 bytes and 600 remaining, playback begins at byte
        // 200.
        d.buffer->seek(qint64(clip.pcm->size() - clip.remaining()));
        d.sink = new QAudioSink(out, f, context_);
        d.loop = loop;
        // On a new output the first play() goes from 0 to 1 in release() and to 2 here; a stop()
        // makes it 3, so a handler holding 2 does nothing.
        const uint64_t gen = ++d.generation;
        QObject::connect(d.sink, &QAudioSink::stateChanged, context_, [this, gen](QAudio::State s) {
            Device& d = *device_;
            if (gen != d.generation) return;
            // Idle means the buffer has run out; Stopped counts only with an error.
            const bool ended =
                s == QAudio::IdleState || (s == QAudio::StoppedState && d.sink->error() != QAudio::NoError);
            if (!ended) return;
            if (s == QAudio::IdleState && d.loop) {
                d.buffer->seek(0);
                d.sink->start(d.buffer);
                return;
            }
            d.release();
            std::unique_lock lock(mutex_);
            clipEnded(lock);
        });
        d.sink->start(d.buffer);
        if (d.sink->error() != QAudio::NoError) {
            d.release();
            why = "the sound device did not start";
            return;
        }
        setPlaying(true);
        ok = true;
    });
    if (!ok && error) *error = why;
    return ok;
}

void QtAudioOutput::stop() {
    onDeviceThread([this] { device_->release(); });
    setPlaying(false);
}

}  // namespace platform

#include "qt_audio_output.moc"
