/*
 * Records sound clips in two stages. Open and Start set the device running with two buffers, whose
 * data goes out through the waveInData route; AppendClip takes samples back in and adds them to a
 * raw file. FinishFile then puts a header in front of the counted bytes to make the WAVE file and
 * removes the raw one. The clip_ flag marks a clip in progress, and bytes_ is the count that both
 * header and copy rely on.
 */
#include "recorder/core/audio_recorder.h"

#include "platform/appdir/app_dir.h"
#include "platform/bytes/little_endian.h"
#include "recorder/core/history_log.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/reg_values.h"

#include <QObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr size_t kBufferBytes = platform::kInputBufferBytes;

// Low byte first, as RIFF wants it: 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void PutTag(std::vector<uint8_t>& v, const char* tag) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(tag[i]));
}

// The folder test decides, because create_directories also returns false when the folder is
// already there.
bool MakeFolder(const std::string& f) {
    std::error_code ec;
    fs::create_directories(f, ec);
    return fs::is_directory(f, ec);
}

}  // namespace

// For 5 bytes the RIFF size is 4 + 26 + 12 + 8 + 5 + 1 = 56, which is the whole file of 64 bytes
// less the 8 of the RIFF tag and size. The data chunk itself still states 5, without the pad byte.
std::vector<uint8_t> WaveHeaderFor(uint32_t dataBytes) {
    const WaveFormatBlock f;
    std::vector<uint8_t> h;
    PutTag(h, "RIFF");
    // "WAVE" + fmt (8 + 18) + fact (8 + 4) + data (8 + n), the data padded to even.
    Put32(h, 4 + 26 + 12 + 8 + dataBytes + (dataBytes & 1));
    PutTag(h, "WAVE");
    PutTag(h, "fmt ");
    Put32(h, 18);
    Put16(h, f.formatTag);
    Put16(h, f.channels);
    Put32(h, f.samplesPerSec);
    Put32(h, f.avgBytesPerSec);
    Put16(h, f.blockAlign);
    Put16(h, f.bitsPerSample);
    Put16(h, f.extraSize);
    PutTag(h, "fact");
    Put32(h, 4);
    // The product needs 64 bits: at 8000 samples a second it passes 32 bits from 536871 bytes on.
    Put32(h, uint32_t(uint64_t(f.samplesPerSec) * dataBytes / f.avgBytesPerSec));
    PutTag(h, "data");
    Put32(h, dataBytes);
    return h;
}

// The operator is told before the fallback is tried. If that fails too, neither the setting nor
// the caller's string is changed.
bool SettleAudioFolder(std::string* folder, const std::function<void(const std::string&)>& tellOperator) {
    std::string f = RegString("Audio", "Path");
    const std::string fallback = platform::appDir() + "Audio";
    if (f.empty()) f = fallback;
    if (!MakeFolder(f)) {
        if (tellOperator) tellOperator(FormatLangText(GetLangString(53), {f}));
        f = fallback;
        if (!MakeFolder(f)) return false;
    }
    // Also reached with the fallback, which then replaces the folder that could not be made.
    RegSetString("Audio", "path", f);
    if (folder) *folder = f;
    return true;
}

CAudioRecorder::CAudioRecorder(std::string programFolder, Routes routes, std::unique_ptr<platform::IAudioInput> input)
    : folderOfProgram_(std::move(programFolder)),
      routes_(std::move(routes)),
      input_(input ? std::move(input) : platform::makeAudioInput()),
      context_(std::make_unique<QObject>()) {
    ChooseDefaultFormat();
}

CAudioRecorder::~CAudioRecorder() { Close(); }

int CAudioRecorder::ChooseDefaultFormat() {
    formatTagName_ = "PCM";
    formatName_ = PcmFormatNames().front();
    return 0;
}

std::vector<std::string> CAudioRecorder::PcmFormatNames() {
    std::vector<std::string> out;
    for (int rate : {8000, 11025, 22050, 44100})
        for (int bits : {8, 16})
            for (const char* ch : {"Mono", "Stereo"}) {
                char buf[64];
                // The remainder is padded to three digits, so 11025 reads "11.025 kHz" and not
                // "11.25".
                std::snprintf(buf, sizeof buf, "%d.%03d kHz, %d Bit, %s", rate / 1000, rate % 1000, bits, ch);
                out.emplace_back(buf);
            }
    return out;
}

