/*
 * Checks which widget becomes a message box's owner and how AppMessageBox passes its answer back
 * from an installed presenter. Main window and presenter are global state, so each test resets
 * them to null.
 */
#include "recorder/app/message_boxes.h"

#include "recorder/views/tests/app_test_env.h"
#include "recorder/core/message_box.h"

#include <QApplication>
#include <QWidget>

namespace {

TEST(MessageBoxes, OwnerIsMainWindowOnceItExists) {
    TestApplication<QApplication>();
    EXPECT_EQ(MessageBoxOwner(nullptr), nullptr);
    QWidget main, dialog;
    SetAppMainWindow(&main);
    EXPECT_EQ(MessageBoxOwner(nullptr), &main);
    EXPECT_EQ(MessageBoxOwner(&dialog), &dialog);
    // main lives on this stack frame, so the global pointer must be cleared before it goes.
    SetAppMainWindow(nullptr);
}

TEST(MessageBoxes, WithoutPresenterNothingIsShown) {
    SetMessageBoxPresenter(nullptr);
    EXPECT_EQ(AppMessageBox("no GUI", nullptr, MB_YESNO), 0);
    int shown = 0;
    SetMessageBoxPresenter([&](const std::string&, const std::string& text, QWidget*, unsigned) {
        ++shown;
        // IDNO comes back only if the text arrived intact.
        return text == "asked" ? IDNO : IDOK;
    });
    EXPECT_EQ(AppMessageBox("asked", nullptr, MB_YESNO), IDNO);
    EXPECT_EQ(shown, 1);
    SetMessageBoxPresenter(nullptr);
}

}  // namespace
