#pragma once
// The decisions of the recorder's start-up that depend only on what the
// hardware and the settings report: the model table, the capture mode of a
// model id, the live-view layout file and whether the operator logs in.

#include <string>

// What the model table makes of a card model.
struct ModelDecision {
    bool accepted = false;
    int perDecoder = 0;  // cameras per capture decoder
    int decoders = 0;    // capture decoders after the table (8 can become 4)
    int productLine = 2;
    int skinLine = 1;
    int titleEntry = -1;    // language entry of the title (-1: none)
    int titleResource = 0;  // its string-resource fallback
    const char* suffix = "";
    int featureFlags = 0;
};

// Model code and variant as the capture library reports them, the capture
// decoders found, the model id (`system` `xyz`) and whether the system is of
// the old consumer family (never here: that family does not exist on Linux).
ModelDecision ApplyModelTable(int modelCode, int variant, int decoders, int modelId,
                              bool consumerFamily = false);

// The capture mode the card device is opened with for a model id.
int CaptureModeForModelId(int modelId);

// The layout file name for decoders x cameras per decoder.
const char* LayoutFileNameFor(int decoders, int perDecoder);

// `system` `AskLoginPwd` and `LastGood` `logout`: true when the operator
// logs in at start.
inline constexpr int kLoginSwitchedOff = 3000;
bool LoginRequiredAtStart(int askLoginPwd, int lastLogout);

// The product title with branding: [OEM] ProductName of the branding file,
// overridden by ProductName<n> for 4, 8, 12 or 16 cameras, written back as
// ProductName.
std::string BrandedTitle(const std::string& brandingFile, int channelCount);
inline constexpr const char* kDefaultBrandedTitle = "Kestra Video Recorder";
