/*
 * Lets the user choose a folder through one of two modal dialogs and hands the path back through a
 * pointer. An installed handler is asked first and its answer returned as it is, so no dialog is
 * built then. Both dialogs get their texts from one helper that reads the language table.
 */
#include "recorder/setup/folder_pick.h"

#include "recorder/core/app_globals.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "shared/folderpick/folder_dialog.h"

namespace {
FolderPickerHandler& Handler() {
    static FolderPickerHandler h;
    return h;
}

// The last argument of each lookup is the English text; the caption of the message boxes comes
// from AppTitle() instead.
folderpick::Texts RecorderTexts() {
    folderpick::Texts t;
    const char* s = "FILEOPENORD";
    t.title = GetLangText(s, s, "Select Folder");
    t.okCaption = GetLangText(s, "IDOK", "OK");
    t.cancelCaption = GetLangText(s, "IDCANCEL", "Cancel");
    t.folderLabel = GetLangText(s, "65535", "Folder:");
    t.driveLabel = GetLangText(s, "stc4", "Drive");
    t.boxCaption = AppTitle();
    return t;
}
}  // namespace

void SetFolderPickerForTesting(FolderPickerHandler handler) { Handler() = std::move(handler); }

bool RunFolderDialog(QWidget* parent, const std::string& initial, std::string* chosen) {
    if (Handler()) return Handler()(PickerKind::Folder, initial, chosen);
    folderpick::Texts t = RecorderTexts();
    // Replaces the looked-up title, so the language table's title shows on the path browser alone.
    t.title = "Select Folder";
    folderpick::CFolderDialog dlg(initial, t, parent);
    // On cancel the caller's string is left as it was.
    if (dlg.exec() != QDialog::Accepted) return false;
    *chosen = dlg.Folder();
    return true;
}

bool RunPathBrowse(QWidget* parent, const std::string& initial, std::string* chosen) {
    if (Handler()) return Handler()(PickerKind::PathBrowse, initial, chosen);
    folderpick::CPathBrowseDlg dlg(initial, RecorderTexts(), parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    *chosen = dlg.Folder();
    return true;
}
