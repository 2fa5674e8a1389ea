#pragma once
// The capture device over the capture cards: a thin layer over the capture
// library's exports. The library delivers frames to OnCaptureFrame; every
// slot is one library call whose result is returned unchanged.

#include "recorder/core/capture_device.h"

class CCardCaptureDevice : public CCaptureDevice {
public:
    // The sub-card code goes to the library's initialisation (0, 1, 3, or
    // 255 to keep what the cards report). When the library does not come
    // up (it has shown its own message) the device stays empty.
    explicit CCardCaptureDevice(int subCardCode);
    ~CCardCaptureDevice() override;

    // The library's initialisation result (0 when it came up).
    int InitResult() const { return initResult_; }

    int StartCapture() override;
    int StopCapture() override;
    int GetCaptureConfig(CCaptureDecoder& decoder) override;
    int GetChannelConfig(CCaptureChannel& channel) override;
    int SetCaptureConfig(CCaptureDecoder& decoder) override;
    int SetChannelConfig(CCaptureChannel& channel) override;
    int GetInput(const CCaptureInput& input, uint32_t& cell) override;
    int SetOutput(const CCaptureOutput& output, uint8_t on) override;
    int WriteEeprom(const CCaptureCard& card, uint8_t address, int data) override;
    int ReadEeprom(const CCaptureCard& card, uint8_t address, uint8_t& data) override;

private:
    int initResult_ = -1;
};
