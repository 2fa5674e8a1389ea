/*
 * Edits, stores and applies two byte bitmaps of a camera, one marking grid cells and one marking
 * pixels, both kept with the last picture line first. Callers give coordinates counted from the
 * top, and the row is flipped on access. Edits, and the copying done by loads and saves, run
 * inside a Hold, which raises the busy flag; Width, Height, At and Paste take the bare mutex.
 * Paste depends on that split: it drops a frame while the flag is up, but waits for a bare holder.
 * Files are read and written outside the locks.
 */
#include "recorder/core/motion_mask.h"

#include <algorithm>
#include <cstring>

#include "platform/appdir/app_dir.h"
#include "recorder/core/frame_buffer.h"
#include "shared/image/dib_image.h"

std::string MotionMaskPath(int number) { return platform::appDir() + "kxmask" + std::to_string(number + 1); }
std::string ShieldPath(int number) { return platform::appDir() + "shield" + std::to_string(number + 1); }

// ---- motion mask ----

void CMotionMask::Enable(bool enabled, const std::string& path) {
    enabled_.store(enabled);
    if (enabled)
        Load(path);
    else
        Clear();
}

void CMotionMask::Clear() {
    CBitmapLock::Hold hold(lock_);
    cells_.fill(0);
    changed_.store(true);
}

bool CMotionMask::SetRect(uint8_t value, int left, int top, int right, int bottom, int w, int h) {
    if (w <= 0 || h <= 0) return false;
    // Half a cell is added before the division, so an edge goes to the nearest boundary. At w =
    // 320 a cell is 16 wide and halfW is 8: x = 23 gives 31 x 20 / 320 = 1, x = 24 gives 32 x 20 /
    // 320 = 2. The 64-bit product keeps large coordinates from overflowing.
    const int halfW = w / kColumns / 2, halfH = h / kRows / 2;
    auto col = [&](int x) { return std::clamp(int((int64_t(x) + halfW) * kColumns / w), 0, kColumns); };
    auto row = [&](int y) { return std::clamp(int((int64_t(y) + halfH) * kRows / h), 0, kRows); };
    // The end column and row are exclusive, so a rectangle whose edges round to the same boundary,
    // or are swapped, changes no cell; the call still returns true and asks for a redraw.
    const int c0 = col(left), c1 = col(right), r0 = row(top), r1 = row(bottom);
    {
        CBitmapLock::Hold hold(lock_);
        for (int r = r0; r < r1; ++r)
            for (int c = c0; c < c1; ++c) cells_[size_t((kRows - 1 - r) * kColumns + c)] = value;
    }
    // Set after the cells are written, so a view that takes the flag and then reads the cells
    // finds the new ones.
    changed_.store(true);
    return true;
}

void CMotionMask::Invert() {
    {
        CBitmapLock::Hold hold(lock_);
        for (auto& c : cells_) c = c ? 0 : 1;
    }
    changed_.store(true);
}

void CMotionMask::SetColorIndex(int index) {
    static constexpr uint32_t kColors[] = {kColorBlue, kColorGreen, kColorRed};
    if (index >= 0 && index < 3) color_.store(kColors[index]);
    changed_.store(true);
}

bool CMotionMask::Load(const std::string& path) {
    CDibImage image;
    const DibShape shape{kColumns, kRows, 8};
    // The size is checked besides the shape because the memcpy below reads kCells bytes whatever
    // was loaded.
    if (path.empty() || !image.LoadPath(path, nullptr, &shape) || image.ImageSize() < size_t(kCells)) {
        // Clear takes the lock itself and std::mutex is not recursive, so it must not be called
        // inside a Hold.
        Clear();
        return false;
    }
    uint32_t colour = 0;
    // Save puts the mask colour in entry 1, so the colour travels with the cells.
    if (image.GetPaletteColor(1, &colour)) color_.store(colour);
    {
        CBitmapLock::Hold hold(lock_);
        std::memcpy(cells_.data(), image.Bits(), kCells);  // rows of 20 bytes: no padding
    }
    changed_.store(true);
    return true;
}

bool CMotionMask::Save(const std::string& path) {
    CDibImage image;
    if (path.empty() || !image.Create(kColumns, kRows, 8, 2)) return false;
    image.SetPaletteColor(0, 0);
    image.SetPaletteColor(1, color_.load());
    {
        CBitmapLock::Hold hold(lock_);
        std::memcpy(image.Bits(), cells_.data(), kCells);
    }
    return image.SavePath(path) == 1;
}

