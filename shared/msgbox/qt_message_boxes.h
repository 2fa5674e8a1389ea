#pragma once
// The program's main window and the Qt presentation of message boxes.

class QWidget;

// The program's main window, owner of message boxes given no owner; null
// until the main window exists.
QWidget* AppMainWindow();
void SetAppMainWindow(QWidget* w);

// The owner a box gets for the given owner argument.
QWidget* MessageBoxOwner(QWidget* owner);

// Routes the message boxes of shared/msgbox to Qt dialogs shown on the GUI thread;
// workers wait for the answer.
void InstallMessageBoxes();
