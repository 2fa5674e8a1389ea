#pragma once
// CAudioRecorder: the sound input in voice clips. It owns the input device
// (platform/audio), its two 1100-byte buffers and the clip's temporary
// files in the program folder: "~kxmpro.tmp" collects the raw samples while
// a clip runs, "~wav.tmp" receives the finished RIFF/WAVE file, which the
// control panel stores as one audio block of channel 0 when its clip timer
// 4353 runs out. Filled buffers come to the panel (the routes) on the GUI
// thread; everything here runs there.
//
// The format is fixed: PCM, mono, 8000 samples a second, 8 bits.

#include "platform/audio/audio_input.h"
#include "recorder/core/panel_audio.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

// The 18-byte PCM format block of the "fmt " chunk.
struct WaveFormatBlock {
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint32_t samplesPerSec = 8000;
    uint32_t avgBytesPerSec = 8000;
    uint16_t blockAlign = 1;
    uint16_t bitsPerSample = 8;
    uint16_t extraSize = 0;
};

// "RIFF" "WAVE" with "fmt " (the 18-byte block), "fact" (the sample count)
// and the "data" chunk's header for `dataBytes` bytes: the bytes before the
// samples (58).
std::vector<uint8_t> WaveHeaderFor(uint32_t dataBytes);
inline constexpr size_t kWaveHeaderBytes = 58;

// The audio folder of the settings: "Audio" "Path", else the program
// folder's "Audio"; a folder that cannot be created is told to the operator
// (language text 53) and the program folder's "Audio" tried instead. The
// folder in use is written back as "path". False when none can be had.
bool SettleAudioFolder(std::string* folder, const std::function<void(const std::string&)>& tellOperator);

class CAudioRecorder : public IPanelAudio {
public:
    struct Routes {
        // A filled buffer for the panel (CControlPanel::OnWaveInData).
        std::function<void(const uint8_t* data, size_t size, int index)> waveInData;
        std::function<void()> updateVoiceButton;
        // The panel's timer 4353 with the clip length.
        std::function<void(uint32_t ms)> startClipTimer;
        // Event-log code 7 with this value, when the event log exists.
        std::function<void(uint32_t value)> eventLog;
        // The shared clock's time (stamps of the clip).
        std::function<platform::SystemTime()> now;
        // An error box for the operator (language text already formatted).
        std::function<void(const std::string& text)> messageBox;
        // The format chooser ("Select Compression") over these formats;
        // the chosen index, or -1.
        std::function<int(const std::vector<std::string>& names, int current)> chooseFormat;
    };

    // `programFolder` with its trailing separator; the input is made by
    // platform::makeAudioInput() when none is given.
    CAudioRecorder(std::string programFolder, Routes routes, std::unique_ptr<platform::IAudioInput> input = {});
    ~CAudioRecorder() override;

    // IPanelAudio
    bool IsRecording() override { return clip_ != 0; }
    bool IsAudioRecordingEnabled() override;
    int Open() override;
    int Start(int clipsEnabled) override;
    void StartRecording() override;
    void OnTimer() override { FinishFile(); }
    void FinishFile() override;
    void ClipTimes(platform::SystemTime* start, platform::SystemTime* end) override;
    void Stop() override;
    void Close() override;
    int Level() override { return level_; }
    void SetLevel(int level) override { level_ = level; }
    bool VoiceActivation() override { return clipsEnabled_ != 0; }
    int OpenFile() override;
    void AppendClip(const uint8_t* data, size_t size) override;
    int QueueBuffer(int index) override;
    void SetThreshold(int level) override { threshold_ = level; }
    int Threshold() override { return threshold_; }
    void SetClipLength(uint32_t ms) override { clipMs_ = ms; }
    void SetClipFolder(const std::string& folder) override { folder_ = folder; }
    std::string FormatText() override { return formatTagName_ + " " + formatName_; }
    bool ChooseFormat(std::string* text) override;
    bool IsWaveInFormatSupported() override;

    int ChooseDefaultFormat();
    std::string GetFormatTagName() const { return formatTagName_; }
    std::string GetFormatName() const { return formatName_; }
    std::string GetDeviceName() const;
    const std::string& AudioFolder() const { return folder_; }
    uint32_t BytesWritten() const { return bytes_; }
    bool IsOpen() const { return input_ && input_->isOpen(); }

    // The PCM formats the chooser lists, by name ("8.000 kHz, 8 Bit, Mono").
    static std::vector<std::string> PcmFormatNames();

    std::string WavePath() const { return folderOfProgram_ + "~wav.tmp"; }
    std::string RawPath() const { return folderOfProgram_ + "~kxmpro.tmp"; }

private:
    // Writes the WAVE from the raw file; false when it could not be written whole.
    bool WriteWave(uint32_t* copied);
    bool RebuildWave(uint32_t bytes);

    const std::string folderOfProgram_;
    Routes routes_;
    std::unique_ptr<platform::IAudioInput> input_;
    std::unique_ptr<QObject> context_;
    std::string folder_;
    std::string formatTagName_, formatName_;
    int level_ = 0;
    int threshold_ = 16;
    int clip_ = 0;
    int clipsEnabled_ = 0;
    FILE* riff_ = nullptr;
    FILE* raw_ = nullptr;
    uint32_t clipMs_ = 10000;
    uint32_t bytes_ = 0;
    platform::SystemTime start_{}, end_{};
    int next_ = 0;
};
