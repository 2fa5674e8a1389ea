#pragma once
// The document shell of Ctrl+N and Ctrl+O: an empty window with a toolbar
// and a status bar beside the main frame. The program opens no document of
// its own; the shell carries no behaviour.

#include <QWidget>

#include <memory>
#include <string>

namespace fl {

// The shell's window, shown; `file` names the opened file ("" for new).
std::unique_ptr<QWidget> OpenDocumentShell(const std::string& file);

}  // namespace fl