uint8_t CMotionMask::Cell(int rowFromTop, int column) {
    if (rowFromTop < 0 || rowFromTop >= kRows || column < 0 || column >= kColumns) return 0;
    CBitmapLock::Hold hold(lock_);
    return cells_[size_t((kRows - 1 - rowFromTop) * kColumns + column)];
}

// ---- privacy shield ----

std::vector<uint8_t> FitShield(const std::vector<uint8_t>& src, int srcWidth, int srcHeight, int width,
                               int height) {
    // All zero at the wanted size: this is also the result for a source that does not fit.
    // Negative sizes count as 0.
    std::vector<uint8_t> out(size_t(std::max(width, 0)) * size_t(std::max(height, 0)), 0);
    if (srcHeight != height || srcWidth <= 0 || size_t(srcWidth) * size_t(srcHeight) > src.size()) return out;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src.data() + size_t(y) * size_t(srcWidth);
        uint8_t* d = out.data() + size_t(y) * size_t(width);
        // Heights already match here, so only columns are mapped. From 640 to 320, output byte 1
        // takes source byte 2; from 320 to 640, output bytes 2 and 3 both take source byte 1.
        if (srcWidth == width)
            std::memcpy(d, s, size_t(width));
        else if (srcWidth == 640 && width == 320)
            for (int x = 0; x < width; ++x) d[x] = s[2 * x];
        else if (srcWidth == 320 && width == 640)
            for (int x = 0; x < width; ++x) d[x] = s[x / 2];
        else
            return std::vector<uint8_t>(out.size(), 0);
    }
    return out;
}

void CPrivacyShield::Enable(int width, int height, const std::string& path) {
    // Enabling again, for instance at a new capture size, first writes the shield in use to the
    // file read below, so its edits are carried over.
    if (enabled_.load()) Save(path);
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<uint8_t> bytes(size_t(width) * size_t(height), 0);
    CDibImage image;
    if (!path.empty() && image.LoadPath(path) && image.BitCount() == 8 && image.Width() > 0) {
        // Rows are padded to 4 bytes in the file; the shield keeps them tight.
        const int w = image.Width(), h = image.Height();
        std::vector<uint8_t> src(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            std::memcpy(src.data() + size_t(y) * size_t(w), image.Bits() + size_t(y) * image.RowSize(),
                        size_t(w));
        bytes = FitShield(src, w, h, width, height);
    }
    // Loading and fitting are done by now, so the lock covers just the exchange. The old bytes end
    // up in `bytes`, which is destroyed after `hold` and so freed outside the lock.
    CBitmapLock::Hold hold(lock_);
    width_ = width;
    height_ = height;
    bytes_.swap(bytes);
    enabled_.store(true);
}

bool CPrivacyShield::Save(const std::string& path) {
    if (path.empty() || !enabled_.load()) return false;
    CDibImage image;
    {
        CBitmapLock::Hold hold(lock_);
        if (width_ <= 0 || height_ <= 0 || !image.Create(width_, height_, 8, 2)) return false;
        // Copied line by line because the strides can differ: a shield 322 wide has lines of 322
        // bytes here and 324 in the image.
        for (int y = 0; y < height_; ++y)
            std::memcpy(image.Bits() + size_t(y) * image.RowSize(),
                        bytes_.data() + size_t(y) * size_t(width_), size_t(width_));
    }
    image.SetPaletteColor(0, 0xFFFFFF);
    image.SetPaletteColor(1, 0);
    return image.SavePath(path) == 1;
}

void CPrivacyShield::Disable(const std::string& path) {
    // Must come before the flag is cleared, since Save refuses once the shield is off.
    Save(path);
    CBitmapLock::Hold hold(lock_);
    enabled_.store(false);
}

int CPrivacyShield::Width() {
    // The bare mutex, not a Hold: a reader that raised the busy flag would make Paste drop frames.
    std::lock_guard<std::mutex> g(lock_.Mutex());
    return width_;
}

int CPrivacyShield::Height() {
    std::lock_guard<std::mutex> g(lock_.Mutex());
    return height_;
}

void CPrivacyShield::FillRect(uint8_t value, int left, int top, int right, int bottom) {
    CBitmapLock::Hold hold(lock_);
    // Clamped under the lock, because Enable can change the size until it is held.
    left = std::clamp(left, 0, width_);
    right = std::clamp(right, 0, width_);
    top = std::clamp(top, 0, height_);
    bottom = std::clamp(bottom, 0, height_);
    for (int y = top; y < bottom; ++y) {
        uint8_t* line = bytes_.data() + size_t(height_ - 1 - y) * size_t(width_);
        for (int x = left; x < right; ++x) line[x] = value;
    }
}

void CPrivacyShield::Invert() {
    CBitmapLock::Hold hold(lock_);
    for (auto& b : bytes_) b = b ? 0 : 1;
}

uint8_t CPrivacyShield::At(int x, int y) {
    std::lock_guard<std::mutex> g(lock_.Mutex());
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return bytes_[size_t(height_ - 1 - y) * size_t(width_) + size_t(x)];
}

namespace {

// Planar frames (top line first): luma 0, and the chroma samples that a
// shielded pixel shares set to neutral, so no colour of it survives either.
void BlackOutPlanar(uint8_t* data, const uint8_t* shield, int w, int h, int chromaDiv, size_t chromaPlane) {
    const int cw = w / chromaDiv;
    const int ch = h / chromaDiv;
    uint8_t* y0 = data;
    uint8_t* c1 = data + size_t(w) * size_t(h);
    uint8_t* c2 = c1 + chromaPlane;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = shield + size_t(h - 1 - y) * size_t(w);
        uint8_t* line = y0 + size_t(y) * size_t(w);
        const int cy = y / chromaDiv;
        for (int x = 0; x < w; ++x) {
            if (!s[x]) continue;
            line[x] = 0;
            const int cx = x / chromaDiv;
            // Sizes that chromaDiv does not divide leave edge pixels without a chroma sample: with
            // w = 322 and chromaDiv = 4, cw is 80 and x = 320 gives cx = 80, which would land in
            // the next chroma line.
            if (cx < cw && cy < ch) {
                const size_t at = size_t(cy) * size_t(cw) + size_t(cx);
                c1[at] = 0x80;
                c2[at] = 0x80;
            }
        }
    }
}

}  // namespace

