#pragma once
// The two folder pickers the programs share. CFolderDialog shows the
// folders under a path field with completion and an OK button that checks
// the typed folder and offers to create a missing one; CPathBrowseDlg shows
// the folder tree and the drive (mount) list and returns the folder shown
// when OK is pressed. The texts of the buttons, captions and message boxes
// come from the caller, so each program gives its own language.
//
// A "drive" is a mounted file system: its kind (removable, network, CD-ROM,
// fixed) comes from /proc/mounts and /sys.

#include <QDialog>

#include <functional>
#include <string>

class QComboBox;
class QCompleter;
class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace folderpick {

enum class DriveKind { Fixed, Removable, Network, CdRom };

// The kind of the file system holding `path` (its nearest existing
// ancestor): network file systems, iso9660 and udf as CD-ROM, a block device
// whose /sys entry says removable.
DriveKind DriveKindOf(const std::string& path);
// A mount table line's type alone (tests): "nfs4" -> Network.
DriveKind KindOfFsType(const std::string& fsType, bool removableDevice);

// The message texts (each shown after the typed path where it says so).
struct Texts {
    std::string okCaption = "OK";
    std::string cancelCaption = "Cancel";
    std::string title = "Select Folder";
    std::string folderLabel = "Folder:";
    std::string driveLabel = "Drive";
    std::string boxCaption;  // the message boxes' caption (the program's name)
    std::string invalidFolder = "\nThis is not a valid folder.";
    std::string isFile = "\nThis is a file not a directory.";
    std::string createQuestion = "\nThis folder does not exist.\n\nDo you want to create it?";
    std::string removable = "You cannot create this folder.\nThe medium may be write-protected.";
    std::string network = "You do not have permission to create\nthis folder on the network.";
    std::string cdRom = "You cannot create this folder\nas the CD ROM medium is read-only.";
    std::string otherOk = "You do not have permission\nto create this folder.";
    std::string otherEnter = "You do not have permission or\notherwise cannot create this folder.";
};

// What the OK button's check decided.
enum class Check { Accepted, InvalidFolder, IsFile, Declined, CreateFailed };

// The check of a typed path: `ask` answers the create question (true for
// Yes). On acceptance `*folder` is the folder (absolute, no trailing
// separator except the root); `base` resolves relative paths. On a failed
// creation `*message` holds the drive kind's text.
Check CheckTypedFolder(const std::string& typed, const std::string& base, const Texts& texts,
                       const std::function<bool(const std::string& question)>& ask, std::string* folder,
                       std::string* message, bool fromEnter = false);

class CFolderDialog : public QDialog {
public:
    CFolderDialog(const std::string& initial, Texts texts, QWidget* parent = nullptr);
    // The chosen folder, always with a trailing separator.
    std::string Folder() const { return folder_; }
    QLineEdit* PathEdit() const { return edit_; }
    QPushButton* OkButton() const { return ok_; }
    QTreeView* View() const { return view_; }
    // Makes the dialog show a folder.
    void Navigate(const std::string& folder);
    // The OK button (182): checks the typed path.
    void OnOk();
    // Enter in the path edit: navigate, or create after asking.
    void OnEnter();

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    Texts texts_;
    std::string folder_;
    QFileSystemModel* model_;
    QTreeView* view_;
    QLineEdit* edit_;
    QPushButton* ok_;
    QCompleter* completer_;
};

class CPathBrowseDlg : public QDialog {
public:
    CPathBrowseDlg(const std::string& initial, Texts texts, QWidget* parent = nullptr);
    // The folder shown when OK was pressed, without a trailing separator.
    std::string Folder() const;
    QTreeView* View() const { return view_; }
    QComboBox* Drives() const { return drives_; }
    void Navigate(const std::string& folder);

private:
    std::string current_;
    QFileSystemModel* model_;
    QTreeView* view_;
    QComboBox* drives_;
};

}  // namespace folderpick
