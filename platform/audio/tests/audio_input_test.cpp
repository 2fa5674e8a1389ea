#include "platform/audio/audio_input.h"
#include "platform/audio/wave_file.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "audio_input_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return a ? *a : *QCoreApplication::instance();
}

// Runs the event loop until `done` or a generous bound.
template <typename F>
bool pumpUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

struct Received {
    std::vector<int> indexes;
    std::vector<std::vector<uint8_t>> buffers;
    std::thread::id thread;
};

}  // namespace

// Which back end each setting gives, and "none" has no device.
TEST(AudioInput, ChosenBySetting) {
    unsetenv("KX_AUDIO_SOURCE");
    struct Case {
        const char* setting;
        const char* name;
    } cases[] = {{"none", "none"}, {"silence", "fixture"}, {"tone", "fixture"}, {"tone:30", "fixture"},
                 {"file:/no/such.wav", "fixture"}};
    for (const Case& c : cases) EXPECT_STREQ(platform::makeAudioInput(c.setting)->name(), c.name) << c.setting;
    setenv("KX_AUDIO_SOURCE", "none", 1);
    EXPECT_STREQ(platform::makeAudioInput("tone")->name(), "none");  // the variable wins
    unsetenv("KX_AUDIO_SOURCE");

    auto none = platform::makeAudioInput("none");
    QObject ctx;
    std::string why;
    EXPECT_FALSE(none->formatSupported());
    EXPECT_FALSE(none->open(&ctx, [](int, const std::vector<uint8_t>&) {}, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(none->start());
}

// The fixture fills only the buffers it was given, 1100 bytes each, and
// hands them back on the receiver's thread; a reset drops what is on its way.
TEST(AudioInput, FixtureFillsGivenBuffersOnTheReceiversThread) {
    app();
    unsetenv("KX_AUDIO_SOURCE");
    auto in = platform::makeAudioInput("tone:40");
    QObject ctx;
    Received got;
    ASSERT_TRUE(in->open(&ctx, [&](int index, const std::vector<uint8_t>& data) {
        got.indexes.push_back(index);
        got.buffers.push_back(data);
        got.thread = std::this_thread::get_id();
    }));
    EXPECT_TRUE(in->addBuffer(0));
    EXPECT_TRUE(in->addBuffer(1));
    ASSERT_TRUE(in->start());
    ASSERT_TRUE(pumpUntil([&] { return got.indexes.size() >= 2; }));
    EXPECT_EQ(got.indexes, (std::vector<int>{0, 1}));
    EXPECT_EQ(got.thread, std::this_thread::get_id());
    for (const auto& b : got.buffers) {
        ASSERT_EQ(b.size(), platform::kInputBufferBytes);
        long sum = 0;
        for (uint8_t v : b) sum += std::abs(int(v) - 128);
        EXPECT_EQ(sum / long(b.size()), 40);
    }
    // Nothing more until a buffer is given back.
    QCoreApplication::processEvents();
    EXPECT_EQ(got.indexes.size(), 2u);
    in->addBuffer(1);
    ASSERT_TRUE(pumpUntil([&] { return got.indexes.size() >= 3; }));
    EXPECT_EQ(got.indexes.back(), 1);
    in->close();
    EXPECT_FALSE(in->isOpen());
    EXPECT_FALSE(in->addBuffer(0));
}

// A WAVE file plays converted to 8 kHz 8-bit mono; 16-bit stereo at 16 kHz
// keeps the first channel's every other sample.
TEST(AudioInput, WaveConversion) {
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 16; ++i) {
        const int16_t left = int16_t(i * 1000), right = -1;
        for (int16_t s : {left, right}) {
            pcm.push_back(uint8_t(s & 0xFF));
            pcm.push_back(uint8_t((s >> 8) & 0xFF));
        }
    }
    const auto image = platform::makeWave({2, 16000, 16}, pcm.data(), pcm.size());
    const auto out = platform::waveTo8kMono(image.data(), image.size());
    ASSERT_EQ(out.size(), 8u);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], uint8_t((int16_t(i * 2 * 1000) >> 8) + 128)) << i;
    std::string why;
    const uint8_t junk[20] = {};
    EXPECT_TRUE(platform::waveTo8kMono(junk, sizeof junk, &why).empty());
    EXPECT_FALSE(why.empty());
}
