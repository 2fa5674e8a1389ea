// Card types, the physical order of the devices, the channel and I/O maps,
// and the exports that answer questions about them.

#include <array>
#include <cstdio>
#include <utility>

#include "capture/grabkit.h"
#include "capture/grabkit_internal.h"

namespace grabkit {

namespace {

// What one main card of a type brings.
struct TypeLayout {
    // Divides the device count in SetTopologyForType, so it must not be 0; the rows of LayoutOf
    // give 1 or 4.
    int devicesPerMain;
    int subCardsPerMain;
    // Holds for main and sub cards alike, while inputs and outputs come with main cards alone.
    int channelsPerCard;
    int inputsPerMain;
    int outputsPerMain;
};

// Needs a type of 0 to 10: kInvalidCardType would land in the default row and pass for type 10, so
// ReadCardTopology rejects it first. Type 6, for example, gives one main card four devices, two
// sub cards and 3 * 4 = 12 channels.
TypeLayout LayoutOf(int type) {
    switch (type) {
    case 0: return {1, 0, 4, 4, 3};
    case 1: return {1, 0, 4, 0, 0};
    case 2: return {1, 0, 1, 4, 3};
    case 3: return {1, 0, 2, 4, 3};
    case 4: return {4, 0, 4, 4, 3};
    case 5: return {4, 1, 4, 4, 3};
    case 6: return {4, 2, 4, 4, 3};
    case 7: return {4, 3, 4, 4, 3};
    case 8: return {1, 1, 4, 4, 3};
    case 9: return {1, 2, 4, 4, 3};
    default: return {1, 3, 4, 4, 3};  // 10
    }
}

// Must agree with the rows of LayoutOf that have four devices: ReadCardTopology steps through the
// records by it, and BuildIoMaps finds a card's first device with it.
bool FourDevicesPerCard(int type) { return type >= 4 && type <= 7; }

int CardTypeFromEeprom(uint8_t model, uint8_t variant) {
    switch (model) {
    case 2:
    case 3:
    case 26: return 0;
    case 30: return 1;
    case 4: return 2;
    case 5: return 3;
    case 18: return 4;
    case 21:
    // The variants tested here and for model 27 equal the channels of a main card with its sub
    // cards: 12 gives type 6, which has (1 + 2) * 4 channels.
    case 28: return variant == 4 ? 4 : variant == 12 ? 6 : variant == 16 ? 7 : 5;
    case 29: return 5;
    case 27: return variant == 8 ? 8 : variant == 12 ? 9 : variant == 16 ? 10 : 0;
    default: return kInvalidCardType;
    }
}

void SetTopologyForType(int type, uint8_t model, uint8_t variant) {
    CaptureGraph& g = Graph();
    const TypeLayout t = LayoutOf(type);
    // The maps hold 64 channels, 64 inputs and 48 outputs: main cards that
    // would overflow them stay unused, with their devices.
    int mains = g.devices / t.devicesPerMain;
    // Sixteen devices of type 0 just fit, with 64 channels, 64 inputs and 48 outputs. Sixteen of
    // type 10 would need 16 * 4 * 4 = 256 channels, so the count drops to 4 main cards.
    while (mains > 0 && (mains * (1 + t.subCardsPerMain) * t.channelsPerCard > kMaxChannels ||
                         mains * t.inputsPerMain > kMaxInputs || mains * t.outputsPerMain > kMaxOutputs))
        --mains;
    // The cut is made in record order, before the devices are sorted, so the records found last
    // are the ones left out.
    g.devices = mains * t.devicesPerMain;
    g.cardType = type;
    g.mainCards = mains;
    // typeSubCards keeps the full count as the ceiling for PIQ_SetSubCardCount, which later
    // changes subCards alone.
    g.subCards = g.typeSubCards = mains * t.subCardsPerMain;
    g.cards = mains + g.subCards;
    g.channels = g.cards * t.channelsPerCard;
    g.inputs = mains * t.inputsPerMain;
    g.outputs = mains * t.outputsPerMain;
    g.modelCode = model;
    g.variant = variant;
}

// Port lists follow the channel map: entry k of a device is the channel on
// its port k; ports without a channel drop their frames.
void FillPortLists() {
    CaptureGraph& g = Graph();
    // Clearing everything first keeps ports that lost their channel, after a cut in sub cards,
    // from delivering under an old number.
    for (auto& list : g.portLists)
        for (auto& entry : list) entry.store(kNoChannel);
    for (int ch = 0; ch < g.channels; ++ch) {
        const ChannelMapEntry& e = g.channelMap[size_t(ch)];
        if (e.device < kMaxDevices && e.port < kPortsPerDevice) g.portLists[e.device][e.port].store(uint8_t(ch));
    }
}

// Returns the count even without a callback, so a caller can pass null just to ask how many there
// are.
int Enumerate(int count, CaptureEnumCallback fn, int user) {
    if (fn)
        for (int i = 0; i < count; ++i) fn(i, user);
    return count;
}

// The channels whose map entry matches, in channel order, into the caller's
// list of *size bytes; *size becomes the count.
template <typename Match>
int ListChannels(uint32_t* list, uint16_t* size, Match match) {
    if (!list || !size) return kGrabkitFailed;
    // The size goes in as bytes and comes out as entries: 16 on entry leaves room for 4 channels.
    const int capacity = *size / 4;
    CaptureGraph& g = Graph();
    int n = 0;
    for (int ch = 0; ch < g.channels; ++ch) {
        if (!match(g.channelMap[size_t(ch)])) continue;
        // Fails only when a further match has no room. The list is already filled by then, but
        // *size keeps the caller's value.
        if (n == capacity) return kGrabkitFailed;
        list[n++] = uint32_t(ch);
    }
    *size = uint16_t(n);
    return kGrabkitOk;
}

int IoInfo(int index, int count, const IoMapEntry* map, IoPinInfo* info) {
    if (index < 0 || index >= count || !info || info->size != sizeof(IoPinInfo)) return kGrabkitFailed;
    info->card = map[index].card;
    info->indexOnCard = map[index].indexOnCard;
    return kGrabkitOk;
}

}  // namespace

// Reads one EEPROM per main card. Different models may mix if they map to the same type, such as 2
// and 26; the codes kept are those of the last card read.
bool ReadCardTopology() {
    CaptureGraph& g = Graph();
    int type = -1;
    uint8_t model = 0, variant = 0;
    for (int record = 0; record < g.devices; ++record) {
        if (!ReadEepromByte(record, kEepromModelCode, model) || !ReadEepromByte(record, kEepromVariant, variant)) {
            ShowSentrelError("Read eeprom failure !!");
            return false;
        }
        const int t = CardTypeFromEeprom(model, variant);
        if (t == kInvalidCardType) {
            ShowSentrelError("Invalid sentrel card !!");
            return false;
        }
        if (type >= 0 && t != type) {
            ShowSentrelError("Driver can not support multi types !!");
            return false;
        }
        type = t;
        if (FourDevicesPerCard(t)) {
            // With the loop's own increment this steps by four, so a card's devices must be found
            // one after another. Eight devices are read at records 0 and 4; with six, the second
            // card ends at 7 and is refused.
            record += 3;
            if (record >= g.devices) {
                ShowSentrelError("Driver error 10010001!!");
                return false;
            }
        }
    }
    if (type < 0) return false;
    SetTopologyForType(type, model, variant);
    return true;
}

// Must follow ReadCardTopology, whose trimmed device and main card counts it uses, and precede
// BuildIoMaps, which reads the order.
void SortDevices() {
    CaptureGraph& g = Graph();
    // A key that cannot be read sorts last.
    constexpr uint32_t kUnreadable = 0xFFFFFFFF;
    std::array<uint32_t, kMaxDevices> key{};
    for (int i = 0; i < g.devices; ++i) {
        uint32_t v = 0;
        key[size_t(i)] = ReadRegister(i, kRegWindowBase, v) ? v : kUnreadable;
    }
    if (g.mainCards > 0 && g.devices / g.mainCards == 4) {
        // Devices of one card share the first one's base; GPIO bits 0-1 give
        // the device's place on the card.
        std::array<uint32_t, kMaxDevices> grouped{};
        for (int i = 0; i < g.devices; ++i) {
            uint32_t gpio = 0;
            // Record 6 takes its base from record 4. If that one cannot be read, the whole card
            // sorts last.
            const uint32_t base = key[size_t(i / 4 * 4)];
            grouped[size_t(i)] =
                base == kUnreadable || !ReadRegister(i, kRegGpioData, gpio) ? kUnreadable : base | (gpio & 3);
        }
        // A separate array is needed because later devices of a card still read the first one's
        // plain base from key.
        key = grouped;
    }
    for (int i = 0; i < kMaxDevices; ++i) g.order[size_t(i)] = uint8_t(i);
    for (int j = 0; j < g.devices; ++j)
        for (int k = j + 1; k < g.devices; ++k)
            if (key[size_t(j)] > key[size_t(k)]) {
                // Key and record number move together. Keys 30, 10, 20 end with order 1, 2, 0, so
                // position 0 is record 1.
                std::swap(key[size_t(j)], key[size_t(k)]);
                std::swap(g.order[size_t(j)], g.order[size_t(k)]);
            }
    for (int p = 0; p < g.devices; ++p) {
        const int record = g.order[size_t(p)];
        // Stays FF in the message when the status cannot be read. An error is reported but does
        // not take the device out of use.
        uint8_t status = 0xFF;
        if (ReadCardStatus(record, status) && status == 0) continue;
        char text[64];
        std::snprintf(text, sizeof text, "Sentrel card error on device(%d): %02x", record, status);
        ShowSentrelError(text);
    }
}

void BuildChannelMap() {
    CaptureGraph& g = Graph();
    const int type = g.cardType;
    for (int i = 0; i < g.channels && i < kMaxChannels; ++i) {
        ChannelMapEntry e;
        if (type == 2) {
            e = {uint8_t(i), 0, uint8_t(i), 0};
        } else if (type == 3) {
            e = {uint8_t(i / 2), uint8_t(i % 2), uint8_t(i / 2), uint8_t(i % 2)};
        } else if (FourDevicesPerCard(type)) {
            const int d = 4 * g.mainCards;
            // Channels run across all devices on port 0 before moving to port 1. With one main
            // card d is 4, so channel 6 is card 1, index 2, device 2, port 1.
            e = {uint8_t(i / 4), uint8_t(i % 4), uint8_t(i % d), uint8_t(i / d)};
        } else if (type >= 8 && g.subCards > 0) {
            const int b = 4 * g.mainCards;
            // Each device takes four ports per round of main cards. With two main cards b is 8, so
            // channel 13 is card 3, index 1, device 1, port 4 + 1 = 5.
            e = {uint8_t(i / 4), uint8_t(i % 4), uint8_t((i % b) / 4), uint8_t(4 * (i / b) + i % 4)};
        } else {  // 0, 1, and 8 to 10 without sub cards
            e = {uint8_t(i / 4), uint8_t(i % 4), uint8_t(i / 4), uint8_t(i % 4)};
        }
        g.channelMap[size_t(i)] = e;
    }
    FillPortLists();
}

void BuildIoMaps() {
    CaptureGraph& g = Graph();
    const int perCard = FourDevicesPerCard(g.cardType) ? 4 : 1;
    // The index into order is a physical position, which order turns into a record number. On
    // four-device cards input 6 is card 1, index 2, on the record at position 4.
    for (int i = 0; i < g.inputs && i < kMaxInputs; ++i)
        g.inputMap[size_t(i)] = {uint8_t(i / 4), uint8_t(i % 4), g.order[size_t(perCard * (i / 4))]};
    for (int i = 0; i < g.outputs && i < kMaxOutputs; ++i)
        g.outputMap[size_t(i)] = {uint8_t(i / 3), uint8_t(i % 3), g.order[size_t(perCard * (i / 3))]};
}

}  // namespace grabkit

