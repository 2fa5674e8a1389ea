#include "recorder/core/frame_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "shared/display/draw_surface.h"
#include "shared/image/rgb555_scaler.h"
#include "shared/image/yuv_tables.h"

namespace {

size_t PageRound(size_t bytes) {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

CFramePool::CFramePool() {
    const size_t total = size_t(kFrameCount) * kMaxFrameBytes;
    // Address space only: pages get backing store when a Commit opens them.
    void* p = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;  // no frames at all: the channel never delivers
    base_ = static_cast<uint8_t*>(p);
    frames_.reserve(kFrameCount);
    for (int i = 0; i < kFrameCount; ++i) frames_.push_back(std::make_unique<CFrameBuffer>());
}

CFramePool::~CFramePool() {
    Decommit();
    frames_.clear();
    if (base_) munmap(base_, size_t(kFrameCount) * kMaxFrameBytes);
}

bool CFramePool::CommitMemory(uint8_t* addr, size_t bytes) {
    const size_t length = PageRound(bytes);
    if (mprotect(addr, length, PROT_READ | PROT_WRITE) != 0) return false;
#ifdef MADV_POPULATE_WRITE
    // Backing store now, so the capture path never takes a page fault; an
    // older kernel without this advice faults the pages in on first use.
    madvise(addr, length, MADV_POPULATE_WRITE);
#endif
    return true;
}

void CFramePool::DecommitFrame(CFrameBuffer& f) {
    if (f.data) {
        const size_t bytes = PageRound(f.size);
        madvise(f.data, bytes, MADV_DONTNEED);
        mprotect(f.data, bytes, PROT_NONE);
    }
    f.size = 0;
    f.data = nullptr;
}

int CFramePool::Commit(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    if (frames_.empty()) return kCommitFailed;
    if (bytes > kMaxFrameBytes) return kCommitFailed;  // a frame's slot holds no more; nothing changes
    int result = kOk;
    for (size_t i = 0; i < frames_.size(); ++i) {
        CFrameBuffer& f = *frames_[i];
        uint8_t* addr = base_ + i * kMaxFrameBytes;
        if (f.data && f.size != bytes) DecommitFrame(f);
        if (!CommitMemory(addr, bytes)) {
            // This frame and the rest stay out of use.
            for (size_t j = i; j < frames_.size(); ++j) DecommitFrame(*frames_[j]);
            result = kCommitFailed;
            break;
        }
        f.size = bytes;
        f.data = addr;
    }
    cursor_ = int(frames_.size()) - 1;
    committedBytes_ = result == kOk ? bytes : 0;
    return result;
}

uint32_t CFramePool::CommittedBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return cursor_ < 0 ? 0 : committedBytes_;
}

void CFramePool::Decommit() {
    std::lock_guard<std::mutex> guard(lock_);
    cursor_ = -1;
    committedBytes_ = 0;
    for (auto& f : frames_) DecommitFrame(*f);
}

int CFramePool::AllocFrame(CFrameBuffer** out) {
    std::lock_guard<std::mutex> guard(lock_);
    if (cursor_ < 0) return kNoFrame;
    const int n = int(frames_.size());
    for (int k = 1; k < n; ++k) {
        const int i = (cursor_ + k) % n;
        CFrameBuffer& f = *frames_[size_t(i)];
        if (!f.data) continue;
        // Frees come from other threads; only this call takes a frame out.
        int32_t count = f.refCount.load(std::memory_order_acquire);
        if (count < 0 && f.refCount.compare_exchange_strong(count, 0, std::memory_order_acq_rel)) {
            cursor_ = i;
            *out = &f;
            return kOk;
        }
    }
    return kNoFrame;
}

// ---- painting ----

namespace {

// Nearest-neighbour resampling of a YUY2 or YVU9 picture into a YUY2 surface
// (also 1:1, which turns YVU9 into YUY2). Destination line i takes source
// line i*b/r; pair k takes Y0 and U at source pixel 2k*a/c, Y1 and V at
// (2k+1)*a/c, the chroma of the pair (YUY2) or quarter-size block (YVU9)
// holding that pixel.
void ResampleToYuy2(const BitmapInfoHeader& h, const uint8_t* src, uint8_t* dst, int pitch, int dw, int dh) {
    const int a = h.width, b = h.height;
    const bool yvu9 = h.compression == kFourCC_YVU9;
    const int cw = a / 4, chh = b / 4;
    const uint8_t* vPlane = src + size_t(a) * size_t(b);
    const uint8_t* uPlane = vPlane + size_t(cw) * size_t(chh);
    for (int i = 0; i < dh; ++i) {
        const int sy = int(int64_t(i) * b / dh);
        uint8_t* d = dst + size_t(i) * size_t(pitch);
        if (!yvu9) {
            const uint8_t* line = src + size_t(sy) * size_t(a) * 2;
            for (int k = 0; 2 * k + 1 < dw; ++k) {
                const int x0 = int(int64_t(2 * k) * a / dw), x1 = int(int64_t(2 * k + 1) * a / dw);
                d[4 * k] = line[2 * x0];
                d[4 * k + 1] = line[4 * (x0 / 2) + 1];
                d[4 * k + 2] = line[2 * x1];
                d[4 * k + 3] = line[4 * (x1 / 2) + 3];
            }
        } else {
            const uint8_t* line = src + size_t(sy) * size_t(a);
            const size_t crow = size_t(std::min(sy / 4, chh - 1)) * size_t(cw);
            for (int k = 0; 2 * k + 1 < dw; ++k) {
                const int x0 = int(int64_t(2 * k) * a / dw), x1 = int(int64_t(2 * k + 1) * a / dw);
                d[4 * k] = line[x0];
                d[4 * k + 1] = uPlane[crow + size_t(std::min(x0 / 4, cw - 1))];
                d[4 * k + 2] = line[x1];
                d[4 * k + 3] = vPlane[crow + size_t(std::min(x1 / 4, cw - 1))];
            }
        }
    }
}

}  // namespace

bool CFrameBuffer::DrawToSurface(CDrawSurface& surface) {
    const SurfaceDesc desc = surface.Desc();
    // Both kinds of surface hold 2 bytes a pixel (YUY2, or the display's 16 bits).
    if (!surface.IsValid() || desc.width <= 0 || desc.height <= 0 || !surface.Bits() ||
        desc.pitch < desc.width * 2 || (desc.fourcc == 0 && desc.bitCount != 16))
        return false;
    const BitmapInfoHeader h = header;
    const bool yuy2 = h.compression == kFourCC_YUY2;
    const bool yvu9 = h.compression == kFourCC_YVU9;
    if (!yuy2 && !yvu9) return false;
    const size_t needed = yuy2 ? Yuy2FrameBytes(h.width, h.height) : Yvu9FrameBytes(h.width, h.height);
    if (needed == 0 || (yvu9 && (h.width < 4 || h.height < 4))) return false;
    const uint8_t* src = data;
    bool drawn = false;
    if (src && size >= needed) {
        if (desc.fourcc == draw::kFourccYuy2) {
            uint8_t* dst = surface.Bits();
            if (yuy2 && h.width == desc.width && h.height == desc.height) {
                const size_t line = size_t(h.width) * 2;
                for (int y = 0; y < h.height; ++y)
                    std::memcpy(dst + size_t(y) * size_t(desc.pitch), src + size_t(y) * line, line);
            } else {
                ResampleToYuy2(h, src, dst, desc.pitch, desc.width, desc.height);
            }
            drawn = true;
        } else if (desc.fourcc == 0) {
            std::vector<uint16_t> rgb(size_t(h.width) * size_t(h.height));
            const CYuvTables* tables = &SharedYuvTables();
            if (yuy2)
                ConvertYuy2ToRgb555(tables, src, rgb.data(), h.width, h.height);
            else
                ConvertYvu9ToRgb555(tables, src, rgb.data(), h.width, h.height);
            if (desc.width > h.width) {
                // Stretched without filtering (colour on colour), upright:
                // the converted picture is bottom line first.
                uint8_t* bits = surface.Bits();
                for (int y = 0; y < desc.height; ++y) {
                    const int sy = h.height - 1 - int(int64_t(y) * h.height / desc.height);
                    const uint16_t* line = rgb.data() + size_t(sy) * size_t(h.width);
                    auto* d = reinterpret_cast<uint16_t*>(bits + size_t(y) * size_t(desc.pitch));
                    for (int x = 0; x < desc.width; ++x)
                        d[x] = Rgb555To565(line[int64_t(x) * h.width / desc.width]);
                }
                drawn = true;
            } else {
                drawn = ScaleRgb555Frame(desc.width, desc.height, h.width, h.height,
                                         reinterpret_cast<uint16_t*>(surface.Bits()), rgb.data(), desc.pitch);
            }
        }
    }
    return drawn;
}
