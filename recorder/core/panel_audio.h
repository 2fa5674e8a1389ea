#pragma once
// The audio recorder (voice clips) as the control panel, the operator view's
// host and the setup's audio page reach it; CAudioRecorder
// (audio_recorder.h) implements it. Everything runs on the GUI thread.

#include "platform/clock/clock.h"

#include <cstddef>
#include <cstdint>
#include <string>

class IPanelAudio {
public:
    virtual ~IPanelAudio() = default;
    // A clip is being written.
    virtual bool IsRecording() = 0;
    virtual bool IsAudioRecordingEnabled() = 0;
    // 0 opened (or already open), -1 no input device, -3 no format, -4 the device refused.
    virtual int Open() = 0;
    // Starts capturing; clips start by level only when clipsEnabled is set.
    // 0, or 1, -1, -2 for the failing step.
    virtual int Start(int /*clipsEnabled*/) { return 0; }
    // Starts capturing with the current flag and starts a clip.
    virtual void StartRecording() = 0;
    // Ends the clip in progress (the recorder's own clip timer action).
    virtual void OnTimer() = 0;
    // Writes the finished clip to "~wav.tmp" and closes the clip files.
    virtual void FinishFile() = 0;
    // Start and end of the last clip.
    virtual void ClipTimes(platform::SystemTime* start, platform::SystemTime* end) = 0;
    virtual void Stop() = 0;
    virtual void Close() = 0;
    virtual int Level() = 0;  // 0-128
    virtual void SetLevel(int level) = 0;
    // Voice activation: a loud enough buffer starts a clip.
    virtual bool VoiceActivation() = 0;
    // Starts a clip: 0, or -1 when its files cannot be made. Nothing (0)
    // while a clip's files are open.
    virtual int OpenFile() = 0;
    // Appends recorded bytes to the clip in progress.
    virtual void AppendClip(const uint8_t* data, size_t size) = 0;
    // Gives a wave-in buffer back to the device: 1, or 0 when refused.
    virtual int QueueBuffer(int index) = 0;
    // The trigger threshold (0-128) that voice activation compares with,
    // the clip length in milliseconds, the clip folder, the format's names
    // ("%s %s") and its chooser, and whether a wave-in device accepts the
    // format.
    virtual void SetThreshold(int /*level*/) {}
    virtual int Threshold() { return 16; }
    virtual void SetClipLength(uint32_t /*ms*/) {}
    virtual void SetClipFolder(const std::string& /*folder*/) {}
    virtual std::string FormatText() { return {}; }
    virtual bool ChooseFormat(std::string* /*text*/) { return false; }
    virtual bool IsWaveInFormatSupported() { return true; }
};
