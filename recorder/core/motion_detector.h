#pragma once
// Motion detection: the newest frame against a reference frame, cell by cell
// on a 20 x 15 grid, skipping the cells of the channel's motion mask.

#include <cstdint>
#include <vector>

class CFrameBuffer;
class CMotionMask;

struct MotionThresholds {
    int sample;  // a sample changed when |luma difference| exceeds this
    int cell;    // a cell is in motion when more samples than this changed
};
// From the sensitivity s: 120 - s and 32 - 3 x s / 10 (70 gives 50 and 11).
MotionThresholds MotionThresholdsFor(int sensitivity);

// True when motion is found. The reference frame's size and format decide
// the scan; only YUY2 and YVU9 frames of the same size and format as the
// reference are compared, anything else gives false. `mask`: 300 bytes,
// bottom cell row first, non-zero = skip.
bool CompareFrames(CFrameBuffer& reference, CFrameBuffer& current, const uint8_t* mask, int sensitivity);

// Cell scans over the picture from its top line down; true at the first cell
// whose changed samples exceed the cell threshold.
bool DetectCellsYVU9(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, int w, int h,
                     int sampleThreshold, int cellThreshold);
bool DetectCellsYUY2(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, int w, int h,
                     int sampleThreshold, int cellThreshold);
// Changed samples of the cell at cell row r (from the top), column c: every
// second line of the cell, every w/160-th pixel of those lines.
int CountChangedYVU9(const uint8_t* ref, const uint8_t* cur, int w, int h, int r, int c, int sampleThreshold);
int CountChangedYUY2(const uint8_t* ref, const uint8_t* cur, int w, int h, int r, int c, int sampleThreshold);

// Tests: 0 scans and takes samples one by one, 1 with 16-byte vectors, 2
// with 32-byte vectors where the processor has them; -1 (or more than the
// processor offers) the best available. Returns the level in force.
int SetMotionScanLevelForTesting(int level);

// The luma samples the cell scan of one frame reads, each cell's samples
// contiguous ([cell row][cell column][sampled line][sample], every cell
// padded to whole 32-byte vectors): 19,200 bytes at 320 x 240 instead of
// the 76,800 bytes of lines they sit on. The reference's samples are taken
// while it is still hot from the capture, so a check never reads the
// reference frame itself again.
class CMotionSamples {
public:
    // Takes the samples of `frame` as CompareFrames scans it. False, holding
    // nothing, when that scan reads no samples (not YUY2 or YVU9, narrower
    // than 160, fewer than 30 lines, memory missing or short). `next`: the
    // samples these will be compared with, fetched towards the cache
    // meanwhile.
    bool Extract(CFrameBuffer& frame, const CMotionSamples* next = nullptr);
    void Clear() { frame_ = nullptr; }
    // True when these are the samples of `frame` as it stands (identity,
    // memory, size and format).
    bool Holds(const CFrameBuffer& frame) const;
    bool Empty() const { return frame_ == nullptr; }

private:
    friend bool CompareSamples(const CMotionSamples&, const CMotionSamples&, const uint8_t*, int);
    std::vector<uint8_t> bytes_;
    const CFrameBuffer* frame_ = nullptr;  // identity only; nullptr: nothing held
    const uint8_t* data_ = nullptr;
    int w_ = 0, h_ = 0;
    uint32_t fourcc_ = 0;
    int samples_ = 0;    // per cell
    int cellBytes_ = 0;  // per cell, padded
};

// CompareFrames on the samples of two frames: the same decision for the
// same frames. False when the two differ in size or format or either holds
// nothing.
bool CompareSamples(const CMotionSamples& reference, const CMotionSamples& current, const uint8_t* mask,
                    int sensitivity);

// What the detector needs of its channel.
class IMotionSource {
public:
    virtual ~IMotionSource() = default;
    virtual bool IsRunning() = 0;
    // The newest frame with a reference taken, or nullptr.
    virtual CFrameBuffer* GetLatestFrame() = 0;
    virtual int DetectionRate() = 0;  // checks per second
    virtual int Sensitivity() = 0;
    virtual CMotionMask& MotionMask() = 0;
    virtual void SetMotion(bool motion) = 0;
};

// The detector state of one channel; its step runs on the channel's pump.
class CMotionDetector {
public:
    CMotionDetector() = default;
    ~CMotionDetector() { ReleaseReference(); }
    CMotionDetector(const CMotionDetector&) = delete;
    CMotionDetector& operator=(const CMotionDetector&) = delete;

    // One step at `now` (milliseconds of the steady tick count). Returns 1
    // motion, -1 none, 0 when nothing was compared.
    int MotionDetectStep(IMotionSource& channel, uint64_t now);
    // Lets go of the reference frame and its samples (the channel stops or
    // drops its frames).
    void ReleaseReference();
    void SetNextCheck(uint64_t t) { nextCheck_ = t; }
    uint64_t NextCheck() const { return nextCheck_; }
    CFrameBuffer* Reference() const { return reference_; }

private:
    bool CompareWithReference(CFrameBuffer& p, const uint8_t* mask, int sensitivity);

    CFrameBuffer* reference_ = nullptr;           // held with a reference
    CMotionSamples referenceSamples_;             // of reference_, or empty
    CMotionSamples currentSamples_;               // of the frame being checked
    const CFrameBuffer* lastExamined_ = nullptr;  // identity only
    uint16_t counter_ = 0;
    uint16_t replaceMask_ = 7;
    uint64_t nextCheck_ = 0;
};