bool CAudioRecorder::ChooseFormat(std::string* text) {
    if (!routes_.chooseFormat) return false;
    const auto names = PcmFormatNames();
    const auto at = std::find(names.begin(), names.end(), formatName_);
    // A current name that is not in the list preselects the first entry. A cancelled or
    // out-of-range choice leaves the names as they were.
    const int chosen = routes_.chooseFormat(names, at == names.end() ? 0 : int(at - names.begin()));
    if (chosen < 0 || size_t(chosen) >= names.size()) return false;
    // Only the names are taken: the recording format stays 8 kHz 8-bit mono.
    formatTagName_ = "PCM";
    formatName_ = names[size_t(chosen)];
    if (text) *text = FormatText();
    return true;
}

bool CAudioRecorder::IsWaveInFormatSupported() { return input_ && input_->formatSupported(); }

bool CAudioRecorder::IsAudioRecordingEnabled() { return RegInt("Audio", "enable", 0) == 1 && IsWaveInFormatSupported(); }

std::string CAudioRecorder::GetDeviceName() const { return input_ ? input_->deviceName() : std::string(); }

// Returns 0 on success and also when the device is already open; each negative code stands for a
// different failed step.
int CAudioRecorder::Open() {
    if (!input_ || !input_->formatSupported()) return -1;
    if (input_->isOpen()) return 0;
    if (ChooseDefaultFormat() != 0) return -3;
    std::string why;
    // The callback holds this, so the device must be closed before the recorder goes; the
    // destructor does so through Close.
    const bool ok = input_->open(
        context_.get(),
        [this](int index, const std::vector<uint8_t>& data) {
            if (routes_.waveInData) routes_.waveInData(data.data(), data.size(), index);
        },
        &why);
    if (!ok) {
        LogHistory("Sound input cannot be opened: %s", why.c_str());
        return -4;
    }
    next_ = 0;
    return 0;
}

int CAudioRecorder::Start(int clipsEnabled) {
    // Stored before the open check, so VoiceActivation follows the new value even when the device
    // is closed.
    clipsEnabled_ = clipsEnabled;
    if (!IsOpen()) return 1;
    // The first buffer is queued before the device starts, so it has somewhere to put the first
    // samples; the second follows once it runs.
    if (!input_->addBuffer(0)) return -1;
    if (!input_->start()) return -2;
    if (!input_->addBuffer(1)) return -1;
    next_ = 0;
    return 0;
}

// Here 1 means success and 0 failure, the reverse of Open and Start.
int CAudioRecorder::QueueBuffer(int index) {
    if (!IsOpen() || !input_->addBuffer(index)) return 0;
    next_ ^= 1;
    return 1;
}

void CAudioRecorder::StartRecording() {
    Start(clipsEnabled_);
    if (!SettleAudioFolder(&folder_, routes_.messageBox)) return;
    OpenFile();
}

int CAudioRecorder::OpenFile() {
    // A clip already open is left running and reported as success.
    if (riff_) return 0;
    riff_ = std::fopen(WavePath().c_str(), "wb");
    if (!riff_) {
        LogHistory("Error opening file for write.Code = %d\n", errno);
        return -1;
    }
    raw_ = std::fopen(RawPath().c_str(), "wb");
    if (!raw_) {
        // Left open it would refuse every later clip.
        std::fclose(riff_);
        riff_ = nullptr;
        std::error_code ec;
        fs::remove(WavePath(), ec);
        LogHistory("Error opening file for write.Code = %d\n", errno);
        return -1;
    }
    // Set before the button update, so a callback that asks IsRecording sees the new state.
    clip_ = 1;
    if (routes_.updateVoiceButton) routes_.updateVoiceButton();
    bytes_ = 0;
    if (routes_.startClipTimer) routes_.startClipTimer(clipMs_);
    start_ = routes_.now ? routes_.now() : platform::clock().localNow();
    if (routes_.eventLog) routes_.eventLog(1);
    return 0;
}

void CAudioRecorder::AppendClip(const uint8_t* data, size_t size) {
    if (!raw_ || !clip_) return;
    // Counts what was really written, so after a short write the header does not promise the
    // missing bytes.
    const size_t n = std::fwrite(data, 1, size, raw_);
    bytes_ += uint32_t(n);
}

