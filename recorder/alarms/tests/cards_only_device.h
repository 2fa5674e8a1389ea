/*
 * Lets the alarm tests run without capture hardware by filling the inherited `cards` list with
 * made-up pin counts.
 */
#pragma once
// A capture device with cards only: card c reports `inputs[c]` input and
// `outputs[c]` output pins; every call succeeds and does nothing.

#include "recorder/core/capture_device.h"

#include <vector>

class CardsOnlyDevice : public CCaptureDevice {
public:
    CardsOnlyDevice(std::vector<int> inputs, std::vector<int> outputs) {
        for (size_t c = 0; c < inputs.size(); ++c) {
            CCaptureCard card{uint32_t(c)};
            card.info.inputs = uint16_t(inputs[c]);
            // A shorter output list is allowed: {4, 4, 4, 4, 4} with {3} gives card 0 three
            // outputs and the other four none. Output entries past the last input entry are
            // ignored.
            card.info.outputs = uint16_t(c < outputs.size() ? outputs[c] : 0);
            cards.push_back(card);
        }
    }
    int StartCapture() override { return 0; }
    int StopCapture() override { return 0; }
    int GetCaptureConfig(CCaptureDecoder&) override { return 0; }
    int GetChannelConfig(CCaptureChannel&) override { return 0; }
    int SetCaptureConfig(CCaptureDecoder&) override { return 0; }
    int SetChannelConfig(CCaptureChannel&) override { return 0; }
    // Reports success without writing the value, so the caller's variable keeps what it held.
    int GetInput(const CCaptureInput&, uint32_t&) override { return 0; }
    int SetOutput(const CCaptureOutput&, uint8_t) override { return 0; }
    int WriteEeprom(const CCaptureCard&, uint8_t, int) override { return 0; }
    int ReadEeprom(const CCaptureCard&, uint8_t, uint8_t&) override { return 0; }
};
