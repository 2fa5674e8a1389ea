/*
 * Tests message boxes without showing any, and the callback window that passes messages to an
 * owner object. A handler installed by the fixture records each box and answers for the user. The
 * callback window test sends, posts and sends from a second thread, and checks that the owner is
 * called on the window's own thread.
 */
#include "recorder/core/message_box.h"

#include "recorder/core/app_globals.h"
#include "recorder/core/callback_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>
#include <vector>

namespace {

// Qt keeps references to argc and argv for the life of the application object, so they are static
// like it. The first call creates the object, and later calls return the same one.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "kx_core_helpers_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

struct Shown {
    std::string caption, text;
    unsigned flags;
};

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        // Answers IDYES, which lets a test see that the handler's result travels back to the
        // caller.
        setMessageBoxHandlerForTesting([this](const std::string& c, const std::string& t, unsigned f) {
            shown_.push_back({c, t, f});
            return IDYES;
        });
    }
    void TearDown() override {
        // The handler captures this fixture, so it must be removed before the fixture is
        // destroyed.
        setMessageBoxHandlerForTesting(nullptr);
        SetAppTitle("Kestra");
    }
    std::vector<Shown> shown_;
};

TEST_F(MessageBoxTest, CaptionsAndTexts) {
    SetAppTitle("Demo-QMR");
    EXPECT_EQ(AppMessageBox("Unable to create Supervisor frame!", nullptr, MB_ICONWARNING), IDYES);
    AppMessageBoxId(5003, nullptr, MB_OK);
    // Hint texts are cut at 255 characters, which the 400 given here exceed.
    ShowHintBox("%s", std::string(400, 'h').c_str());
    ShowHintBox("PIQ_CodecInit() failed");
    ASSERT_EQ(shown_.size(), 4u);
    EXPECT_EQ(shown_[0].caption, "Demo-QMR");
    EXPECT_EQ(shown_[0].flags, MB_ICONWARNING);
    EXPECT_EQ(shown_[1].text, "No Quillon Sentrel card detected!");
    EXPECT_EQ(shown_[2].caption, "Hint from KX");
    EXPECT_EQ(shown_[2].text, std::string(255, 'h'));
    EXPECT_EQ(shown_[3].text, "PIQ_CodecInit() failed");
    EXPECT_EQ(shown_[3].flags, MB_OK);
}

class Recorder : public CCallbackOwner {
public:
    intptr_t OnCallbackMessage(CCallbackWindow*, unsigned message, uintptr_t w, intptr_t l) override {
        calls.push_back({message, w, l});
        threads.push_back(std::this_thread::get_id());
        // Mixing the message number into the result ties a reply to its call: 5152 with l = 2
        // returns 5154.
        return static_cast<intptr_t>(message) + l;
    }
    struct Call {
        unsigned m;
        uintptr_t w;
        intptr_t l;
    };
    std::vector<Call> calls;
    std::vector<std::thread::id> threads;
};

TEST(CallbackWindow, ForwardsToOwnerOnItsThread) {
    app();
    Recorder owner;
    CCallbackWindow win;
    EXPECT_EQ(win.objectName(), "InvisibleWindowClass");
    EXPECT_EQ(win.send(5152, 0, 0), 0);  // nothing bound yet
    ASSERT_TRUE(win.Create(&owner));
    Recorder other;
    EXPECT_TRUE(win.Create(&other));  // already created: owner kept
    EXPECT_EQ(win.send(5152, 1, 2), 5154);
    win.post(5154, 3, 4);
    EXPECT_EQ(owner.calls.size(), 1u);  // posted: not yet
    long fromWorker = 0;
    // send from another thread waits until this thread handles events. The loop below must
    // therefore run before the join, or both threads would wait for each other.
    std::thread worker([&] { fromWorker = win.send(5153, 5, 6); });
    while (owner.calls.size() < 3) QCoreApplication::processEvents();
    worker.join();
    EXPECT_EQ(fromWorker, 5159);
    // The direct send, the posted message and the worker's send; the calls outside the bound
    // period reached no owner.
    ASSERT_EQ(owner.calls.size(), 3u);
    EXPECT_TRUE(other.calls.empty());
    for (auto id : owner.threads) EXPECT_EQ(id, std::this_thread::get_id());
    win.Destroy();
    EXPECT_FALSE(win.IsCreated());
    EXPECT_EQ(win.send(5152, 0, 0), 0);
}

}  // namespace
