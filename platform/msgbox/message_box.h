#pragma once
// Message boxes of every program and library: the code below the windows
// only routes them; the program installs the presenter that shows them on
// the GUI thread (shared/msgbox/qt_message_boxes.h), tests a handler that
// answers. One routing per process (a shared object), so libraries reach the
// program's presenter. A box that cannot be shown goes to stderr.

#include <functional>
#include <string>

class QWidget;

// Type flags (buttons, icon, default button) with their classic values.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_TYPEMASK = 0xF;
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_ICONERROR = MB_ICONHAND;
inline constexpr unsigned MB_ICONSTOP = MB_ICONHAND;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr unsigned MB_ICONASTERISK = 0x40;
inline constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr unsigned MB_ICONMASK = 0xF0;
inline constexpr unsigned MB_DEFBUTTON1 = 0x0;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_DEFMASK = 0xF00;
inline constexpr unsigned MB_APPLMODAL = 0x0;
inline constexpr unsigned MB_SYSTEMMODAL = 0x1000;
inline constexpr unsigned MB_TASKMODAL = 0x2000;
inline constexpr unsigned MB_SETFOREGROUND = 0x10000;
inline constexpr unsigned MB_TOPMOST = 0x40000;

// Results: the button pressed (0 when no box could be shown).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Any caption, text and flags; what the helpers above end in.
int ShowMessageBox(const std::string& caption, const std::string& text, QWidget* owner, unsigned flags);

// Shows a box and returns the button pressed; owner may be null.
using MessageBoxPresenter =
    std::function<int(const std::string& caption, const std::string& text, QWidget* owner, unsigned flags)>;
// Without a presenter (no GUI), boxes are written to stderr and give 0.
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Tests: boxes go to this handler instead of the screen (empty: the screen).
using MessageBoxHandler =
    std::function<int(const std::string& caption, const std::string& text, unsigned flags)>;
void setMessageBoxHandlerForTesting(MessageBoxHandler handler);
