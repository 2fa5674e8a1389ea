/*
 * Records from the default input device and cuts the byte stream into the caller's numbered
 * buffers. open() makes the source and stores the receiver, addBuffer() queues indexes, and
 * start() connects readyRead to readAvailable(), which feeds buffers_ and posts the filled ones
 * through delivery_. reset() keeps the source, so buffers can be added and recording started
 * again; after close() only open() helps.
 */
#include "platform/audio/qt_audio_input.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

namespace platform {

namespace {

QAudioFormat recordingFormat() {
    QAudioFormat f;
    f.setSampleRate(int(kInputRate));
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::UInt8);
    return f;
}

}  // namespace

QtAudioInput::QtAudioInput() = default;

QtAudioInput::~QtAudioInput() { close(); }

bool QtAudioInput::formatSupported() const {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    return !device.isNull() && device.isFormatSupported(recordingFormat());
}

std::string QtAudioInput::deviceName() const {
    return QMediaDevices::defaultAudioInput().description().toStdString();
}

bool QtAudioInput::open(QObject* context, Filled filled, std::string* error) {
    // When already open, the new context and callback are ignored and the first ones stay.
    if (source_) return true;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        if (error) *error = "no sound input device";
        return false;
    }
    if (!device.isFormatSupported(recordingFormat())) {
        if (error) *error = "the sound input refuses 8 kHz 8-bit mono";
        return false;
    }
    source_ = std::make_unique<QAudioSource>(device, recordingFormat());
    // Must come before start(), because Qt ignores a buffer size set later.
    source_->setBufferSize(int(kInputBufferBytes) * 2);
    buffers_.clear();
    delivery_.set(context, std::move(filled));
    return true;
}

bool QtAudioInput::addBuffer(int index) {
    if (!source_) return false;
    buffers_.add(index);
    return true;
}

bool QtAudioInput::start() {
    if (!source_) return false;
    if (io_) return true;
    io_ = source_->start();
    if (!io_) return false;
    // With source_ as context, the connection and its captured this end when close() destroys the
    // source.
    QObject::connect(io_, &QIODevice::readyRead, source_.get(), [this] { readAvailable(); });
    return true;
}

void QtAudioInput::readAvailable() {
    if (!io_) return;
    const QByteArray bytes = io_->readAll();
    buffers_.push(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                  [this](int index, std::vector<uint8_t> data) { delivery_.post(index, std::move(data)); });
}

void QtAudioInput::reset() {
    if (source_) source_->stop();
    // The source owns this device, so it is only forgotten; null also lets start() run again.
    io_ = nullptr;
    buffers_.clear();
    delivery_.invalidate();
}

void QtAudioInput::close() {
    reset();
    source_.reset();
    delivery_.clear();
}

}  // namespace platform
