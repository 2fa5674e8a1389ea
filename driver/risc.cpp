/*
 * Turns a capture buffer and a picture layout into the instruction words that the chip's DMA
 * engine follows. CPageList::Build cuts the buffer into pieces that each lie in one physical page;
 * BuildRiscProgram then walks the picture line by line, asks Locate where each stretch of bytes
 * lies, and has EncodeInstruction append a write for it. The encoder returns the next free word,
 * so calls chain, and the builders check the room beforehand because it has no bounds check. They
 * return the words used or -1, and add no jump at the end.
 */
#include "driver/risc.h"

#include <algorithm>

namespace sentrel {

using namespace risc;

// Takes one to five words, depending on the opcode. A kWrite of 16 bytes that both starts and ends
// a line has the first word 0x1C000010.
uint32_t* EncodeInstruction(uint32_t* d, uint32_t opcode, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t a1,
                            uint32_t a2, uint32_t a3, bool sol, bool eol, bool irq, uint32_t extra) {
    const uint32_t w0 = opcode << 28 | (sol ? kSol : 0) | (eol ? kEol : 0) | (irq ? kIrq : 0) | extra | (c1 & 0xFFF);
    switch (opcode) {
    case kWrite:
        d[0] = w0;
        d[1] = a1;
        return d + 2;
    case kSkip:
    case kWriteConst:
        d[0] = w0;
        return d + 1;
    case kJump:
        // A jump carries no count, so these bits are cleared whatever c1 holds.
        d[0] = w0 & ~0xFFFu;
        d[1] = a1;
        return d + 2;
    case kSync:
        // The low field is 16 bits wide here instead of 12; kResync, passed in extra, is bit 15 of
        // it.
        d[0] = opcode << 28 | (sol ? kSol : 0) | (eol ? kEol : 0) | (irq ? kIrq : 0) | extra | (c1 & 0xFFFF);
        d[1] = 0;
        return d + 2;
    case kWrite123:
        d[0] = w0;
        d[1] = (c3 & 0xFFF) << 16 | (c2 & 0xFFF);
        d[2] = a1;
        d[3] = a2;
        d[4] = a3;
        return d + 5;
    case kSkip123:
        d[0] = w0;
        d[1] = c2 & 0xFFF;
        return d + 2;
    case kWrite1Skip23:
        d[0] = w0;
        d[1] = (c3 & 0xFFF) << 16 | (c2 & 0xFFF);
        d[2] = a1;
        return d + 3;
    default:
        return nullptr;
    }
}

// Makes the same cuts as Build, so the result is the capacity Build needs. 6000 bytes at 0x1F00
// give pieces of 256, 4096 and 1648 bytes, three entries.
size_t CPageList::EntriesNeeded(const std::vector<kernel::PhysPiece>& pieces) {
    size_t n = 0;
    for (auto& p : pieces) {
        uint64_t at = p.phys, left = p.length;
        while (left) {
            const uint64_t take = std::min<uint64_t>(left, 4096 - at % 4096);
            ++n;
            at += take;
            left -= take;
        }
    }
    return n;
}

bool CPageList::Build(const std::vector<kernel::PhysPiece>& pieces, uint8_t* virt, PageEntry* store, size_t cap) {
    // The entries stay in the caller's store, which must outlast the use of this list.
    entries_ = store;
    count_ = 0;
    bytes_ = 0;
    for (auto& p : pieces) {
        uint64_t at = p.phys, left = p.length;
        while (left) {
            const uint64_t take = std::min<uint64_t>(left, 4096 - at % 4096);
            // A piece may end exactly at 4 GB, its last byte being 0xFFFFFFFF. On failure the
            // entries cut so far remain in the list.
            if (count_ == cap || at + take > (uint64_t(1) << 32)) return false;
            entries_[count_++] = {virt + bytes_, uint32_t(at), uint32_t(take)};
            bytes_ += uint32_t(take);
            at += take;
            left -= take;
        }
    }
    return true;
}

bool CPageList::Locate(uint32_t offset, uint32_t* phys, uint32_t* left) const {
    // Entries are in buffer order: a binary search over their starts.
    size_t lo = 0, hi = count_;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const uint32_t start = uint32_t(entries_[mid].virt - entries_[0].virt);
        // Narrows to the first entry that ends beyond offset. With entries of 256 and 4096 bytes,
        // offset 300 lands 44 bytes into the second, with 4052 left.
        if (start + entries_[mid].length <= offset) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= count_) return false;
    const uint32_t start = uint32_t(entries_[lo].virt - entries_[0].virt);
    if (offset < start) return false;
    *phys = entries_[lo].phys + (offset - start);
    *left = entries_[lo].length - (offset - start);
    return true;
}

bool IsPlanarFourCC(uint32_t c) {
    return c == kFccI420 || c == kFccYV12 || c == kFccYVU9 || c == kFcc411 || c == kFcc422;
}

// Five pixels of 24 bits are 15 bytes, rounded up to 16.
uint32_t PackedStride(int width, int bits) { return (uint32_t(width) * uint32_t(bits) / 8 + 3) & ~3u; }

namespace {

// Picture row of line i of the list and the rows it has.
int RowOf(int i, int field) { return field == 0 ? i : 2 * i + (field == 2 ? 1 : 0); }

}  // namespace

