/*
 * Pins the rules the start-up takes its decisions from: which models are accepted and with what
 * settings, which capture mode and layout file follow, when a login is asked for and which branded
 * title is shown. The model and login tests walk through rows of inputs and expected results; the
 * others call the functions directly. Only the branding test works on files, in its fixture's
 * folder.
 */
#include "recorder/app/startup_rules.h"

#include "recorder/views/tests/app_test_env.h"
#include "platform/ini/ini.h"

#include <string>

namespace {

// The first four numbers and consumer go into ApplyModelTable; the rest is what must come out.
// Refused rows carry fillers, such as entry -1, in columns that are not compared.
struct ModelCase {
    int code, variant, decoders, modelId;
    bool consumer;
    bool accepted;
    int perDecoder, decodersAfter, productLine, skinLine, entry, resource;
    std::string suffix;
    int flags;
};

TEST(ModelTable, EveryRowDecidesAsTheTableSays) {
    // Near-identical rows isolate one input: code 18 with eight decoders and id 1025 is accepted
    // and comes back with four, but with consumer set it is refused and keeps its eight.
    const ModelCase cases[] = {
        {3, 0, 1, 1028, false, true, 4, 1, 0, 0, 149, 5045, "", 0},
        {3, 0, 4, 1028, false, true, 4, 4, 0, 0, 152, 5048, "", 0},
        {26, 0, 2, 1028, false, true, 4, 2, 0, 0, 150, 5046, "-G", 0},
        {4, 0, 2, 1028, false, true, 4, 2, 0, 0, 147, 5043, "", 0},
        {5, 0, 2, 1028, false, true, 2, 2, 0, 0, 148, 5044, "", 0},
        {18, 0, 4, 1028, false, true, 1, 4, 3, 1, 238, 5084, "", 0},
        {29, 0, 4, 1028, false, true, 1, 4, 3, 1, 238, 5084, "-X", 0},
        // Eight decoders: the model id picks; 1025 runs four decoders of one camera.
        {18, 0, 8, 1025, false, true, 1, 4, 3, 1, 238, 5084, "", 0x1},
        {18, 0, 8, 2050, false, true, 2, 8, 3, 1, 240, 5086, "", 0x1},
        {29, 0, 8, 1028, false, true, 1, 8, 3, 1, 239, 5085, "-X", 0x1},
        {18, 0, 8, 1025, true, false, 0, 8, 3, 1, -1, 0, "", 0},
        {18, 0, 6, 1028, false, false, 0, 6, 3, 1, -1, 0, "", 0},
        {21, 4, 1, 1028, false, true, 1, 1, 2, 1, 154, 5050, "-X", 0},
        {28, 16, 4, 1028, false, true, 4, 4, 2, 1, 156, 5052, "-G", 0},
        {21, 5, 1, 1028, false, false, 0, 1, 2, 1, -1, 0, "", 0},
        {27, 12, 1, 1028, false, true, 12, 1, 0, 2, 218, 5059, "-G", 0},
        {27, 16, 1, 1028, false, true, 16, 1, 0, 2, 214, 5055, "-G", 0},
        {27, 2, 1, 1028, false, false, 0, 1, 0, 2, -1, 0, "", 0},
        {30, 0, 12, 1028, false, true, 4, 12, 1, 0, 243, 5089, "-X", 0x11111},
        {30, 0, 6, 1028, false, false, 0, 6, 1, 0, -1, 0, "", 0},
        {99, 0, 4, 1028, false, false, 0, 4, 2, 1, -1, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.code) + " variant " + std::to_string(c.variant) +
                     " decoders " + std::to_string(c.decoders) + " id " + std::to_string(c.modelId));
        ModelDecision d = ApplyModelTable(c.code, c.variant, c.decoders, c.modelId, c.consumer);
        EXPECT_EQ(d.accepted, c.accepted);
        EXPECT_EQ(d.productLine, c.productLine);
        EXPECT_EQ(d.skinLine, c.skinLine);
        EXPECT_EQ(d.decoders, c.decodersAfter);
        // A refused model still has its lines and decoder count checked above; the remaining
        // columns hold no expectation.
        if (!c.accepted) continue;
        EXPECT_EQ(d.perDecoder, c.perDecoder);
        EXPECT_EQ(d.titleEntry, c.entry);
        EXPECT_EQ(d.titleResource, c.resource);
        EXPECT_EQ(std::string(d.suffix), c.suffix);
        EXPECT_EQ(d.featureFlags, c.flags);
    }
}

TEST(ModelTable, CaptureModeAndLayoutFileFollowTheModel) {
    EXPECT_EQ(CaptureModeForModelId(1025), 0);
    EXPECT_EQ(CaptureModeForModelId(2049), 0);
    EXPECT_EQ(CaptureModeForModelId(1026), 1);
    EXPECT_EQ(CaptureModeForModelId(2050), 1);
    EXPECT_EQ(CaptureModeForModelId(1027), 3);
    EXPECT_EQ(CaptureModeForModelId(1028), 255);

    // For 4, 8 and 12 the number in the name is the product of both arguments, as 3 times 4 gives
    // 12. A product of 16 takes the letter o, while 2 and 0 land on the 1 file.
    EXPECT_STREQ(LayoutFileNameFor(1, 4), "xvslay4.bin");
    EXPECT_STREQ(LayoutFileNameFor(4, 2), "xvslay8.bin");
    EXPECT_STREQ(LayoutFileNameFor(3, 4), "xvslay12.bin");
    EXPECT_STREQ(LayoutFileNameFor(1, 16), "xvslayo.bin");
    EXPECT_STREQ(LayoutFileNameFor(2, 1), "xvslay1.bin");
    EXPECT_STREQ(LayoutFileNameFor(0, 16), "xvslay1.bin");
}

TEST(LoginDecision, AskedUnlessSwitchedOffOrLastRunEndedWithoutLogOut) {
    // The edge lies at ask 3000: 2999 still asks, 3000 does not. A logout of 0 skips the login
    // even when ask is 0, and 5 counts like 1.
    struct Case {
        int ask, logout;
        bool login;
    } cases[] = {
        {0, 1, true}, {0, 0, false}, {3000, 1, false}, {3000, 0, false}, {2999, 1, true}, {1, 5, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginRequiredAtStart(c.ask, c.logout), c.login) << c.ask << " " << c.logout;
}

class Branding : public AppDirTest {};

TEST_F(Branding, CameraCountKeyOverridesAndIsWrittenBack) {
    const std::string file = (dir_ / "kxm.ini").string();
    platform::ini::writeString(file, "OEM", "ProductName", "Acme NVR");
    platform::ini::writeString(file, "OEM", "ProductName16", "Acme NVR 16");
    // There is no ProductName8, so the plain key answers. This must run before the query for 16,
    // which overwrites that key.
    EXPECT_EQ(BrandedTitle(file, 8), "Acme NVR");
    EXPECT_EQ(BrandedTitle(file, 16), "Acme NVR 16");
    EXPECT_EQ(platform::ini::getString(file, "OEM", "ProductName", ""), "Acme NVR 16");
    // Nothing creates this file, so the title falls back to the default.
    const std::string empty = (dir_ / "empty.ini").string();
    EXPECT_EQ(BrandedTitle(empty, 4), kDefaultBrandedTitle);
}

}  // namespace
