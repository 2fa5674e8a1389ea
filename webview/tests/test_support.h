#pragma once
// Shared pieces of the control's tests: the application, a private
// settings store, waiting for a condition while events run, and screens.

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <functional>
#include <string>

namespace linkview::test {

QApplication& App();
// Runs events until cond holds or the bound passes (generous: CI may be slow).
bool WaitFor(const std::function<bool()>& cond, int boundMs = 30000);
// Runs events for a while.
void Spin(int ms);
void SaveScreen(QWidget* w, const std::string& name);
void SaveImage(const QImage& img, const std::string& name);

}  // namespace linkview::test