int BuildRiscProgram(const CPageList& pages, const ProgramParams& p, uint32_t* out, int capacity) {
    const int rows = std::abs(p.height);
    // An odd height loses its last row in field mode: 5 rows give 2 lines, rows 0 and 2 or rows 1
    // and 3.
    const int lines = p.field ? rows / 2 : rows;
    uint32_t* w = out;
    uint32_t* const end = out + capacity;
    auto room = [&](int words) { return end - w >= words; };
    if (p.width <= 0 || rows <= 0) return -1;

    if (IsPlanarFourCC(p.compression)) {
        const uint32_t width = uint32_t(p.width);
        const uint32_t hstep = (p.compression == kFccYVU9 || p.compression == kFcc411) ? 4 : 2;
        const int vstep = p.compression == kFccYVU9 ? 4 : (p.compression == kFccI420 || p.compression == kFccYV12) ? 2 : 1;
        const uint32_t ySize = width * uint32_t(rows);
        // For 320 x 240 in YV12 this gives 76800 luma bytes and two planes of 19200, 115200 in
        // all, with 160 chroma bytes a row.
        const uint32_t cSize = p.compression == kFccYVU9 ? ySize / 16 : p.compression == kFcc422 ? ySize / 2 : ySize / 4;
        const uint32_t cw = width / hstep;
        // The card sends Cr in plane 2 and Cb in plane 3; I420 keeps Cb first.
        uint32_t plane2 = ySize, plane3 = ySize + cSize;
        if (p.compression == kFccI420) std::swap(plane2, plane3);
        if (ySize + 2 * cSize > pages.Bytes()) return -1;
        if (!room(2)) return -1;
        w = EncodeInstruction(w, kSync, kCodePlanar, 0, 0, 0, 0, 0, false, false, false, kResync);
        for (int i = 0; i < lines; ++i) {
            const int r = RowOf(i, p.field);
            // With vstep 2 the first field has even rows and writes chroma on each line, while the
            // second has odd rows and writes luma alone.
            const bool chroma = r % vstep == 0;
            const uint32_t crow = uint32_t(r / vstep);
            for (uint32_t done = 0; done < width;) {
                uint32_t py, ly, p2 = 0, l2 = 0, p3 = 0, l3 = 0;
                if (!pages.Locate(uint32_t(r) * width + done, &py, &ly)) return -1;
                uint32_t piece = std::min(width - done, ly);
                if (chroma) {
                    if (!pages.Locate(plane2 + crow * cw + done / hstep, &p2, &l2) ||
                        !pages.Locate(plane3 + crow * cw + done / hstep, &p3, &l3))
                        return -1;
                    // One chroma byte covers hstep pixels, so the nearest page end among the three
                    // planes limits the piece.
                    piece = std::min({piece, l2 * hstep, l3 * hstep});
                }
                // A cut inside the row must fall between chroma samples, or the next piece would
                // start in the middle of one.
                if (piece < width - done) piece -= piece % hstep;
                if (piece == 0) return -1;  // a page cut that splits a chroma sample
                const bool sol = done == 0, eol = done + piece == width;
                const uint32_t cc = piece / hstep;
                if (!room(5)) return -1;
                if (chroma)
                    w = EncodeInstruction(w, kWrite123, piece, cc, cc, py, p2, p3, sol, eol, false);
                else
                    w = EncodeInstruction(w, kWrite1Skip23, piece, cc, cc, py, 0, 0, sol, eol, false);
                done += piece;
            }
        }
        return int(w - out);
    }

    // Packed: top-down unless RGB with a positive height.
    const bool rgb = p.compression == 0 || p.compression == 3;
    const bool bottomUp = rgb && p.height > 0;
    const uint32_t bpl = uint32_t(p.width) * uint32_t(p.bitsPerPixel) / 8;
    const uint32_t stride = PackedStride(p.width, p.bitsPerPixel);
    // The last row needs no padding: two rows of 15 bytes with stride 16 need 31 bytes.
    if (stride * uint32_t(rows) - (stride - bpl) > pages.Bytes()) return -1;
    if (!room(2)) return -1;
    w = EncodeInstruction(w, kSync, kCodePacked, 0, 0, 0, 0, 0, false, false, false, kResync);
    for (int i = 0; i < lines; ++i) {
        const int r = RowOf(i, p.field);
        const uint32_t row = uint32_t(bottomUp ? rows - 1 - r : r);
        for (uint32_t done = 0; done < bpl;) {
            uint32_t phys, left;
            if (!pages.Locate(row * stride + done, &phys, &left)) return -1;
            const uint32_t piece = std::min(bpl - done, left);
            if (!room(2)) return -1;
            // A row cut by page ends becomes several writes, with the start mark on the first and
            // the end mark on the last.
            w = EncodeInstruction(w, kWrite, piece, 0, 0, phys, 0, 0, done == 0, done + piece == bpl, false);
            done += piece;
        }
    }
    return int(w - out);
}

int BuildVbiIdle(int lines, uint32_t bytesPerLine, uint32_t* out, int capacity) {
    // The sync takes two words and each skipped line one, so 16 lines need 18.
    if (capacity < 2 + lines) return -1;
    uint32_t* w = EncodeInstruction(out, kSync, kCodePacked, 0, 0, 0, 0, 0, false, false, false);
    for (int i = 0; i < lines; ++i) w = EncodeInstruction(w, kSkip, bytesPerLine, 0, 0, 0, 0, 0, true, true, false);
    return int(w - out);
}

}  // namespace sentrel
