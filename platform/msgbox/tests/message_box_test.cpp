// Routing of message boxes: handler first, then the presenter; a box no one
// could show is written to stderr so its text is not lost.

#include "platform/msgbox/message_box.h"

#include <gtest/gtest.h>

namespace {

// Both functions are process-wide and the tests install lambdas that refer to their own locals, so
// they are cleared on every way out of a test, including a failed assertion.
struct Reset {
    ~Reset() {
        setMessageBoxHandlerForTesting(nullptr);
        SetMessageBoxPresenter(nullptr);
    }
};

}  // namespace

TEST(MessageBoxRouting, UnshownBoxGoesToStderrAndGivesZero) {
    Reset reset;
    struct Case {
        const char* what;
        bool presenter;
        int presenterAnswer;
        int expected;
        bool onStderr;
    } cases[] = {
        {"no presenter (no GUI)", false, 0, 0, true},
        {"presenter without a GUI to show on", true, 0, 0, true},
        {"presenter shows the box", true, IDOK, IDOK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int presented = 0;
        // The lambda refers to this round's presented and c; the next round replaces it before
        // showing a box, so it is not called after they are gone.
        if (c.presenter)
            SetMessageBoxPresenter([&](const std::string& cap, const std::string& text, QWidget*, unsigned) {
                ++presented;
                EXPECT_EQ(cap, "Sentrel Error");
                EXPECT_EQ(text, "Can not find sentrel card !!");
                return c.presenterAnswer;
            });
        else
            SetMessageBoxPresenter(nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ShowMessageBox("Sentrel Error", "Can not find sentrel card !!", nullptr, MB_OK), c.expected);
        const std::string err = testing::internal::GetCapturedStderr();
        // A presenter that answers 0 has still been called once; only its answer sends the text to
        // stderr.
        EXPECT_EQ(presented, c.presenter ? 1 : 0);
        EXPECT_EQ(err, c.onStderr ? "Sentrel Error: Can not find sentrel card !!\n" : "");
    }
}

TEST(MessageBoxRouting, TestHandlerTakesPrecedence) {
    Reset reset;
    int presented = 0;
    // Would answer 1 (IDOK), so a presenter called by mistake shows in the result as well as in
    // the count.
    SetMessageBoxPresenter([&](const std::string&, const std::string&, QWidget*, unsigned) { return ++presented; });
    std::string seen;
    setMessageBoxHandlerForTesting([&](const std::string& cap, const std::string& text, unsigned flags) {
        seen = cap + "|" + text + "|" + std::to_string(flags);
        return IDNO;
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox("C", "T", nullptr, MB_YESNO), IDNO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // MB_YESNO is 0x4, so the flags arrive unchanged as 4.
    EXPECT_EQ(seen, "C|T|4");
    EXPECT_EQ(presented, 0);
}
