#pragma once
// SChannel: one channel of the playback engine (0 audio, 1..16 cameras).
// A video channel keeps the catalogue of its camera's files over the
// selected range, the recording file that holds the engine's clock and the
// current video record; on each tick it moves to the clock (record by
// record inside one second, by time when the clock enters another second),
// decodes the frame, turns it into a picture with its caption and keeps it
// for the panel. The audio channel follows the clock through its ".wav"
// files and sounds them from the clock's offset while playing forward.
//
// Frames whose size is not 320 or 640 wide by 240 high, or whose data
// exceeds the 230,400-byte frame buffer, are refused: no picture.

#include "client/core/recording_catalog.h"
#include "client/core/time_pos.h"
#include "client/core/wave_player.h"
#include "platform/bitmap/bitmap_header.h"
#include "shared/playback/audio_player.h"
#include "shared/display/draw_surface.h"
#include "shared/playback/frame_decoder.h"
#include "shared/storage/recording_names.h"
#include "shared/storage/storage.h"

#include <QImage>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace fl {

class CPlayer;

struct SChannel {
    static constexpr size_t kPictureBytes = 921600;  // 640 x 480 x 3
    static constexpr size_t kFrameBytes = 230400;

    SChannel();
    virtual ~SChannel();
    SChannel(const SChannel&) = delete;
    SChannel& operator=(const SChannel&) = delete;

    int Init(CPlayer* player, int number, int kind);
    int Rescan();
    void PreparePlaySpans();
    // entry -1: the oldest.
    int OpenEntry(int entry);
    int Update(bool redraw);
    int StepTo(int32_t days, int32_t ms, bool redraw);
    int StopAudio();
    int Close();
    uint32_t MsToNextFrame();
    uint32_t MsToPrevFrame();
    std::string GetFilePath() const { return file.GetFilePath(); }
    int StepVideo(int32_t days, int32_t ms, int direction, bool redraw);
    bool ShowFrame(const VideoFrameRecord& record);
    // Whether the current entry's play span contains the position.
    int InCurrentSpan(int32_t days, int32_t ms);

    // ---- state ------------------------------------------------------------------
    bool selected = true;
    bool pictureValid = false;
    CStorage file;
    CMciWavePlayer mci;
    CAudioPlayer sound;  // the audio channel's output
    CRecordingCatalog catalog;
    int kind = 1;
    BitmapInfoHeader header{};
    std::vector<uint8_t> picture;     // decoded, bottom-up (640-wide rows doubled)
    CStorage::Payload frameData;      // the current frame's compressed bytes
    bool buffers = false;             // picture and frame buffers allocated
    CFrameDecoder decoder;
    int number = 0;
    int width = 320;
    int height = 240;
    std::time_t currentTime = 0;      // set by Init to 2000-01-01 00:00:00 local
    VideoFrameRecord currentRecord{};
    HourStamp currentStamp = 0;
    // The captioned picture the panel draws and snapshots and prints take.
    QImage image;
    COutlinedTextStamp caption;  // drawn anew when its second changes

    CPlayer* player = nullptr;
    int decodes = 0;  // frames shown (tests, bench)

private:
    bool fits(const VideoFrameRecord& r) const;
    bool loadData(const VideoFrameRecord& r);
    void rootForCurrent();
    bool showCurrent();
    bool startSound(int32_t days, int32_t ms);
    void restorePosition();
};

// Picture routines.
void Rgb555ToBgr24(const uint16_t* src, uint8_t* dst, size_t pixels);
// 640 x 240 into 640 x 480 in place, every row twice, from the last row up.
void DoubleLines(uint8_t* picture, int bitsPerPixel);
std::time_t PositionToTime(std::time_t begin, int32_t days, int32_t ms);
HourStamp PositionToHourStamp(std::time_t begin, int32_t days, int32_t ms);
// 2000-01-01 00:00:00 local time.
std::time_t ChannelStartTime();
// "[%d] %y/%-m/%-d %H:%M:%S".
std::string ChannelCaption(int number, std::time_t t);
// Writes the caption into the picture: outlined white text at (25, 4),
// through the channel's stamp (the stamp's pixels either way).
void DrawCaption(QImage& image, int number, std::time_t t, COutlinedTextStamp& stamp);
void DrawCaption(QImage& image, int number, std::time_t t);

// Whether the file begins with "QMDB".
inline bool IsQmrFile(const std::string& path) { return IsRecordingFile(path); }

class CSnapshotSaver {
public:
    virtual ~CSnapshotSaver() = default;
    // Every selected video channel with a picture to
    // "<folder>%02d_%Y.%m.%d_%H.%M.%S_%03d.jpg", count times (quality 75).
    bool Save(CPlayer& player, int count, const std::string& folder);
};

}  // namespace fl
