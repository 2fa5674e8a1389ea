/*
 * Turns requests for an input, standard, frame rate or picture setting into bit fields of the
 * decoder's registers, and copies a fixed register list out and back around power changes. Picture
 * setters take user values from 0 to 10000, scale them through MapUserValue, write the result and
 * keep the user value for their getters; the input, format and switch getters read the registers
 * instead. SetStandard runs SetFormat and then SetClockForStandard. Several setters share bits, so
 * the last call wins. Setters with an int result return 0 when done and 1 when refused, except
 * SetStandard.
 */
#include "driver/decoder.h"

#include <algorithm>

namespace sentrel {

namespace {
// The default must lie strictly between the two ends, because MapUserValue divides by its distance
// to each.
constexpr int kUserMin = 0, kUserMax = 10000, kUserDefault = 5000;
bool InUserRange(int v) { return v >= kUserMin && v <= kUserMax; }
}  // namespace

CDecoder::CDecoder(const Window* w, uint32_t xtal0, uint32_t xtal1) : xtal0_(xtal0), xtal1_(xtal1) {
    // The register objects come first, since R, Field and Twin only index into them. The writes
    // that follow leave the picture registers alone; their stored 5000 is not sent to the chip
    // here.
    for (uint32_t i = 0; i < 64; ++i) regs_[i] = CRegister8(w, i * 4, kReadWrite);
    R(0x44).Write(0xCF);
    R(0x78).Write(0x7F);
    Field(0x04, 7, 1).Write(0);
    Field(0xEC, 7, 1).Write(0);
    Field(0x6C, 7, 1).Write(0);
    Twin(0xAC, 0x2C, 5, 1, 1);
    Twin(0x40, 0xC0, 6, 1, 0);
    Twin(0x40, 0xC0, 5, 1, 0);
    Field(0x68, 0, 1).Write(0);
}

// Reads before clearing, so the caller gets the bits as they were. The write covers the whole
// register, while the two overflow methods clear one bit each.
int CDecoder::ReadAndClearStatus() {
    const int s = R(0x00).Read();
    R(0x00).Write(0);
    return s & 0xFF;
}
bool CDecoder::IsVideoPresent() { return Field(0x00, 7, 1).Read() == 1; }
bool CDecoder::IsLocked() { return Field(0x00, 6, 1).Read() == 1; }
bool CDecoder::IsOddField() { return Field(0x00, 5, 1).Read() == 1; }
// A clear bit means 525 lines. SetDecimation and format 0 rely on this live answer, so their
// outcome depends on when they are called.
bool CDecoder::Is525Line() { return Field(0x00, 4, 1).Read() == 0; }
bool CDecoder::IsCrystal0() { return Field(0x00, 3, 1).Read() == 0; }
bool CDecoder::IsLumaOverflow() { return Field(0x00, 1, 1).Read() == 1; }
void CDecoder::ClearLumaOverflow() { Field(0x00, 1, 1).Write(0); }
bool CDecoder::IsChromaOverflow() { return Field(0x00, 0, 1).Read() == 1; }
void CDecoder::ClearChromaOverflow() { Field(0x00, 0, 1).Write(0); }

int CDecoder::SetInput(int input) {
    if (input < 1 || input > 3) return 1;
    Field(0x04, 5, 2).Write(input);
    // Inputs 2 and 3 count as composite, input 1 does not. Changing the input therefore also
    // rewrites the luma notch.
    SetComposite(input != 1);
    return 0;
}
int CDecoder::GetInput() { return Field(0x04, 5, 2).Read(); }
int CDecoder::SetCrystal(int x) {
    if (x < 1 || x > 3) return 1;
    Field(0x04, 3, 2).Write(x);
    return 0;
}
int CDecoder::GetCrystal() { return Field(0x04, 3, 2).Read(); }

int CDecoder::SetFormat(int format) {
    if (format < 0 || format > 7) return 1;
    switch (format) {
    case 0:
        // Format 0 is resolved to a concrete format first, so this method never stores 0 in the
        // field.
        return SetFormat(Is525Line() ? 1 : 3);
    case 1:
    case 2:
    case 4:
        Field(0x04, 0, 3).Write(format);
        R(0x60).Write(104);
        R(0x64).Write(93);
        WriteReg4CBit6(1);
        break;
    case 6:
        Field(0x04, 0, 3).Write(6);
        R(0x60).Write(127);
        R(0x64).Write(160);
        WriteReg4CBit6(0);
        break;
    default:
        Field(0x04, 0, 3).Write(format);
        R(0x60).Write(127);
        R(0x64).Write(114);
        WriteReg4CBit6(1);
        break;
    }
    // Must follow the write of the format field, which SetSaturation reads to choose its scale.
    // For the default 5000 the two registers get 254 and 180, but 135 and 133 in format 6.
    SetSaturation(saturation_);  // format 6 has its own range
    return 0;
}

int CDecoder::GetFormat() {
    const int f = Field(0x04, 0, 3).Read();
    if (f == 0) return Is525Line() ? 1 : 6;
    return f;
}

uint32_t CDecoder::GetStandard() { return standard_; }

// An unknown value is refused before a register is touched, and standard_ changes only after the
// format was accepted. The last test admits a single bit: 0x3000 & 0x2FFF leaves 0x2000, so that
// combination returns 0.
int CDecoder::SetStandard(uint32_t s) {
    int format;
    if (s == 0x1) format = 1;
    else if (s == 0x2) format = 2;
    else if (s == 0x10 || s == 0x20 || s == 0x40 || s == 0x80 || s == 0x100) format = 3;
    else if (s == 0x200) format = 4;
    else if (s == 0x400) format = 5;
    else if (s >= 0x1000 && s <= 0x80000 && (s & (s - 1)) == 0) format = 6;
    else return 0;
    if (SetFormat(format) != 0) return 0;
    SetClockForStandard(s);
    standard_ = s;
    return 1;
}

void CDecoder::SetClockForStandard(uint32_t s) {
    if (s == 0x1 || s == 0x2 || s == 0x200) {
        Field(0x84, 3, 2).Write(0);
        return;
    }
    // The values in 0xF8, 0xF4 and 0xF0 are in place before the field in 0x84 switches over to 1.
    Field(0xF8, 7, 1).Write(1);
    Field(0xF8, 0, 5).Write(14);
    R(0xF4).Write(0xDC);
    R(0xF0).Write(0xF9);
    Field(0xF8, 6, 1).Write(0);
    Field(0x84, 3, 2).Write(1);
}

int CDecoder::SetDecimation(int fieldMode, int alignment, int rate) {
    int limit = Is525Line() ? 30 : 25;
    if (fieldMode == 0) limit *= 2;
    if (rate < 0 || rate > limit) return 1;
    Field(0x08, 7, 1).Write(fieldMode != 0);
    Field(0x08, 6, 1).Write(alignment == 2);
    // The field holds the shortfall from the full rate, counted in fields. With 525 lines and
    // field mode on, rate 10 gives (30 - 10) * 2 = 40; with it off, rate 15 gives 60 - 15 = 45.
    // The largest value, 60, fits the 6 bits.
    int n = limit - rate;
    if (fieldMode != 0) n *= 2;
    Field(0x08, 0, 6).Write(n);
    return 0;
}

// Joins two straight lines at the default, so 0 gives low, 5000 gives mid and 10000 gives high
// even when mid is off centre. For contrast, 7500 gives 100 + 136 * 2500 / 5000 = 168.
int CDecoder::MapUserValue(int v, int low, int high, int mid, bool* ok) {
    if (kUserDefault == kUserMin || kUserDefault == kUserMax || !InUserRange(v)) {
        if (ok) *ok = false;
        return 0;
    }
    if (ok) *ok = true;
    if (v <= kUserDefault) return low + (mid - low) * (v - kUserMin) / (kUserDefault - kUserMin);
    return mid + (high - mid) * (v - kUserDefault) / (kUserMax - kUserDefault);
}

int CDecoder::SetBrightness(int v) {
    bool ok;
    const int b = MapUserValue(v, -50, 50, 0, &ok);
    if (!ok) return 1;
    int r = b * 128 / 50;
    // The register takes a signed byte, so +128 would read as -128. User value 10000 gives 50,
    // then 128, and is held at 127; 0 gives -128, which fits.
    if (r == 128) r = 127;
    R(0x28).Write(r & 0xFF);
    brightness_ = uint16_t(v);
    return 0;
}
int CDecoder::GetBrightness() { return brightness_; }

int CDecoder::SetLumaNotch(int v) {
    Twin(0xAC, 0x2C, 7, 1, v == 0);
    return 0;
}
int CDecoder::GetLumaNotch() { return Field(0x2C, 7, 1).Read() == 0; }

// Sets three things together, including the luma notch, so a separate SetLumaNotch call must come
// afterwards to last.
int CDecoder::SetComposite(int v) {
    if (v == 1) {
        Twin(0xAC, 0x2C, 6, 1, 0);
        Field(0x68, 1, 1).Write(1);
        SetLumaNotch(1);
    } else {
        Twin(0xAC, 0x2C, 6, 1, 1);
        Field(0x68, 1, 1).Write(0);
        SetLumaNotch(0);
    }
    return 0;
}
int CDecoder::IsComposite() { return Field(0x2C, 6, 1).Read() == 0; }
int CDecoder::WriteCtrlBit5(int v) {
    // Only 1 clears the bit; WriteCtrlBit4 clears its bit for every nonzero value.
    Twin(0xAC, 0x2C, 5, 1, v != 1);
    return 0;
}
int CDecoder::ReadCtrlBit5() { return Field(0x2C, 5, 1).Read() == 0; }
int CDecoder::WriteCtrlBit4(int v) {
    Twin(0xAC, 0x2C, 4, 1, v == 0);
    return 0;
}
int CDecoder::ReadCtrlBit4() { return Field(0x2C, 4, 1).Read() == 0; }

int CDecoder::SetContrast(int v) {
    bool ok;
    const int c = MapUserValue(v, 0, 236, 100, &ok);
    if (!ok) return 1;
    // Stretches 0..236 to nine bits: the low eight go to 0x30 and the ninth to bit 2 of the
    // control pair. User value 7500 maps to 168, then 363 (0x16B), written as 0x6B with the ninth
    // bit set.
    const int r = std::min(c * 511 / 236, 511);
    R(0x30).Write(r & 0xFF);
    Twin(0xAC, 0x2C, 2, 1, r >> 8 & 1);
    contrast_ = uint16_t(v);
    return 0;
}
int CDecoder::GetContrast() { return contrast_; }

int CDecoder::SetSaturation(int v) {
    const bool secam = Field(0x04, 0, 3).Read() == 6;
    bool ok;
    const int s = MapUserValue(v, 0, 511, secam ? 135 : 254, &ok);
    if (!ok) return 1;
    // The second value follows the first in a fixed ratio that depends on the format. Both can
    // pass 255, so each has its own ninth bit in the control pair.
    const int u = s, w = secam ? s * 133 / 135 : s * 180 / 254;
    R(0x34).Write(u & 0xFF);
    Twin(0xAC, 0x2C, 1, 1, u >> 8 & 1);
    R(0x38).Write(w & 0xFF);
    Twin(0xAC, 0x2C, 0, 1, w >> 8 & 1);
    saturation_ = uint16_t(v);
    return 0;
}
int CDecoder::GetSaturation() { return saturation_; }

int CDecoder::SetHue(int v) {
    bool ok;
    const int h = MapUserValue(v, -90, 90, 0, &ok);
    if (!ok) return 1;
    // The sign is turned round, so a higher user value gives a lower register value. 7500 maps to
    // 45 and writes -64 (0xC0); 0 maps to -90, giving 128, which the clamp lowers to 127.
    const int r = std::clamp(-h * 128 / 90, -128, 127);
    R(0x3C).Write(r & 0xFF);
    hue_ = uint16_t(v);
    return 0;
}
int CDecoder::GetHue() { return hue_; }

int CDecoder::SetSharpness(int v) {
    bool ok;
    const int p = MapUserValue(v, 18, 82, 50, &ok);
    if (!ok) return 1;
    // Truncation makes user values 5000 to 5156 all land on 50, the neutral setting with its own
    // fixed bits.
    if (p == 50) {
        Twin(0xC0, 0x40, 3, 2, 0);
        Twin(0xC0, 0x40, 7, 1, 0);
        Twin(0xAC, 0x2C, 7, 1, 0);
        Twin(0xAC, 0x2C, 5, 1, 1);
        Twin(0xCC, 0x4C, 6, 1, 1);
    } else {
        // Splits the offset into bits: 4 and 5 inverted, 3 as it is, 2 inverted. User value 2500
        // gives p = 34 and x = 16, so d = 2 and f = 0. Both branches also clear the luma notch
        // bit, undoing SetLumaNotch(0).
        const int x = p - 18;
        const int d = (~(x >> 4)) & 3, f = (x >> 3) & 1;
        Twin(0xC0, 0x40, 3, 2, d);
        Twin(0xC0, 0x40, 7, 1, f);
        Twin(0xAC, 0x2C, 5, 1, d == 0 && f == 0);
        Twin(0xCC, 0x4C, 6, 1, (~(x >> 2)) & 1);
        Twin(0xAC, 0x2C, 7, 1, 0);
    }
    sharpness_ = uint16_t(v);
    return 0;
}
int CDecoder::GetSharpness() { return sharpness_; }

int CDecoder::WriteFilterBit6(int v) {
    Twin(0xC0, 0x40, 6, 1, v != 0);
    return 0;
}
int CDecoder::ReadFilterBit6() { return Field(0x40, 6, 1).Read(); }
int CDecoder::WriteFilterBit5(int v) {
    Twin(0xC0, 0x40, 5, 1, v != 0);
    return 0;
}
int CDecoder::ReadFilterBit5() { return Field(0x40, 5, 1).Read(); }
int CDecoder::WriteFilterBits34(int v) {
    // The field is two bits wide, so larger values are refused before the write.
    if (v < 0 || v > 3) return 1;
    Twin(0xC0, 0x40, 3, 2, v);
    return 0;
}
int CDecoder::ReadFilterBits34() { return Field(0x40, 3, 2).Read(); }
int CDecoder::WriteReg48Bit7(int v) {
    Field(0x48, 7, 1).Write(v != 0);
    return 0;
}
int CDecoder::ReadReg48Bit7() { return Field(0x48, 7, 1).Read(); }
int CDecoder::WriteReg48Bits56(int v) {
    if (v < 0 || v > 3) return 1;
    Field(0x48, 5, 2).Write(v);
    return 0;
}
int CDecoder::ReadReg48Bits56() { return Field(0x48, 5, 2).Read(); }
int CDecoder::WriteReg4CBit6(int v) {
    Field(0x4C, 6, 1).Write(v != 0);
    return 0;
}
int CDecoder::ReadReg4CBit6() { return Field(0x4C, 6, 1).Read(); }
int CDecoder::WriteReg60(int v) {
    R(0x60).Write(v & 0xFF);
    return 0;
}
int CDecoder::ReadReg60() { return R(0x60).Read(); }
int CDecoder::WriteReg64(int v) {
    R(0x64).Write(v & 0xFF);
    return 0;
}
int CDecoder::ReadReg64() { return R(0x64).Read(); }
int CDecoder::WriteAdcBit5(int v) {
    Field(0x68, 5, 1).Write(v != 0);
    return 0;
}
int CDecoder::ReadAdcBit5() { return Field(0x68, 5, 1).Read(); }
int CDecoder::SetAgc(int v) {
    Field(0x68, 4, 1).Write(v == 0);
    return 0;
}
int CDecoder::GetAgc() { return Field(0x68, 4, 1).Read() == 0; }
int CDecoder::WriteAdcBit3(int v) {
    Field(0x68, 3, 1).Write(v != 0);
    return 0;
}
int CDecoder::ReadAdcBit3() { return Field(0x68, 3, 1).Read(); }
int CDecoder::WriteAdcBit2(int v) {
    Field(0x68, 2, 1).Write(v == 0);
    return 0;
}
int CDecoder::ReadAdcBit2() { return Field(0x68, 2, 1).Read() == 0; }
int CDecoder::WriteAdcBit1(int v) {
    // SetComposite writes this same bit, so a later SetInput or SetComposite replaces the value.
    Field(0x68, 1, 1).Write(v == 0);
    return 0;
}
int CDecoder::ReadAdcBit1() { return Field(0x68, 1, 1).Read() == 0; }
int CDecoder::WriteAdcBit0(int v) {
    Field(0x68, 0, 1).Write(v != 0);
    return 0;
}
int CDecoder::ReadAdcBit0() { return Field(0x68, 0, 1).Read(); }

// Puts only standard_ back to its start value. The five picture values stay, and no setter is run
// again here.
void CDecoder::Reset() {
    R(0x7C).Write(0);
    standard_ = 0x1;
}

// Joins what each crystal allows: 28 and 35 together give 0x7F7B1, and other values add nothing.
// SetStandard does not consult this mask.
uint32_t CDecoder::GetSupportedStandards() {
    auto of = [](uint32_t x) -> uint32_t { return x == 28 ? 0x1 : x == 35 ? 0x7F7B0 : 0; };
    return of(xtal0_) | of(xtal1_);
}

bool CDecoder::UseContrastCompensation() { return false; }

CGpioPort::CGpioPort(const Window* w)
    : control(w, 0x10C, kReadWrite),
      outputEnable(w, 0x118, kReadWrite),
      input(w, 0x11C, kReadWrite),
      data(w, 0x200, kWriteOnly),
      bit10(&control, 10, 1),
      bits1112(&control, 11, 2),
      bit13(&control, 13, 1),
      bit14(&control, 14, 1),
      bit15(&control, 15, 1) {
    // Runs after all members are built, which the field needs because it writes through control.
    bits1112.Write(0);
}

// A second save overwrites the first. Register 0x7C, written by Reset, is not in the table, so
// Restore does not repeat that write.
void CRegisterSave::Save(const Window& w) {
    for (int i = 0; i < 61; ++i) values_[i] = w.Read(kSavedRegisters[i], 4);
    saved_ = true;
}

bool CRegisterSave::Restore(const Window& w) {
    if (!saved_) return false;
    for (int i = 0; i < 61; ++i) w.Write(kSavedRegisters[i], 4, values_[i]);
    // A snapshot is used once; another Restore without a new Save writes nothing and returns
    // false.
    saved_ = false;
    return true;
}

}  // namespace sentrel