bool CPrivacyShield::Paste(CFrameBuffer& frame) {
    if (!enabled_.load()) return true;
    if (lock_.Busy()) return false;  // being edited or swapped: drop rather than show what it hides
    // Not busy: whoever holds the lock only reads the shield, briefly.
    std::lock_guard<std::mutex> g(lock_.Mutex());
    // Asked again because Disable may have finished between the first test and the lock.
    if (!enabled_.load()) return true;
    const BitmapInfoHeader& hd = frame.header;
    const int w = width_, h = height_;
    if (hd.width != w || hd.height != h || w <= 0 || h <= 0) return false;
    const size_t pixels = size_t(w) * size_t(h);
    uint8_t* data = frame.data;
    if (!data) return false;
    bool ok = true;
    const uint8_t* shield = bytes_.data();
    // A frame too short for its format fails this test and the later ones too, and so ends in the
    // refusal at the bottom.
    if (hd.compression == kFourCC_YUY2 && frame.size >= pixels * 2) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = shield + size_t(h - 1 - y) * size_t(w);
            uint8_t* line = data + size_t(y) * size_t(w) * 2;
            for (int x = 0; x < w; ++x)
                if (s[x]) {
                    line[2 * x] = 0;
                    line[2 * x + 1] = 0x80;
                }
        }
    } else if (hd.compression == kFourCC_YVU9 && frame.size >= pixels + 2 * (pixels / 16)) {
        // The chroma planes are a quarter as wide and high as the picture: 320 x 240 needs 76,800
        // + 2 x 4,800 = 86,400 bytes.
        BlackOutPlanar(data, shield, w, h, 4, pixels / 16);
    } else if (hd.compression == kFourCC_I420 && frame.size >= pixels + 2 * (pixels / 4)) {
        BlackOutPlanar(data, shield, w, h, 2, pixels / 4);
    } else if (hd.compression == 0 && (hd.bitCount == 16 || hd.bitCount == 24)) {
        // Bottom line first, like the shield: memory line k uses shield line k.
        const size_t bpp = hd.bitCount / 8;
        const size_t stride = size_t(w) * bpp;  // frames carry unpadded lines
        if (frame.size < stride * size_t(h)) {
            ok = false;
        } else {
            for (int k = 0; k < h; ++k) {
                const uint8_t* s = shield + size_t(k) * size_t(w);
                uint8_t* line = data + size_t(k) * stride;
                for (int x = 0; x < w; ++x)
                    if (s[x]) std::memset(line + size_t(x) * bpp, 0, bpp);
            }
        }
    } else {
        ok = false;  // a format we cannot black out is not let through
    }
    return ok;
}
