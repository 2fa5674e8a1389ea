/*
 * Simulates a serial EEPROM at the level of its two wires. I2cBus::Drive passes the combined line
 * levels to Eeprom::Lines, which turns edges into starts, stops and clocked bits and steps a state
 * machine. Complete bytes go to ByteReceived, which collects written data in page_; mem_ changes
 * only when Stop commits that page. The device answers through sdaOut_, which feeds back into the
 * bus level.
 */
#include "sim/i2c.h"

#include <cstring>
#include <fstream>

#include "platform/files/replace_file.h"

namespace sim {

Eeprom::Eeprom() { std::memset(mem_, 0xFF, sizeof mem_); }

bool Eeprom::Save() const {
    if (file_.empty()) return true;
    return platform::replaceFile(file_, std::string(reinterpret_cast<const char*>(mem_), sizeof mem_));
}

void Eeprom::Lines(bool scl, bool sda, int64_t now) {
    // Edges come from the levels of the previous call, so a call with unchanged levels does
    // nothing. The levels are recorded even while silent, which keeps the edges right once the
    // device answers again.
    const bool sclRose = scl && !scl_, sclFell = !scl && scl_;
    const bool sclWasHigh = scl_ && scl;
    const bool sdaFell = !sda && sda_, sdaRose = sda && !sda_;
    scl_ = scl;
    sda_ = sda;
    if (silent_) return;
    if (sclWasHigh && sdaFell) {  // start (or repeated start)
        // Committing comes before the Busy test, so the write cycle it begins makes this same
        // start go unanswered. After a word address alone nothing is pending, and counter_ is kept
        // for the read that follows.
        if (pending_) Stop(now);   // a write ends at a repeated start too
        state_ = Busy(now) ? State::Idle : State::Address;
        bits_ = 0;
        shift_ = 0;
        sdaOut_ = true;
        return;
    }
    if (sclWasHigh && sdaRose) {  // stop
        Stop(now);
        state_ = State::Idle;
        sdaOut_ = true;
        return;
    }
    if (sclRose) {
        switch (state_) {
        case State::Address:
        case State::WordAddress:
        case State::Data:
            shift_ = uint8_t(shift_ << 1 | (sda ? 1 : 0));
            if (++bits_ == 8) ByteReceived(now);
            break;
        case State::ReadAck:
            if (sda) {
                state_ = State::Idle;  // no acknowledge: the read is over
            } else {
                state_ = State::Read;  // the next byte goes out from the coming fall
                shift_ = mem_[counter_];
                bits_ = 0;
            }
            break;
        default:
            break;
        }
        return;
    }
    if (sclFell) {
        switch (state_) {
        case State::AckFall:  // end of the eighth clock: acknowledge
            sdaOut_ = false;
            state_ = State::AckHold;
            break;
        case State::AckHold:  // end of the ninth clock: release
            sdaOut_ = true;
            state_ = after_;
            bits_ = 0;
            shift_ = 0;
            // The fall that releases the acknowledge also has to put out the first data bit, which
            // the master samples on the next rise.
            if (state_ == State::Read) {
                shift_ = mem_[counter_];
                DriveReadBit();
            }
            break;
        case State::Read:
            if (bits_ < 8) {
                DriveReadBit();
            } else {
                sdaOut_ = true;  // the master acknowledges on the ninth clock
                counter_ = uint8_t(counter_ + 1);
                state_ = State::ReadAck;
            }
            break;
        default:
            break;
        }
    }
}

void Eeprom::DriveReadBit() {
    sdaOut_ = (shift_ >> (7 - bits_)) & 1;
    ++bits_;
}

void Eeprom::ByteReceived(int64_t now) {
    const uint8_t b = shift_;
    State next = State::Idle;
    bool ack = false;
    if (state_ == State::Address) {
        if ((b & 0xFE) == kAddress && !Busy(now)) {
            ack = true;
            next = (b & 1) ? State::Read : State::WordAddress;
            pending_ = 0;
        }
    } else if (state_ == State::WordAddress) {
        counter_ = b;
        pageStart_ = b;
        ack = true;
        next = State::Data;
    } else if (state_ == State::Data) {
        if (pending_ < 16) {
            page_[pending_++] = b;
        } else {  // the counter wraps inside the page: the last 16 bytes stay
            // Dropping the oldest byte moves the start along: 17 bytes from 0x3E leave pageStart_
            // at 0x3F, and the last byte still lands on 0x3E.
            std::memmove(page_, page_ + 1, 15);
            page_[15] = b;
            pageStart_ = uint8_t((pageStart_ & 0xF0) | ((pageStart_ + 1) & 0x0F));
        }
        ack = true;
        next = State::Data;
    }
    bits_ = 0;
    shift_ = 0;
    if (!ack) {
        state_ = State::Idle;
        return;
    }
    state_ = State::AckFall;
    after_ = next;
}

void Eeprom::Stop(int64_t now) {
    if (pending_ > 0) {
        for (int i = 0; i < pending_; ++i) {
            // Only the low four bits advance: four bytes from 0x1E go to 0x1E, 0x1F, 0x10, 0x11,
            // and counter_ ends at 0x12.
            const uint8_t a = uint8_t((pageStart_ & 0xF0) | ((pageStart_ + i) & 0x0F));
            mem_[a] = page_[i];
        }
        counter_ = uint8_t((pageStart_ & 0xF0) | ((pageStart_ + pending_) & 0x0F));
        pending_ = 0;
        busyUntil_ = now + writeCycleNs_;
        ++writes_;
        Save();
    }
}

void I2cBus::Drive(bool scl, bool sda, int64_t now) {
    hostScl_ = scl;
    hostSda_ = sda;
    if (eeprom_) {
        eeprom_->Lines(Scl(), Sda(), now);
        // The device may have changed its own pull on that edge.
        eeprom_->Lines(Scl(), Sda(), now);
    }
}

}  // namespace sim
