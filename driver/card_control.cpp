/*
 * Carries out control requests for the card's I2C bus, GPIO port, registers and EEPROM. User-mode
 * requests enter through CustomPropertySet, which checks the id and buffer size, runs the command
 * and leaves its answer in a kept block; CustomPropertyGet hands that block back, after a fresh
 * bus read in the I2C case. Kernel clients instead take function tables from QueryBusInterface and
 * open a bus or port for a cookie that later accesses must present. The driver's own EEPROM access
 * shares the I2C step routine with those clients and gives way while one of them holds the bus.
 */
#include "driver/card_control.h"

#include <algorithm>
#include <cstring>

#include "driver/switching.h"
#include "platform/bytes/little_endian.h"

namespace sentrel {

using platform::le::get32;
using platform::le::put32;
using namespace kernel;

namespace {

const Guid kI2cInterfaceId{0x02295E86, 0xBB3F, 0x11D0, {0x80, 0xCE, 0x00, 0x20, 0xAF, 0xF7, 0x49, 0x1E}};
const Guid kGpioInterfaceId{0x02295E87, 0xBB3F, 0x11D0, {0x80, 0xCE, 0x00, 0x20, 0xAF, 0xF7, 0x49, 0x1E}};
const Guid kInputSelectId{0x04495E89, 0xBB3F, 0x11D0, {0x80, 0xCE, 0x00, 0x20, 0xAF, 0xF7, 0x49, 0x1E}};

// Raw register commands from user mode reach only these offsets: the ADC
// (automatic gain), the line enables and the line data. Anything else could
// aim the DMA engine at memory.
bool RawRegisterAllowed(uint32_t offset) { return offset == 0x068 || offset == 0x118 || offset == 0x200; }

// The card's identity (model, variant, company code) is never written from
// user mode: a wrong model byte locks the card out.
bool EepromByteProtected(uint32_t address) { return address == 4 || address == 5 || address == 222 || address == 223; }

constexpr uint32_t kI2cRead = 1, kI2cWrite = 2, kI2cStatus = 4, kI2cReset = 8;
// Flags are bits and combine freely; the masks in AccessStep are built from them, so 0x12 is stop
// plus ack and 0x17 is all four.
constexpr uint32_t kFlagStart = 1, kFlagStop = 2, kFlagChain = 4, kFlagAck = 0x10;
constexpr uint32_t kStatusOk = 0, kStatusInUse = 1, kStatusError = 2;

// One step of the published I2C access on the device's own bus.
NTSTATUS AccessStep(DeviceExtension& x, I2cControl& c) {
    CI2cBus& bus = x.i2c;
    // Two results leave this function: a malformed request fails through the NTSTATUS, while a bus
    // failure returns STATUS_SUCCESS with c.status set to kStatusError. Callers have to test both,
    // as Step does.
    c.status = kStatusOk;
    bool ok = true;
    switch (c.command) {
    case 0:
        if (c.flags & kFlagStart) ok = bus.Start();
        if (ok && (c.flags & kFlagStop)) ok = bus.Stop();
        break;
    case kI2cRead:
        if (c.flags & ~0x12u) return STATUS_INVALID_PARAMETER;
        ok = bus.ReadByte(&c.data);
        // The receiver answers each byte on I2C: an ack asks the part for another byte, a nak ends
        // the transfer so that the part releases the data line before the stop.
        if (ok) ok = (c.flags & kFlagAck) ? bus.SendAck() : bus.SendNak();
        if (ok && (c.flags & kFlagStop)) ok = bus.Stop();
        break;
    case kI2cWrite: {
        if (c.flags & ~0x17u) return STATUS_INVALID_PARAMETER;
        // Chain closes the running transfer and opens a new one, and it wins when the start flag
        // is set too.
        if (c.flags & kFlagChain) ok = bus.Stop() && bus.Start();
        else if (c.flags & kFlagStart) ok = bus.Start();
        if (ok) {
            const bool acked = bus.WriteByte(c.data);
            // The flag states what the caller expects. Without it an acknowledged byte counts as
            // an error, and the requested stop below is then skipped.
            ok = (c.flags & kFlagAck) ? acked : !acked;
        }
        if (ok && (c.flags & kFlagStop)) ok = bus.Stop();
        break;
    }
    case kI2cStatus:
        return STATUS_NOT_IMPLEMENTED;
    case kI2cReset:
        // An empty start and stop pair brings the bus back to idle, whatever transfer was left
        // half done.
        ok = bus.Start() && bus.Stop();
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    if (!ok) c.status = kStatusError;
    return STATUS_SUCCESS;
}

// Grants the bus to one client at a time. A busy bus is not a failed call: the caller gets
// STATUS_SUCCESS, status kStatusInUse and cookie 0.
NTSTATUS I2cOpenBus(DeviceExtension* x, bool open, I2cControl* c) {
    if (open) {
        if (x->i2cHeld) {
            c->status = kStatusInUse;
            c->cookie = 0;
            return STATUS_SUCCESS;
        }
        c->cookie = uint32_t(x->k->SystemTime());
        // Cookie 0 stands for "nobody holds the bus" in I2cAccessBus, so a clock whose low 32 bits
        // are 0 must not produce it.
        if (c->cookie == 0) c->cookie = 1;
        x->i2cHolder = c->cookie;
        x->i2cHeld = true;
        // Each successful open sets the bus up again at this rate, so a mode or rate chosen
        // earlier through I2cCommand does not carry over to the new holder.
        x->i2c.SetupHardware(100000);
        c->status = kStatusOk;
        return STATUS_SUCCESS;
    }
    if (!x->i2cHeld || c->cookie != x->i2cHolder) {
        c->status = kStatusError;
        return STATUS_INVALID_HANDLE;
    }
    x->i2cHeld = false;
    x->i2cHolder = 0;
    return STATUS_SUCCESS;
}

NTSTATUS I2cAccessBus(DeviceExtension* x, I2cControl* c) {
    // On a free bus the expected cookie is 0, so a client may access it without opening it. Once
    // the bus is held, 0 is refused along with every cookie but the holder's.
    const uint32_t holder = x->i2cHeld ? x->i2cHolder : 0;
    if (c->cookie != holder) {
        c->status = kStatusError;
        return STATUS_INVALID_HANDLE;
    }
    return AccessStep(*x, *c);
}

NTSTATUS GpioOpenPort(DeviceExtension* x, bool open, GpioControl* c) {
    if (open) {
        // An open that carries a completion is turned down through status 4; the port's holder and
        // the caller's cookie stay untouched.
        if (c->completion) {
            c->status = 4;
            return STATUS_SUCCESS;
        }
        if (x->gpioHeld) {
            c->status = 1;
            c->cookie = 0;
            return STATUS_SUCCESS;
        }
        // Setting the low bit keeps the cookie from being 0, the value GpioAccessPort expects
        // while the port is free. A time ending in 0x10 gives a cookie ending in 0x11.
        c->cookie = uint32_t(x->k->SystemTime()) | 1;
        x->gpioHolder = c->cookie;
        x->gpioHeld = true;
        c->status = 0;
        return STATUS_SUCCESS;
    }
    if (!x->gpioHeld || c->cookie != x->gpioHolder) {
        c->status = 2;
        return STATUS_INVALID_HANDLE;
    }
    // Clearing the flag is enough to release the port: the old gpioHolder may stay because both
    // functions here test gpioHeld before they use it.
    x->gpioHeld = false;
    return STATUS_SUCCESS;
}

NTSTATUS GpioAccessPort(DeviceExtension* x, GpioControl* c) {
    const uint32_t holder = x->gpioHeld ? x->gpioHolder : 0;
    if (c->cookie != holder) {
        c->status = 2;
        return STATUS_INVALID_HANDLE;
    }
    // A missing mask counts as 0, which makes the enable, disable and write commands below put
    // back the bits they read.
    const uint32_t mask = c->pinMask ? c->pinMask[0] : 0;
    // Reports how many pins the mask names, for example 3 for 0x0B; command 1 replaces it with the
    // port's total.
    c->pins = uint32_t(__builtin_popcount(mask));
    CGpioPort& g = x->gpio;
    switch (c->command) {
    case 1:
        c->pins = 24;
        c->bufferSize = 4;
        break;
    case 2:
        g.outputEnable.Write(int32_t(uint32_t(g.outputEnable.Read()) | mask));
        break;
    case 4:
        g.outputEnable.Write(int32_t(uint32_t(g.outputEnable.Read()) & ~mask));
        break;
    case 8:
        // The whole data word is returned; the pin mask does not filter it.
        if (c->data) *c->data = uint32_t(g.data.Read());
        break;
    case 16:
        // Only masked pins take the new value. With mask 0x0F, data 0x05 and a current word of
        // 0xF3 the port receives 0x05 | 0xF0 = 0xF5.
        if (c->data) g.data.Write(int32_t((mask & *c->data) | (uint32_t(g.data.Read()) & ~mask)));
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    c->status = 0;
    return STATUS_SUCCESS;
}

NTSTATUS InputSelect(DeviceExtension* x, const uint32_t* words) {
    // The caller must supply two words: this request code first, then the input number for the
    // decoder.
    if (words[0] != 0x40000001) return STATUS_INVALID_PARAMETER;
    x->decoder.SetInput(int(words[1]));
    return STATUS_SUCCESS;
}

// Runs one bus step for the driver itself, which owns no cookie and so calls AccessStep directly.
// False covers a held bus, a rejected request and a bus error alike; *out is written only on
// success.
bool Step(DeviceExtension& x, uint32_t command, uint32_t flags, uint8_t data = 0, uint8_t* out = nullptr) {
    I2cControl c;
    c.command = command;
    c.flags = flags;
    c.data = data;
    c.cookie = x.i2cHeld ? x.i2cHolder : 0;
    if (x.i2cHeld) return false;  // another driver holds the bus
    if (AccessStep(x, c) != STATUS_SUCCESS || c.status != kStatusOk) return false;
    if (out) *out = c.data;
    return true;
}

}  // namespace

namespace {

// After a write the part finishes its write cycle on its own clock and leaves
// its address unanswered until then; the driver's stall and that clock need
// not agree (a loaded host, a slow part). The first access after a write asks
// again until the part answers, within this bound. Only then: a card whose
// EEPROM never answers costs one attempt per access.
constexpr int64_t kWriteCycleBound100ns = 1000 * 10000;  // 1 s
// Pause between attempts; within the 1 s bound this allows about 2000 retries at most.
constexpr uint32_t kAckPollUs = 500;

// The attempt is repeated as a whole, so it must be able to start over from any point of a broken
// transfer; both EEPROM routines open theirs with a bus reset for that reason.
template <class Attempt>
bool AfterWriteCycle(DeviceExtension& x, Attempt attempt) {
    bool ok = attempt();
    if (!x.eepromWriteCycle) return ok;
    const int64_t start = x.k->ReadPerfTime();
    while (!ok && x.k->ReadPerfTime() - start < kWriteCycleBound100ns) {
        x.k->Stall(kAckPollUs);
        ok = attempt();
    }
    // Cleared after a timeout as well as after success, so a part that stays silent costs the long
    // wait once and not on every later access.
    x.eepromWriteCycle = false;
    return ok;
}

}  // namespace

bool EepromRead(DeviceExtension& x, uint8_t address, uint8_t* byte) {
    uint8_t b = 0;
    const bool ok = AfterWriteCycle(x, [&] {
        // The first transfer, under device address 0xA0, only sets the byte address inside the
        // part; the second start with 0xA1 turns the direction round to read from there. The read
        // carries no ack flag, so the nak tells the part that one byte is all. The chain ends at
        // the first step that fails.
        return Step(x, kI2cReset, 0) && Step(x, kI2cWrite, kFlagStart | kFlagAck, 0xA0) &&
               Step(x, kI2cWrite, kFlagAck, address) && Step(x, kI2cWrite, kFlagStart | kFlagAck, 0xA1) &&
               Step(x, kI2cRead, kFlagStop, 0, &b);
    });
    *byte = ok ? b : 0;
    return ok;
}

bool EepromWrite(DeviceExtension& x, uint8_t address, uint8_t byte) {
    const bool ok = AfterWriteCycle(x, [&] {
        // The stop after the data byte is what makes the part begin its write cycle, so it belongs
        // to the same step as the byte.
        return Step(x, kI2cReset, 0) && Step(x, kI2cWrite, kFlagStart | kFlagAck, 0xA0) &&
               Step(x, kI2cWrite, kFlagAck, address) && Step(x, kI2cWrite, kFlagStop | kFlagAck, byte);
    });
    x.k->Stall(15000);  // the EEPROM's write time
    // This must follow AfterWriteCycle, which clears the flag. A failed write leaves it false, so
    // the next access does not wait for a cycle that was not seen to start.
    x.eepromWriteCycle = ok;
    return ok;
}

namespace {

// Returns the word that the caller stores at offset 36 of the block; the command, register and
// value sit at 24, 28 and 32. The caller has already checked the block size and the raw offsets.
// Only the EEPROM cases set *failed.
uint32_t RegisterCommand(DeviceExtension& x, uint8_t* block, const uint8_t* table, uint32_t dataSize, bool* failed) {
    const uint32_t command = get32(block + 24), reg = get32(block + 28) & 0xFFFF, value = get32(block + 32);
    if (command == CC_WRITE_REGISTER) {
        // Held across reading the current lines, merging and writing, so that another holder of
        // dpcLock cannot change the word in between.
        std::lock_guard g(x.dpcLock.Native());
        uint32_t v = value;
        if (reg == 0x118 || reg == 0x200) {
            // While video runs the multiplexer's lines stay the driver's: a
            // relay write cannot move the camera port.
            const bool video = x.streams[kStreamCapture].state == kernel::StreamState::Run ||
                               x.streams[kStreamPreview].state == kernel::StreamState::Run;
            // Bits 0, 1, 17 and 23.
            constexpr uint32_t kMux = 0x820003;
            if (video && SixteenPorts(x)) {
                const uint32_t now = reg == 0x200 ? uint32_t(x.gpio.data.Read()) : x.window.Read(0x118, 4);
                // With now = 0x800001 and a requested 0x000012 the result is 0x000010 | 0x800001 =
                // 0x800011: bit 4 is set as asked, and the multiplexer bits keep their state.
                v = (v & ~kMux) | (now & kMux);
            }
        }
        if (reg == 0x200) x.gpio.data.Write(int32_t(v));  // the driver's copy follows
        else x.window.Write(reg, 4, v);
        return get32(block + 36);
    }
    if (command != CC_READ_REGISTER) return get32(block + 36);
    switch (reg) {
    case PREG_CARD_BASE:
        return x.cardBase;
    case PREG_EEPROM: {
        // The value packs an EEPROM access: address in the top byte, data in bits 16 to 23,
        // direction in the low word with its lowest three bits ignored. Reading address 0x10 is
        // 0x10004000, and a stored 0x5A comes back as 0x105A4000.
        const uint32_t address = value >> 24;
        // A byte the part did not answer is an error, never a byte 0.
        if ((value & 0xFFF8) == 0x4000) {
            uint8_t b = 0;
            if (!EepromRead(x, uint8_t(address), &b)) *failed = true;
            return address << 24 | uint32_t(b) << 16 | 0x4000;
        }
        if ((value & 0xFFF8) == 0x8000) {
            // A protected address is skipped without setting *failed, so the caller gets the same
            // echo of its value as after a completed write.
            if (!EepromByteProtected(address) && !EepromWrite(x, uint8_t(address), uint8_t(value >> 16)))
                *failed = true;
            return value;
        }
        return value;
    }
    case PREG_SWITCH_TABLE:
        if (!table || dataSize < kSwitchCommandBytes) return 0;
        return uint32_t(LoadSwitchTable(x, table, kSwitchTableBytes));
    case PREG_STATUS:
        return (value & 0xFFF8) == 0x4000 ? 0x4000 : value;
    default:
        return x.window.Read(reg, 4);
    }
}

// Finds the kept block of a handle, or gives it the least recently used slot. The reference holds
// good only until a later call reuses that slot, and a reused slot loses the earlier handle's
// answer.
KeptRegisterBlock& BlockFor(DeviceExtension& x, uint64_t handle) {
    KeptRegisterBlock* oldest = &x.registerBlocks[0];
    for (KeptRegisterBlock& b : x.registerBlocks) {
        // A lastUse of 0 marks an empty slot. Without this test an empty slot could match a handle
        // equal to its initial value; the same 0 also makes empty slots win the search for the
        // oldest.
        if (b.lastUse && b.handle == handle) {
            b.lastUse = ++x.useCounter;
            return b;
        }
        if (b.lastUse < oldest->lastUse) oldest = &b;
    }
    *oldest = KeptRegisterBlock{};
    oldest->handle = handle;
    oldest->lastUse = ++x.useCounter;
    return *oldest;
}

bool GpioBounds(int32_t index, int32_t count) { return index >= 0 && count >= 0 && index + count <= 64; }

// The result word goes into both the kept block and the caller's, but data read by the field and
// array commands goes only into x.gpioBlock, where CustomPropertyGet picks it up. A refused
// argument still returns STATUS_SUCCESS and shows in the result word alone.
NTSTATUS GpioCommand(DeviceExtension& x, uint8_t* blk) {
    CGpioPort& g = x.gpio;
    const uint32_t cmd = get32(blk + 24);
    const uint32_t v32 = get32(blk + 32), v36 = get32(blk + 36), bit = get32(blk + 40), v44 = get32(blk + 44);
    const int32_t count = int32_t(get32(blk + 48)), index = int32_t(get32(blk + 52));
    const uint32_t lo = get32(blk + 56), hi = get32(blk + 60);
    int32_t result = 0;
    auto field = [&](int n) -> CRegField& {
        // One copy per thread is reused, so the returned reference is good only until the next
        // call of field; every use below consumes it at once.
        static thread_local CRegField f;
        f = n == 1 ? g.bit10 : n == 2 ? g.bits1112 : n == 3 ? g.bit13 : n == 4 ? g.bit14 : g.bit15;
        return f;
    };
    switch (cmd) {
    case 1:
    case 3:
    case 4:
    case 5:
        result = field(int(cmd)).Write(int32_t(v32));
        break;
    case 2:
        // This command takes its operand from offset 36, the other four from 32.
        result = field(2).Write(int32_t(v36));
        break;
    case 6:
    case 8: {
        CRegister32& r = cmd == 6 ? g.outputEnable : g.input;
        if (bit > 23) {
            result = 1;
            break;
        }
        CRegField(&r, int(bit), 1).Write(v32 ? 1 : 0);
        break;
    }
    case 7:
        result = g.outputEnable.Write(int32_t(v44 & 0xFFFFFF));
        break;
    case 9:
        result = g.input.Write(int32_t(v44 & 0xFFFFFF));
        break;
    case 10:
        if (!GpioBounds(index, count)) {
            result = 1;
            break;
        }
        for (int32_t i = 0; i < count; ++i) {
            // Word i of the array goes to data word index + i: with index 2 and count 2, offsets
            // 72 and 76 of the block land in registers 0x208 and 0x20C.
            const uint32_t w = get32(blk + 72 + 4 * i);
            if (index + i == 0) g.data.Write(int32_t(w));  // keep the driver's copy of the data word
            else x.window.Write(0x200 + 4 * uint32_t(index + i), 4, w);
        }
        break;
    case 11:
    case 0x1000000B: {
        // These limits keep the field within the 24 lines and its width between 1 and 24, which
        // the shifts below rely on.
        if (index < 0 || index > 63 || lo > 23 || hi > 23 || lo > hi) {
            result = 1;
            break;
        }
        // For lo 4 and hi 7 the width is 4 and ones is 0xF.
        const uint32_t width = hi - lo + 1, ones = (1u << width) - 1;
        const uint32_t at = 0x200 + 4 * uint32_t(index);
        const uint32_t word = index == 0 ? uint32_t(g.data.Read()) : x.window.Read(at, 4);
        if (cmd == 11) {
            // A value too wide for the field is refused, since its upper bits would spill into the
            // neighbouring lines.
            if (v44 > ones) {
                result = 1;
                break;
            }
            // With word 0xABCD, lo 4, hi 7 and value 2, the field is cleared to 0xAB0D and then
            // filled to give 0xAB2D.
            const uint32_t nw = (word & ~(ones << lo)) | v44 << lo;
            if (index == 0) g.data.Write(int32_t(nw));
            else x.window.Write(at, 4, nw);
        } else {
            // The same field of 0xABCD reads as 0xC.
            put32(x.gpioBlock + 68, (word >> lo) & ones);
        }
        break;
    }
    case 0x10000001:
    case 0x10000002:
    case 0x10000003:
    case 0x10000004:
    case 0x10000005:
        result = field(int(cmd & 0xF)).Read();
        break;
    case 0x10000006:
    case 0x10000008: {
        CRegister32& r = cmd == 0x10000006 ? g.outputEnable : g.input;
        // An invalid bit number gives -1, because 0 and 1 are both real readings.
        result = bit > 23 ? -1 : int32_t(uint32_t(r.Read()) >> bit & 1);
        break;
    }
    case 0x10000007:
        result = int32_t(uint32_t(g.outputEnable.Read()) & 0xFFFFFF);
        break;
    case 0x10000009:
        result = int32_t(uint32_t(g.input.Read()) & 0xFFFFFF);
        break;
    case 0x1000000A:
        if (!GpioBounds(index, count)) {
            result = 1;
            break;
        }
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t w = index + i == 0 ? uint32_t(g.data.Read()) : x.window.Read(0x200 + 4 * uint32_t(index + i), 4);
            put32(x.gpioBlock + 72 + 4 * i, w);
        }
        break;
    case 0x1000000C:
        result = 1;
        break;
    default:
        // Leaves before the result words are stored, so the answer of the previous command stays
        // in the kept block.
        return STATUS_INVALID_PARAMETER;
    }
    put32(x.gpioBlock + 28, uint32_t(result));
    put32(blk + 28, uint32_t(result));  // the caller sees it at once too
    return STATUS_SUCCESS;
}

// Runs one bus command from a user-mode block. For commands that reach the end, the result word is
// 0 for success and 1 for failure, and a bus failure still returns STATUS_SUCCESS.
NTSTATUS I2cCommand(DeviceExtension& x, uint8_t* blk) {
    CI2cBus& bus = x.i2c;
    const uint32_t cmd = get32(blk + 24), rate = get32(blk + 32);
    const uint8_t dev = blk[48], b1 = blk[50], b2 = blk[51];
    bool ok = true;
    bool store = true;
    switch (cmd) {
    case 0x11000001:
        // Here 1 is a fixed answer given without touching the bus, not the failure code used at
        // the end.
        put32(x.i2cBlock + 28, 1);
        put32(blk + 28, 1);
        return STATUS_SUCCESS;
    case 0x11000002:
        bus.SetupHardware(rate);
        break;
    case 0x11000003:
        bus.SetupSoftware(rate);
        break;
    case 0x11000004:
        bus.SetRate(rate);
        // A rate change leaves both result words as they were.
        store = false;
        break;
    case 0x11000006: {
        uint8_t b = 0;
        ok = bus.HwRead(dev, &b);
        x.i2cBlock[50] = b;
        break;
    }
    case 0x11000008:
        ok = bus.HwWrite(dev, b1);
        break;
    case 0x11000009:
        ok = bus.HwWrite2(dev, b1, b2);
        break;
    case 0x1100000A: {
        // The data bytes fill offsets 52 to 115 and their count follows at 116, hence the limit of
        // 64.
        const uint32_t n = get32(blk + 116);
        if (n > 64) return STATUS_INVALID_PARAMETER;  // the block holds 64 bytes
        ok = bus.HwBlockWrite(dev, blk + 52, n);
        break;
    }
    case 0x1100000B:
        // Start is offered in software mode only. In other modes the clock line is set to 1 and
        // the comma expression reports a failure.
        ok = bus.Mode() == CI2cBus::kSoftware ? bus.Start() : (bus.SetClock(1), false);
        break;
    case 0x1100000C:
        ok = bus.Stop();
        break;
    case 0x1100000E:
        ok = bus.WriteByte(b1);
        break;
    case 0x1100000F:
        ok = bus.SendAck();
        break;
    case 0x11000010:
        ok = bus.SendNak();
        break;
    case 0x11000011:
        ok = bus.SetClock(int(get32(blk + 40)));
        break;
    case 0x11000013:
        ok = bus.SetData(int(get32(blk + 36)));
        break;
    case 0x11000015:
        return STATUS_SUCCESS;
    case 0x11000017:
        put32(x.i2cBlock + 28, uint32_t(bus.LastError()));
        put32(blk + 28, uint32_t(bus.LastError()));
        return STATUS_SUCCESS;
    case 0x11000018:
        // Remembered for CustomPropertyGet, which reads from this device when the bus is in
        // hardware mode.
        x.i2cGetAddress = dev;
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    if (store) {
        put32(x.i2cBlock + 28, ok ? 0 : 1);
        put32(blk + 28, ok ? 0 : 1);
    }
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CustomPropertySet(DeviceExtension& x, PropertyInfo& p, uint32_t* returned) {
    auto* data = static_cast<uint8_t*>(p.data);
    switch (p.id) {
    case CARDCONTROL_GPIO_COMMAND:
        if (!data || p.dataSize < kGpioBlockBytes) return STATUS_INVALID_PARAMETER;
        *returned = kGpioBlockBytes;
        return GpioCommand(x, data);
    case CARDCONTROL_I2C_COMMAND:
        if (!data || p.dataSize < kI2cBlockBytes) return STATUS_INVALID_PARAMETER;
        *returned = kI2cBlockBytes;
        return I2cCommand(x, data);
    case CARDCONTROL_REGISTER: {
        if (!data || p.dataSize < kRegisterBlockBytes) return STATUS_INVALID_PARAMETER;
        const uint32_t command = get32(data + 24), reg = get32(data + 28) & 0xFFFF;
        // Pseudo registers exist for reads alone; a write to the same number has to pass the raw
        // offset check.
        const bool pseudo = command == CC_READ_REGISTER && reg >= PREG_STATUS && reg <= PREG_CARD_BASE;
        if ((command == CC_READ_REGISTER || command == CC_WRITE_REGISTER) && !pseudo && !RawRegisterAllowed(reg))
            return STATUS_INVALID_PARAMETER;  // the kept block stays as it was
        *returned = kRegisterBlockBytes;
        const uint8_t* table = p.dataSize >= kSwitchCommandBytes ? data + 40 : nullptr;
        bool failed = false;
        const uint32_t result = RegisterCommand(x, data, table, p.dataSize, &failed);
        if (failed) return STATUS_IO_DEVICE_ERROR;  // the kept block stays as it was
        // The slot is claimed only once the command has succeeded, so a failed command cannot push
        // out another handle's answer.
        KeptRegisterBlock& kept = BlockFor(x, p.handle);
        // Copies the 40-byte command without the switch table behind it; the result then replaces
        // the last word in both copies.
        std::memcpy(kept.bytes, data, 40);
        put32(kept.bytes + 36, result);
        put32(data + 36, result);
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS CustomPropertyGet(DeviceExtension& x, PropertyInfo& p, uint32_t* returned) {
    auto* data = static_cast<uint8_t*>(p.data);
    switch (p.id) {
    case 0:
    case 3:
        *returned = 0;
        return STATUS_SUCCESS;
    case CARDCONTROL_GPIO_COMMAND:
        if (!data || p.dataSize < kGpioBlockBytes) return STATUS_INVALID_PARAMETER;
        std::memcpy(data, x.gpioBlock, kGpioBlockBytes);
        *returned = kGpioBlockBytes;
        return STATUS_SUCCESS;
    case CARDCONTROL_I2C_COMMAND: {
        if (!data || p.dataSize < kI2cBlockBytes) return STATUS_INVALID_PARAMETER;
        // Bytes left from earlier commands are cleared first, so the block carries only the byte
        // read below, or 0 if the read fails.
        std::memset(x.i2cBlock + 48, 0, kI2cBlockBytes - 48);
        uint8_t b = 0;
        bool ok = false;
        // Hardware mode reads from the remembered address. Software mode takes the next byte of a
        // transfer that the client has already started with its own start and write commands, and
        // the client answers it with an ack or nak command.
        if (x.i2c.Mode() == CI2cBus::kHardware) ok = x.i2c.HwRead(x.i2cGetAddress, &b);
        else if (x.i2c.Mode() == CI2cBus::kSoftware) ok = x.i2c.ReadByte(&b);
        put32(x.i2cBlock + 28, ok ? 0 : 1);
        x.i2cBlock[50] = b;
        std::memcpy(data, x.i2cBlock, kI2cBlockBytes);
        *returned = kI2cBlockBytes;
        return STATUS_SUCCESS;
    }
    case CARDCONTROL_REGISTER: {
        if (!data || p.dataSize < kRegisterBlockBytes) return STATUS_INVALID_PARAMETER;
        // A handle without a kept block gets a fresh one here, so even this read can displace the
        // oldest entry.
        std::memcpy(data, BlockFor(x, p.handle).bytes, 40);
        *returned = kRegisterBlockBytes;
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS QueryBusInterface(DeviceExtension& x, InterfaceQuery& q) {
    if (q.id == kI2cInterfaceId && q.buffer && q.size >= 24) {
        auto* i = static_cast<I2cInterface*>(q.buffer);
        *i = I2cInterface{};
        i->size = 24;
        i->version = 1;
        // The interface functions expect this pointer back as their first argument, so the
        // extension has to outlive every client that uses the table.
        i->context = &x;
        i->openBus = I2cOpenBus;
        i->accessBus = I2cAccessBus;
        return STATUS_SUCCESS;
    }
    if (q.id == kGpioInterfaceId && q.buffer && q.size >= 24) {
        auto* i = static_cast<GpioInterface*>(q.buffer);
        *i = GpioInterface{};
        i->size = 24;
        i->version = 1;
        i->context = &x;
        i->openPort = GpioOpenPort;
        i->accessPort = GpioAccessPort;
        return STATUS_SUCCESS;
    }
    if (q.id == kInputSelectId && q.buffer && q.size >= 8) {
        auto* i = static_cast<InputSelectInterface*>(q.buffer);
        *i = InputSelectInterface{};
        i->size = 8;
        i->version = 1;
        i->context = &x;
        i->request = InputSelect;
        return STATUS_SUCCESS;
    }
    // A known id with a missing or short buffer ends here too, with the same status as an unknown
    // id.
    return STATUS_NOT_IMPLEMENTED;
}

}  // namespace sentrel
