/*
 * Declares a register-backed decoder, a port group and a register snapshot, which all reach the
 * chip through a Window. The decoder's public methods work through three private helpers for a
 * whole register, a bit range and a pair of registers. Picture settings in user units are kept
 * beside the registers, since the scaled register values cannot give them back exactly.
 * CRegisterSave uses the Window directly and knows nothing of the decoder's stored values, so a
 * restore leaves those as they are.
 */
#pragma once
// The video decoder of one device, the general-purpose port group, and the
// register save and restore around power changes.

#include <cstdint>

#include "driver/registers.h"

namespace sentrel {

// Analog video standards (bits of the kernel-streaming standard set).
inline constexpr uint32_t kStdNtscM = 0x1, kStdNtscMJ = 0x2, kStdPalB = 0x10, kStdPalI = 0x100, kStdPalM = 0x200,
                          kStdPalN = 0x400;

// Takes no lock of its own. Many methods make several register writes in a row, so callers must
// keep two calls from overlapping.
class CDecoder {
public:
    CDecoder(const Window* w, uint32_t xtal0, uint32_t xtal1);
    // The slot numbers below start after the destructor. A virtual method inserted among them
    // would shift the ones that follow.
    virtual ~CDecoder() = default;

    // Slots 0..69, in order.
    virtual int ReadAndClearStatus();                 // 0
    virtual bool IsVideoPresent();                     // 1
    virtual bool IsLocked();                           // 2
    virtual bool IsOddField();                         // 3
    virtual bool Is525Line();                          // 4
    virtual bool IsCrystal0();                         // 5
    virtual bool IsLumaOverflow();                     // 6
    virtual void ClearLumaOverflow();                  // 7
    virtual bool IsChromaOverflow();                   // 8
    virtual void ClearChromaOverflow();                // 9
    virtual int SetInput(int input);                   // 10
    virtual int GetInput();                            // 11
    virtual int SetCrystal(int xtal);                  // 12
    virtual int GetCrystal();                          // 13
    // Accepts 0 to 7, where 0 means choose by the current line count. Overwrites 0x60, 0x64 and
    // bit 6 of 0x4C, so direct writes to those belong after it.
    virtual int SetFormat(int format);                 // 14
    virtual int GetFormat();                           // 15
    virtual uint32_t GetStandard();                    // 16
    virtual int SetStandard(uint32_t standard);        // 17: 1 done, 0 refused
    virtual void SetClockForStandard(uint32_t std);    // 18
    // The rate may run from 0 to 30 (525 lines) or 25 in field mode, and to twice that when
    // fieldMode is 0.
    virtual int SetDecimation(int fieldMode, int alignment, int rate);  // 19
    virtual int SetBrightness(int v);                  // 20
    virtual int GetBrightness();                       // 21
    virtual int SetLumaNotch(int v);                   // 22
    virtual int GetLumaNotch();                        // 23
    virtual int SetComposite(int v);                   // 24
    virtual int IsComposite();                         // 25
    // Write and read methods named for a bit agree with each other, but not always with the chip:
    // the CtrlBit pairs and AdcBit1 and AdcBit2 store the inverse of the caller's value, while the
    // others store it as given.
    virtual int WriteCtrlBit5(int v);                  // 26
    virtual int ReadCtrlBit5();                        // 27
    virtual int WriteCtrlBit4(int v);                  // 28
    virtual int ReadCtrlBit4();                        // 29
    virtual int SetContrast(int v);                    // 30
    virtual int GetContrast();                         // 31
    virtual int SetSaturation(int v);                  // 32
    virtual int GetSaturation();                       // 33
    virtual int SetHue(int v);                         // 34
    virtual int GetHue();                              // 35
    virtual int SetSharpness(int v);                   // 36
    virtual int GetSharpness();                        // 37
    virtual int WriteFilterBit6(int v);                // 38
    virtual int ReadFilterBit6();                      // 39
    virtual int WriteFilterBit5(int v);                // 40
    virtual int ReadFilterBit5();                      // 41
    virtual int WriteFilterBits34(int v);              // 42
    virtual int ReadFilterBits34();                    // 43
    virtual int WriteReg48Bit7(int v);                 // 44
    virtual int ReadReg48Bit7();                       // 45
    virtual int WriteReg48Bits56(int v);               // 46
    virtual int ReadReg48Bits56();                     // 47
    virtual int WriteReg4CBit6(int v);                 // 48
    virtual int ReadReg4CBit6();                       // 49
    virtual int WriteReg60(int v);                     // 50
    virtual int ReadReg60();                           // 51
    virtual int WriteReg64(int v);                     // 52
    virtual int ReadReg64();                           // 53
    virtual int WriteAdcBit5(int v);                   // 54
    virtual int ReadAdcBit5();                         // 55
    virtual int SetAgc(int v);                         // 56
    virtual int GetAgc();                              // 57
    virtual int WriteAdcBit3(int v);                   // 58
    virtual int ReadAdcBit3();                         // 59
    virtual int WriteAdcBit2(int v);                   // 60
    virtual int ReadAdcBit2();                         // 61
    virtual int WriteAdcBit1(int v);                   // 62
    virtual int ReadAdcBit1();                         // 63
    virtual int WriteAdcBit0(int v);                   // 64
    virtual int ReadAdcBit0();                         // 65
    virtual void Reset();                              // 66
    virtual uint32_t GetSupportedStandards();          // 67
    // Callers must test ok, because the 0 returned for a value out of range is also a valid
    // result, such as neutral brightness. A null ok is allowed.
    virtual int MapUserValue(int v, int low, int high, int mid, bool* ok);  // 68
    virtual bool UseContrastCompensation();            // 69

