/*
 * Gives access to the chip's registers as whole registers of one, two or four bytes, as bit fields
 * inside a register, and as values split over a register and a field. Fields and pairs work
 * through pointers to the objects below them, so those must outlive them, and the calls end in
 * Window, which passes offset and width to the kernel services. The access kind decides whether a
 * read touches the chip or returns the last value written, and whether a write is refused with -1.
 */
#pragma once
// Register objects: every access of the driver to the chip's window goes
// through one of these. Plain members of their owner; they never allocate.

#include <cstdint>

#include "platform/kernel/stream_class.h"

namespace sentrel {

// The mapped register window of one device.
struct Window {
    kernel::Services* services = nullptr;
    kernel::Device* device = nullptr;
    uint32_t Read(uint32_t offset, int bytes) const { return services->ReadRegister(device, offset, bytes); }
    void Write(uint32_t offset, int bytes, uint32_t value) const {
        services->WriteRegister(device, offset, bytes, value);
    }
};

// Access kinds.
enum Access : int { kReadWrite = 0, kReadOnly = 1, kWriteOnly = 2, kWriteNoPreserve = 3 };

class CRegister {
public:
    CRegister() = default;
    CRegister(const Window* w, uint32_t offset, int access) : window_(w), offset_(offset), access_(access) {}
    virtual ~CRegister() = default;
    // A 32-bit register holding 0xFFFFFFFF also reads as -1, so the value cannot serve as an error
    // test.
    virtual int32_t Read() { return -1; }
    virtual int32_t Write(int32_t) { return -1; }
    uint32_t Offset() const { return offset_; }

protected:
    const Window* window_ = nullptr;
    uint32_t offset_ = 0;
    int access_ = kReadWrite;
    int32_t cached_ = 0;
};

template <int Bytes>
class CRegisterN : public CRegister {
public:
    using CRegister::CRegister;
    int32_t Read() override {
        // The last written value answers for a write-only register, 0 before the first write.
        if (access_ == kWriteOnly) return cached_;
        return int32_t(window_->Read(offset_, Bytes));
    }
    int32_t Write(int32_t v) override {
        if (access_ == kReadOnly) return -1;
        cached_ = v;
        window_->Write(offset_, Bytes, uint32_t(v));
        return v;
    }
};
using CRegister8 = CRegisterN<1>;
using CRegister16 = CRegisterN<2>;
using CRegister32 = CRegisterN<4>;

class CRegField {
public:
    CRegField() = default;
    CRegField(CRegister* reg, int start, int width, int access = kReadWrite)
        : reg_(reg), start_(start), width_(width), access_(access) {}
    virtual ~CRegField() = default;
    uint32_t Mask() const {
        // Shifting a 32-bit value by 32 is undefined, so full width has its own case.
        const uint32_t ones = width_ >= 32 ? 0xFFFFFFFFu : (1u << width_) - 1;
        return ones << start_;
    }
    virtual int32_t Read() {
        if (access_ == kWriteOnly) return cached_;
        const uint32_t ones = width_ >= 32 ? 0xFFFFFFFFu : (1u << width_) - 1;
        return int32_t((uint32_t(reg_->Read()) >> start_) & ones);
    }
    virtual int32_t Write(int32_t v) {
        if (access_ == kReadOnly) return -1;
        cached_ = v;
        const uint32_t m = Mask(), put = m & (uint32_t(v) << start_);
        // Skips the read, so the register's other bits are written as zero.
        if (access_ == kWriteNoPreserve) return reg_->Write(int32_t(put));
        // With start 4 and width 3, writing 5 to a register holding 0xFF gives 0xDF. On a
        // write-only register the kept bits come from its cache.
        return reg_->Write(int32_t(put | (uint32_t(reg_->Read()) & ~m)));
    }

private:
    CRegister* reg_ = nullptr;
    int start_ = 0, width_ = 1, access_ = kReadWrite;
    int32_t cached_ = 0;
};

// A value split over a low register and a high bit field.
class CRegPair {
public:
    CRegPair() = default;
    CRegPair(CRegister* low, CRegField* high, int split = 8, int access = kReadWrite)
        : low_(low), high_(high), split_(split), access_(access) {}
    virtual ~CRegPair() = default;
    virtual int32_t Read() {
        if (access_ == kWriteOnly) return cached_;
        return int32_t((uint32_t(low_->Read()) & ((1u << split_) - 1)) | uint32_t(high_->Read()) << split_);
    }
    virtual int32_t Write(int32_t v) {
        if (access_ == kReadOnly) return -1;
        cached_ = v;
        // With split 8, 0x234 puts 0x34 in the register first and then 2 in the field.
        low_->Write(int32_t(uint32_t(v) & ((1u << split_) - 1)));
        high_->Write(int32_t(uint32_t(v) >> split_));
        return v;
    }

private:
    CRegister* low_ = nullptr;
    CRegField* high_ = nullptr;
    int split_ = 8, access_ = kReadWrite;
    int32_t cached_ = 0;
};

}  // namespace sentrel
