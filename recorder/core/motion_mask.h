#pragma once
// A camera's two edited bitmaps: the motion mask (20 x 15 cells the motion
// detector skips) and the privacy shield (one byte per capture pixel, blacked
// out in every frame before anything else sees it). Both are stored bottom
// line first, like the bitmap files they are kept in. Each has its own lock
// and busy flag, held while it is edited, compared or cleared.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CFrameBuffer;

// Lock of one bitmap plus the busy flag that other threads read without it.
class CBitmapLock {
public:
    class Hold {
    public:
        explicit Hold(CBitmapLock& l) : l_(l), g_(l.mutex_) { l_.busy_.store(true); }
        ~Hold() { l_.busy_.store(false); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CBitmapLock& l_;
        std::lock_guard<std::mutex> g_;
    };
    bool Busy() const { return busy_.load(); }
    std::mutex& Mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::atomic<bool> busy_{false};
};

class CMotionMask {
public:
    static constexpr int kColumns = 20;
    static constexpr int kRows = 15;
    static constexpr int kCells = kColumns * kRows;
    // Colours are GDI values: red in the low byte.
    static constexpr uint32_t kColorBlue = 0xFF0000, kColorGreen = 0x00FF00, kColorRed = 0x0000FF;

    CMotionMask() { cells_.fill(0); }

    // On: the cells come from the file (cleared when it is missing or does
    // not load). Off: every cell cleared. Either way the views redraw it.
    void Enable(bool enabled, const std::string& path);
    bool Enabled() const { return enabled_.load(); }

    // Every cell 0 (watched).
    void Clear();
    // Cells covered by a rectangle in capture pixels (capture size w x h),
    // edges rounded to the nearest cell boundary. False for an empty capture
    // size.
    bool SetRect(uint8_t value, int left, int top, int right, int bottom, int w, int h);
    // 0 becomes 1, anything else 0.
    void Invert();
    // Colour index 0 blue, 1 green, 2 red; others leave the colour as it is.
    void SetColorIndex(int index);
    uint32_t Color() const { return color_.load(); }

    // File form: a 20 x 15 8-bit bitmap with two palette entries. A missing or
    // unreadable file, or one of another shape, clears the mask; false then.
    bool Load(const std::string& path);
    bool Save(const std::string& path);

    // Read or change the cells under the lock (busy flag set). Byte
    // (14 - r) x 20 + c is cell row r from the top, column c.
    template <class F>
    auto WithCells(F&& f) {
        CBitmapLock::Hold hold(lock_);
        return f(cells_.data());
    }
    uint8_t Cell(int rowFromTop, int column);
    bool Busy() const { return lock_.Busy(); }

    // The changed flag: set by every change, read and cleared by the views.
    bool TakeChanged() { return changed_.exchange(false); }
    void MarkChanged() { changed_.store(true); }

private:
    CBitmapLock lock_;
    std::array<uint8_t, kCells> cells_;
    std::atomic<uint32_t> color_{kColorRed};
    std::atomic<bool> changed_{false};
    std::atomic<bool> enabled_{false};
};

class CPrivacyShield {
public:
    // Turns the shield on at the capture size with the file's content: a
    // missing or unreadable file gives an empty shield, a 640-wide file on a
    // 320-wide capture is halved, a 320-wide one on a 640-wide capture is
    // widened, any other size gives an empty shield. The new shield replaces
    // the old one in one step, so no frame ever passes between the two.
    void Enable(int width, int height, const std::string& path);
    // Saves the shield to `path` (when one is set) and turns it off.
    void Disable(const std::string& path);
    bool Enabled() const { return enabled_.load(); }
    int Width();
    int Height();

    // Lines top..bottom-1 from the top of the picture, bytes left..right-1,
    // clipped to the shield.
    void FillRect(uint8_t value, int left, int top, int right, int bottom);
    void Invert();
    bool Save(const std::string& path);

    // Capture thread: blacks out every shielded pixel of the frame. False when
    // the shield cannot be applied (being edited, another size, a format it
    // cannot black out): the caller must drop the frame, since shielded
    // pixels are never shown, recorded or sent.
    bool Paste(CFrameBuffer& frame);

    // Tests and readers: shield byte of picture line y (from the top), column x.
    uint8_t At(int x, int y);
    bool Busy() const { return lock_.Busy(); }
    CBitmapLock& Lock() { return lock_; }

private:
    CBitmapLock lock_;
    std::atomic<bool> enabled_{false};
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> bytes_;  // bottom line first
};

// The files of channel `number` (0-based) in the program folder:
// "kxmask<n>" and "shield<n>" with n = number + 1.
std::string MotionMaskPath(int number);
std::string ShieldPath(int number);

// Builds the shield bytes of a capture size from a loaded shield image
// (bottom line first, `srcWidth` bytes per line): halved, widened, or empty
// when the size does not fit.
std::vector<uint8_t> FitShield(const std::vector<uint8_t>& src, int srcWidth, int srcHeight, int width,
                               int height);