    // Gives the raw field, including 0, where GetFormat would replace 0 by a format chosen from
    // the line count.
    int StoredFormat() { return int(Field(0x04, 0, 3).Read()); }

private:
    // Takes a byte offset, a multiple of 4 up to 0xFC, and does not check it: 0x2C becomes index
    // 11.
    CRegister8& R(uint32_t off) { return regs_[off / 4]; }
    // Returns a short-lived field object that works on the entry in regs_, so nothing needs to be
    // kept between calls.
    CRegField Field(uint32_t off, int start, int width) { return CRegField(&R(off), start, width); }
    // Gives two registers the same bits. The getters read only the lower one of a pair, such as
    // 0x2C for 0xAC, so writing the other alone would go unseen.
    void Twin(uint32_t a, uint32_t b, int start, int width, int v) {
        Field(a, start, width).Write(v);
        Field(b, start, width).Write(v);
    }

    // One entry for every fourth offset, bound to the Window in the constructor.
    CRegister8 regs_[64];  // 0x00 .. 0xFC
    // User values as last accepted; a refused call leaves them unchanged.
    uint16_t brightness_ = 5000, contrast_ = 5000, saturation_ = 5000, hue_ = 5000, sharpness_ = 5000;
    // Remembered rather than read back, because several standards share one format number.
    uint32_t standard_ = 1;
    // Compared only with 28 and 35, in GetSupportedStandards.
    uint32_t xtal0_, xtal1_;
};

// Not to be copied or moved: the bit fields are built on the address of this object's control
// member.
class CGpioPort {
public:
    explicit CGpioPort(const Window* w);
    CRegister32 control{};  // 0x10C
    CRegister32 outputEnable{};
    CRegister32 input{};
    CRegister32 data{};  // 0x200: write only, reads give the last value written
    // Must stay declared after control, since members are built in the order of declaration.
    CRegField bit10, bits1112, bit13, bit14, bit15;
};

// The 61 registers saved before D3 and written back on return to D0.
inline constexpr uint32_t kSavedRegisters[61] = {
    0x000, 0x004, 0x008, 0x00C, 0x08C, 0x090, 0x010, 0x014, 0x094, 0x018,
    0x098, 0x01C, 0x09C, 0x020, 0x0A0, 0x024, 0x0A4, 0x028, 0x02C, 0x0AC,
    0x030, 0x034, 0x038, 0x03C, 0x040, 0x0C0, 0x044, 0x048, 0x04C, 0x0CC,
    0x050, 0x0D0, 0x054, 0x060, 0x064, 0x068, 0x06C, 0x0EC, 0x078, 0x080,
    0x084, 0x0B0, 0x0B4, 0x0D4, 0x0D8, 0x0DC, 0x0E0, 0x0E4, 0x0E8, 0x0F0,
    0x0F4, 0x0F8, 0x0FC, 0x100, 0x104, 0x10C, 0x110, 0x114, 0x118, 0x120,
    0x200,
};

class CRegisterSave {
public:
    // Reads the table from first to last; Restore writes in the same order, ending with 0x200.
    void Save(const Window& w);
    // Writes back only after a save; false when there was none.
    bool Restore(const Window& w);
    // True from a Save until the next Restore.
    bool Saved() const { return saved_; }

private:
    // Entry i belongs to kSavedRegisters[i], so the array, the table and both loops must keep the
    // same length.
    uint32_t values_[61] = {};
    bool saved_ = false;
};

}  // namespace sentrel
