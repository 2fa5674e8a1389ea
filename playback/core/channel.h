#pragma once
// SChannel: one of the player's 17 slots (0 audio, 1..16 cameras). It owns
// the catalogue of its channel's files over the selected range, a reader
// that walks to the player's clock, a second reader that loads the frame
// that became due (so the walk never loses its place), the frame decoder,
// the sound output of the audio slot, and the picture with its captions.
//
// Reading and decoding run on the playback timer's thread, presenting and
// drawing on the GUI thread; the player's lock keeps them apart.

#include "platform/bitmap/bitmap_header.h"
#include "platform/pixels/rgb16_rows.h"
#include "shared/playback/audio_player.h"
#include "playback/core/play_time.h"
#include "playback/core/recording_catalog.h"
#include "shared/display/draw_surface.h"
#include "shared/playback/frame_decoder.h"
#include "shared/storage/recording_names.h"
#include "shared/storage/storage.h"

#include <QFont>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class CPlayer;
class QPainter;

// Step results.
inline constexpr int kStepShown = 0;
inline constexpr int kStepRangeLeft = 2;
inline constexpr int kStepNotVideo = 14;
inline constexpr int kStepNothing = 16;
inline constexpr int kStepUnusable = 10005;

struct SChannel {
    static constexpr size_t kPictureBytes = 460800;     // 640 x 240 x 3
    static constexpr size_t kFrameBytes = 230400;       // compressed bytes of one frame

    SChannel();
    virtual ~SChannel();
    SChannel(const SChannel&) = delete;
    SChannel& operator=(const SChannel&) = delete;

    int Init(CPlayer* player, int camera, int kind);
    int Step(int mode);
    // A step with the clock at t (the search frame fetch).
    int StepAt(const PlayTime& t, int mode);
    void SeekTo(const PlayTime& t);
    int OpenEntryAt(int entry, PlayTime t);
    int OpenEntry(int entry);
    int Rescan(const CTimeRange& range);
    void ClampSpans(const CTimeRange& range);
    uint32_t MsToNextFrame();
    uint32_t MsToPrevFrame();
    void PauseAudio();
    // After the direction turned: the next frame is the shown one's
    // neighbour in the new direction.
    void TurnAround();
    void CloseFile();
    void RequestRestart() { restart = true; }
    // The audio slot sounds again from the clock: positioned at the block
    // that sounds there (after a pause in speed or direction the old read
    // position may lie anywhere).
    void RestartAudio();

    // Picture (Part of what the slot shows).
    int ReadVideoRecord();
    int Present();
    void FormatCaption(std::time_t t);
    void SetNameLines(uint16_t firstRow, const std::string& text);
    // Sizes the slot's back surface for its tile.
    void SetTileSize(int width, int height);
    // The picture's pixels in pictureHeader's format (a held picture is
    // written into `picture` first).
    const uint8_t* PictureBits();
    // Releases the decoder's handles, a held picture kept in `picture`.
    void ReleaseDecoder();

    // Time of a record: its file's hour plus the minute, second and
    // millisecond of its stamp.
    static PlayTime RecordTime(const VideoFrameRecord& r);
    static PlayTime AudioRecordTime(const AudioBlockRecord& r);

    // ---- state ---------------------------------------------------------------
    bool selected = true;
    bool hasPicture = false;
    bool restart = false;
    bool decoded = false;
    bool presented = false;
    bool refresh = false;

    CPlayer* player = nullptr;
    CStorage reader;  // walks to the clock
    CStorage loader;  // loads the due frame
    std::unique_ptr<CAudioPlayer> audio;
    CRecordingCatalog catalog;
    int current = -1;  // entry whose file the reader has open
    int kind = 1;
    int camera = 0;

    BitmapInfoHeader pictureHeader;
    bool hasHeader = false;
    // The picture in pictureHeader's format; an MP42 picture stays in the
    // decoder (held) and is written here only when asked for (PictureBits).
    std::vector<uint8_t> picture;
    bool held = false;
    CStorage::Payload frame;
    std::vector<uint8_t> audioBuffer;
    CFrameDecoder decoder;
    int width = 320;
    int height = 240;
    std::time_t shownSecond = 2145916800;  // 2038-01-01 00:00:00 UTC until a frame is shown
    std::time_t captionSecond = -1;

    VideoFrameRecord shown{};
    VideoFrameRecord next{};
    VideoFrameRecord toLoad{};
    std::string nextRoot;  // root of the file `next` came from
    std::string loadRoot;
    std::string loaderRoot_;  // root the loader's channel folder was made from
    // The caption text read last, kept for the frames after it that name the
    // same text chunk of the same open file (a text chunk never changes).
    TextRecord text_{};
    std::string textLines_;
    uint64_t textFile_ = 0;  // the loader's file serial it came from; 0 none
    AudioBlockRecord audioCurrent{};
    AudioBlockRecord audioDue{};
    AudioBlockRecord audioStarted{};
    PlayTime nextTime, audioReadTime, shownTime, audioBlockStart, audioBlockEnd;

    // Captions.
    LogFont captionFont{};
    uint32_t captionColour = 0xFFFFFF;
    std::string captionText;
    std::vector<std::string> names;
    uint16_t firstNameRow = 0;
    bool captionDirty = false;
    std::unique_ptr<CDrawSurface> rgbSurface;      // YUY2 pictures in the display's format
    std::unique_ptr<CDrawSurface> backSurface;     // the tile
    std::unique_ptr<CDrawSurface> captionSurface;
    std::unique_ptr<CDrawSurface> nameSurfaces[4];
    int tileWidth = 320;
    int tileHeight = 240;

    // What the caption surfaces were drawn with.
    QFont font_;
    LogFont fontOfCaption_{};
    bool fontReady_ = false;
    std::vector<std::string> namesDrawn_;
    uint32_t namesColour_ = 0;

    // Picture column of each tile column, for the picture width it was made for.
    platform::pixels::Rgb16RowPicker picker_;

    // Counters for tests and benches.
    int loads = 0;

private:
    int stepVideo(const PlayTime& t, int mode);
    int stepAudio(const PlayTime& t, int mode);
    void readForwardUntil(const PlayTime& t, bool hurry);
    void readBackwardUntil(const PlayTime& t, bool hurry);
    void readUntil(const PlayTime& t, bool hurry, bool forward);
    void hurryToKeyFrame();
    void positionReaderAt(const VideoFrameRecord& r);
    int openAudio(int entry, int64_t offsetMs);
    void audioReadAhead(const PlayTime& t);
    std::string rootOf(int entry) const;
    bool loaderBelow(const std::string& root);
    bool readTextOf(const VideoFrameRecord& r, TextRecord& text, std::string& lines);
    void updateCaption();
    // The picture's header describes a picture a tile can show.
    bool pictureDrawable() const;
    // The back surface exists at the tile's size.
    bool tileSized() const;
    // The picture onto the back surface, nearest pixel.
    void drawTile();
    void markEmpty(VideoFrameRecord& r) { r = VideoFrameRecord{}; r.chunk.sequence = storage::kBadSequence; }
};

// Stamp of a time within its hour (minute, second, millisecond; local).
HourStamp PlayTimeToHourStamp(const PlayTime& t);