using namespace grabkit;

int PIQ_EnumChannel(CaptureEnumCallback fn, int user) { return Enumerate(Graph().channels, fn, user); }
int PIQ_EnumCaptureDevice(CaptureEnumCallback fn, int user) { return Enumerate(Graph().devices, fn, user); }
int PIQ_EnumSentrelCard(CaptureEnumCallback fn, int user) { return Enumerate(Graph().cards, fn, user); }
int PIQ_EnumInputPin(CaptureEnumCallback fn, int user) { return Enumerate(Graph().inputs, fn, user); }
int PIQ_EnumOutputPin(CaptureEnumCallback fn, int user) { return Enumerate(Graph().outputs, fn, user); }

int PIQ_GetCardInfo(int card, CardInfo* info) {
    CaptureGraph& g = Graph();
    if (card < 0 || card >= g.cards || !info || info->size != sizeof(CardInfo)) return kGrabkitFailed;
    // Main cards are numbered before sub cards, and sub cards report no devices, inputs or outputs
    // of their own.
    const bool main = card < g.mainCards;
    info->devices = uint16_t(main ? g.devices / g.mainCards : 0);
    info->channels = uint16_t(g.channels / g.cards);
    info->inputs = uint16_t(main ? g.inputs / g.mainCards : 0);
    info->outputs = uint16_t(main ? g.outputs / g.mainCards : 0);
    return kGrabkitOk;
}

