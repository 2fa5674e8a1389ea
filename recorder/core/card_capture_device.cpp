/*
 * Brings up the capture library, lists what it finds and hands later calls on to it. The
 * constructor initialises the library, registers the frame callback and runs five enumerations,
 * whose callbacks append to this device's lists through gFilling. Later calls address a channel,
 * decoder, card or pin by the index it got during enumeration. gFilling is shared, so devices must
 * not be constructed at the same time.
 */
#include "recorder/core/card_capture_device.h"

#include <memory>

#include "capture/grabkit.h"

namespace {

// The enumeration callbacks' user value is an int, too small for a pointer
// here; the device being filled is the one under construction.
CCardCaptureDevice* gFilling = nullptr;

// Channels are held by pointer, so a channel keeps its address when the vector grows and a
// CCaptureChannel* to it stays valid.
int AddChannel(int index, int) {
    auto ch = std::make_unique<CCaptureChannel>(uint32_t(index));
    PIQ_GetChannelConfig(index, &ch->config);
    gFilling->channels.push_back(std::move(ch));
    return 0;
}

int AddDecoder(int index, int) {
    CCaptureDecoder d{uint32_t(index)};
    // Set before the query, since the library is handed this same struct and finds the four flags
    // in it.
    d.config.flags = kCaptureStandard | kCapturePixelFormat | kCaptureFrameRate | kCaptureSize;
    PIQ_GetCaptureConfig(index, &d.config);
    gFilling->decoders.push_back(d);
    return 0;
}

int AddCard(int index, int) {
    CCaptureCard c{uint32_t(index)};
    PIQ_GetCardInfo(index, &c.info);
    gFilling->cards.push_back(c);
    return 0;
}

int AddInput(int index, int) {
    CCaptureInput in{uint32_t(index)};
    PIQ_GetInputInfo(index, &in.info);
    gFilling->inputs.push_back(in);
    return 0;
}

int AddOutput(int index, int) {
    CCaptureOutput out{uint32_t(index)};
    PIQ_GetOutputInfo(index, &out.info);
    gFilling->outputs.push_back(out);
    return 0;
}

}  // namespace

CCardCaptureDevice::CCardCaptureDevice(int subCardCode) {
    initResult_ = PIQ_InitCapture(0, nullptr, subCardCode);
    if (initResult_ != 0) return;
    PIQ_SetCapCallback(::OnCaptureFrame);
    gFilling = this;
    PIQ_EnumChannel(AddChannel, 0);
    PIQ_EnumCaptureDevice(AddDecoder, 0);
    PIQ_EnumSentrelCard(AddCard, 0);
    PIQ_EnumInputPin(AddInput, 0);
    PIQ_EnumOutputPin(AddOutput, 0);
    // The callbacks use gFilling unchecked, so each enumeration has to finish its callbacks before
    // it returns.
    gFilling = nullptr;
    // Published only once the lists are filled; a failed initialisation returned earlier and
    // leaves the global as it was.
    g_captureDevice = this;
}

// The library stops capture and releases the graph before the channels go,
// so no frame arrives into a freed channel.
CCardCaptureDevice::~CCardCaptureDevice() {
    // A library that did not come up is not closed.
    if (initResult_ == 0) PIQ_CloseCapture();
}

int CCardCaptureDevice::StartCapture() { return PIQ_StartCapture(); }

int CCardCaptureDevice::StopCapture() { return PIQ_StopCapture(); }

int CCardCaptureDevice::GetCaptureConfig(CCaptureDecoder& decoder) {
    return PIQ_GetCaptureConfig(int(decoder.index), &decoder.config);
}

int CCardCaptureDevice::GetChannelConfig(CCaptureChannel& channel) {
    return PIQ_GetChannelConfig(int(channel.index), &channel.config);
}

int CCardCaptureDevice::SetCaptureConfig(CCaptureDecoder& decoder) {
    return PIQ_SetCaptureConfig(int(decoder.index), &decoder.config);
}

int CCardCaptureDevice::SetChannelConfig(CCaptureChannel& channel) {
    return PIQ_SetChannelConfig(int(channel.index), &channel.config);
}

// The library writes through an int pointer, hence the local. If it fails without writing, the
// caller gets 0 and not an old value.
int CCardCaptureDevice::GetInput(const CCaptureInput& input, uint32_t& cell) {
    cell = 0;
    int on = 0;
    const int r = PIQ_GetInput(int(input.index), &on);
    cell = uint32_t(on);
    return r;
}

int CCardCaptureDevice::SetOutput(const CCaptureOutput& output, uint8_t on) {
    return PIQ_SetOutput(int(output.index), on);
}

int CCardCaptureDevice::WriteEeprom(const CCaptureCard& card, uint8_t address, int data) {
    return PIQ_WriteEeprom(int(card.index), address, data);
}

int CCardCaptureDevice::ReadEeprom(const CCaptureCard& card, uint8_t address, uint8_t& data) {
    return PIQ_ReadEeprom(int(card.index), address, &data);
}