// Leaves in copied the number of samples that reached the WAVE file, which FinishFile passes to
// RebuildWave when this fails.
bool CAudioRecorder::WriteWave(uint32_t* copied) {
    *copied = 0;
    const std::vector<uint8_t> header = WaveHeaderFor(bytes_);
    if (std::fwrite(header.data(), 1, header.size(), riff_) != header.size()) return false;
    FILE* in = std::fopen(RawPath().c_str(), "rb");
    if (!in) return false;
    uint8_t piece[kBufferBytes];
    bool ok = true;
    while (*copied < bytes_) {
        // The last piece is cut to the rest: with 1100-byte buffers, 2500 bytes go over as 1100,
        // 1100 and 300.
        const size_t want = std::min<size_t>(sizeof piece, bytes_ - *copied);
        const size_t got = std::fread(piece, 1, want, in);
        if (got == 0) {
            ok = false;  // the raw file is shorter than counted
            break;
        }
        if (std::fwrite(piece, 1, got, riff_) != got) {
            ok = false;
            break;
        }
        *copied += uint32_t(got);
    }
    std::fclose(in);
    // RIFF chunks have an even length, so an odd clip gets one zero byte that the data size leaves
    // out.
    if (ok && (bytes_ & 1)) ok = std::fputc(0, riff_) != EOF;
    return ok && std::fflush(riff_) == 0;
}

bool CAudioRecorder::RebuildWave(uint32_t bytes) {
    // Headers that describe exactly the samples that made it.
    std::fclose(riff_);
    // Opening with "wb" empties the file, so the old header and its larger sizes are gone.
    riff_ = std::fopen(WavePath().c_str(), "wb");
    if (!riff_) return false;
    const std::vector<uint8_t> header = WaveHeaderFor(bytes);
    if (std::fwrite(header.data(), 1, header.size(), riff_) != header.size()) return false;
    FILE* in = std::fopen(RawPath().c_str(), "rb");
    // Without a raw file only an empty clip can succeed, as a bare header.
    if (!in) return bytes == 0 && std::fflush(riff_) == 0;
    uint8_t piece[kBufferBytes];
    uint32_t done = 0;
    bool ok = true;
    while (ok && done < bytes) {
        const size_t got = std::fread(piece, 1, std::min<size_t>(sizeof piece, bytes - done), in);
        ok = got > 0 && std::fwrite(piece, 1, got, riff_) == got;
        done += uint32_t(got);
    }
    std::fclose(in);
    if (ok && (bytes & 1)) ok = std::fputc(0, riff_) != EOF;
    return ok && std::fflush(riff_) == 0;
}

// Does nothing without an open clip, so a clip timer that fires after Stop does no harm.
void CAudioRecorder::FinishFile() {
    if (!riff_ || !raw_) return;
    clip_ = 0;
    if (routes_.updateVoiceButton) routes_.updateVoiceButton();
    // The raw file must be flushed and closed first, because WriteWave reads it again by its path.
    const bool rawOk = std::fflush(raw_) == 0;
    std::fclose(raw_);
    raw_ = nullptr;
    uint32_t copied = 0;
    bool ok = rawOk && WriteWave(&copied);
    if (!ok) {
        LogHistory("Voice clip written short (%u of %u bytes): rebuilt", copied, bytes_);
        ok = RebuildWave(copied);
    }
    std::error_code ec;
    // Closing can still fail on buffered data, and riff_ is null when the rebuild could not reopen
    // the file.
    if (riff_ && std::fclose(riff_) != 0) ok = false;
    riff_ = nullptr;
    fs::remove(RawPath(), ec);
    if (!ok) {
        LogHistory("Voice clip lost: %s could not be written", WavePath().c_str());
        fs::remove(WavePath(), ec);
    }
    if (routes_.eventLog) routes_.eventLog(0);
    end_ = routes_.now ? routes_.now() : platform::clock().localNow();
}

void CAudioRecorder::ClipTimes(platform::SystemTime* start, platform::SystemTime* end) {
    if (start) *start = start_;
    if (end) *end = end_;
}

// Finishes a running clip and resets the device but leaves it open, so Start can follow without
// Open.
void CAudioRecorder::Stop() {
    if (!IsOpen()) return;
    if (clip_) FinishFile();
    input_->reset();
}

// A clip still running is not turned into a WAVE file here; call Stop first to keep it. The
// cleared pointers make a second call harmless, as when the destructor follows an explicit Close.
void CAudioRecorder::Close() {
    if (input_ && input_->isOpen()) {
        input_->reset();
        input_->close();
    }
    if (riff_) std::fclose(riff_);
    if (raw_) std::fclose(raw_);
    riff_ = raw_ = nullptr;
    clip_ = 0;
}
