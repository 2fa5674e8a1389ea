#pragma once
// The recorder's use of the shared folder pickers: texts from the language
// file, the product's caption on the message boxes. Tests install a
// handler that answers instead of a modal dialog.

#include <functional>
#include <string>

class QWidget;

enum class PickerKind { Folder, PathBrowse };

// CFolderDialog: true with the folder (trailing separator) after OK.
bool RunFolderDialog(QWidget* parent, const std::string& initial, std::string* chosen);
// CPathBrowseDlg: true with the folder (no trailing separator) after OK.
bool RunPathBrowse(QWidget* parent, const std::string& initial, std::string* chosen);

using FolderPickerHandler = std::function<bool(PickerKind, const std::string& initial, std::string* chosen)>;
void SetFolderPickerForTesting(FolderPickerHandler handler);