int PIQ_GetChannelsOnCard(int card, uint32_t* list, uint16_t* size) {
    // No matching channel is not an error: the call succeeds with a count of 0.
    return ListChannels(list, size, [card](const ChannelMapEntry& e) { return e.card == uint8_t(card); });
}

int PIQ_GetChannelsOnDevice(int device, uint32_t* list, uint16_t* size) {
    return ListChannels(list, size, [device](const ChannelMapEntry& e) { return e.device == uint8_t(device); });
}

int PIQ_GetInputInfo(int input, IoPinInfo* info) {
    return IoInfo(input, Graph().inputs, Graph().inputMap.data(), info);
}

int PIQ_GetOutputInfo(int output, IoPinInfo* info) {
    return IoInfo(output, Graph().outputs, Graph().outputMap.data(), info);
}

int PIQ_GetProductInfo(uint8_t* modelCode, uint8_t* variant) {
    CaptureGraph& g = Graph();
    if (!g.initialised || !modelCode || !variant) return kGrabkitFailed;
    *modelCode = g.modelCode;
    *variant = g.variant;
    return kGrabkitOk;
}

int PIQ_SetSubCardCount(int count) {
    CaptureGraph& g = Graph();
    // BuildChannelMap rewrites the port lists that the forwarders read while streaming.
    if (g.running.load()) return kGrabkitFailed;
    // The count is per main card. Two main cards of type 6 allow 4 sub cards; a count of 1 leaves
    // 2, making 4 cards and 16 channels.
    const int wanted = (count & 0xFF) * g.mainCards;
    if (wanted > g.typeSubCards) return kGrabkitFailed;
    // Before a topology is read both sides are 0, so this also returns ahead of the division by
    // g.cards.
    if (wanted == g.subCards) return kGrabkitOk;
    // Asking for the type's full count again restores the sub cards.
    const int perCard = g.channels / g.cards;
    g.subCards = wanted;
    g.cards = g.mainCards + wanted;
    g.channels = g.cards * perCard;
    BuildChannelMap();
    return kGrabkitOk;
}
