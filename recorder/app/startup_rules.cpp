/*
 * Turns the reported model, decoder count and settings into start-up choices. ApplyModelTable
 * picks a row by model code, then by variant or decoder count, and builds its answer through
 * accepted or refused. The decoder figures of that answer are the kind LayoutFileNameFor
 * multiplies to choose a file. No state is kept between calls; only BrandedTitle touches a file,
 * which it both reads and writes.
 */
#include "recorder/app/startup_rules.h"

#include "platform/ini/ini.h"

#include <array>

namespace {

ModelDecision accepted(int perDecoder, int decoders, int productLine, int skinLine, int entry, int resource,
                       const char* suffix, int flags = 0) {
    ModelDecision d;
    d.accepted = true;
    d.perDecoder = perDecoder;
    d.decoders = decoders;
    d.productLine = productLine;
    d.skinLine = skinLine;
    d.titleEntry = entry;
    d.titleResource = resource;
    d.suffix = suffix;
    d.featureFlags = flags;
    return d;
}

// Leaves accepted false, perDecoder 0 and titleEntry -1; only the two lines and the decoder count
// are filled in.
ModelDecision refused(int productLine, int skinLine, int decoders) {
    ModelDecision d;
    d.productLine = productLine;
    d.skinLine = skinLine;
    d.decoders = decoders;
    return d;
}

}  // namespace

ModelDecision ApplyModelTable(int code, int variant, int decoders, int modelId, bool consumerFamily) {
    switch (code) {
        case 3:
        case 26: {
            // More than four decoders has no title of its own: the four-decoder one stands.
            int i = decoders >= 1 && decoders <= 4 ? decoders - 1 : 3;
            // Entry and resource advance together: 2 decoders give 150 and 5046, while 6 give 152
            // and 5048 with the count still 6.
            return accepted(4, decoders, 0, 0, 149 + i, 5045 + i, code == 26 ? "-G" : "");
        }
        case 4: return accepted(4, decoders, 0, 0, 147, 5043, "");
        case 5: return accepted(2, decoders, 0, 0, 148, 5044, "");
        case 18:
        case 29: {
            const char* sfx = code == 29 ? "-X" : "";
            if (decoders == 4) return accepted(1, 4, 3, 1, 238, 5084, sfx);
            if (decoders == 8 && !consumerFamily) {
                // The one row that changes the decoder count: 8 found become 4, with the same
                // title as a real four-decoder card but with the feature flag set.
                if (modelId == 1025) return accepted(1, 4, 3, 1, 238, 5084, sfx, 0x1);
                if (modelId == 2050) return accepted(2, 8, 3, 1, 240, 5086, sfx, 0x1);
                return accepted(1, 8, 3, 1, 239, 5085, sfx, 0x1);
            }
            // Reached by eight decoders of the consumer family and by any count other than 4 or 8.
            return refused(3, 1, decoders);
        }
        case 21:
        case 28: {
            const char* sfx = code == 21 ? "-X" : "-G";
            // The variant sets the cameras per decoder, and the decoder count passes through
            // unchecked: variant 16 on 4 decoders makes 16 cameras.
            if (variant == 4) return accepted(1, decoders, 2, 1, 154, 5050, sfx);
            if (variant == 8) return accepted(2, decoders, 2, 1, 155, 5051, sfx);
            if (variant == 16) return accepted(4, decoders, 2, 1, 156, 5052, sfx);
            return refused(2, 1, decoders);
        }
        case 27: {
            // The three arrays are matched by index and must stay in step. Variant 16 takes entry
            // 214, out of sequence, so the entries cannot be computed from the variant.
            static constexpr std::array<int, 4> variants{4, 8, 12, 16};
            static constexpr std::array<int, 4> entries{216, 217, 218, 214};
            static constexpr std::array<int, 4> resources{5057, 5058, 5059, 5055};
            for (size_t i = 0; i < variants.size(); ++i)
                if (variant == variants[i])
                    return accepted(variants[i], decoders, 0, 2, entries[i], resources[i], "-G");
            return refused(0, 2, decoders);
        }
        case 30:
            if (decoders == 4 || decoders == 8 || decoders == 12 || decoders == 16) {
                // 12 decoders give index 2, hence entry 243 and resource 5089.
                int i = decoders / 4 - 1;
                return accepted(4, decoders, 1, 0, 241 + i, 5087 + i, "-X", 0x11111);
            }
            return refused(1, 0, decoders);
        default: return refused(2, 1, decoders);
    }
}

int CaptureModeForModelId(int modelId) {
    switch (modelId) {
        case 1025:
        case 2049: return 0;
        case 1026:
        case 2050: return 1;
        case 1027: return 3;
        // Any unlisted id gets 255, so callers must expect a value outside the listed modes.
        default: return 255;
    }
}

const char* LayoutFileNameFor(int decoders, int perDecoder) {
    // Only the product counts: 4 x 4 and 8 x 2 choose the same file.
    switch (decoders * perDecoder) {
        case 4: return "xvslay4.bin";
        case 8: return "xvslay8.bin";
        case 12: return "xvslay12.bin";
        // This name breaks the numbered pattern, so names cannot be built from the camera count.
        case 16: return "xvslayo.bin";
        default: return "xvslay1.bin";
    }
}

bool LoginRequiredAtStart(int askLoginPwd, int lastLogout) {
    // Both conditions must hold: a stored logout of 0 skips the log-in whatever the first setting
    // says, and 3000 skips it whatever the logout says.
    return askLoginPwd != kLoginSwitchedOff && lastLogout != 0;
}

std::string BrandedTitle(const std::string& brandingFile, int channelCount) {
    namespace ini = platform::ini;
    std::string title = ini::getString(brandingFile, "OEM", "ProductName", kDefaultBrandedTitle, 256);
    if (channelCount == 4 || channelCount == 8 || channelCount == 12 || channelCount == 16) {
        std::string key = "ProductName" + std::to_string(channelCount);
        // The general title is the fallback, so a missing numbered key changes nothing.
        title = ini::getString(brandingFile, "OEM", key, title, 256);
    }
    // The result replaces the general title: after a 16-camera call that found ProductName16, a
    // later call with 5 cameras returns that same title. A missing ProductName is filled in too.
    ini::writeString(brandingFile, "OEM", "ProductName", title);
    return title;
}
