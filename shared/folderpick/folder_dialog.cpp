/*
 * Two folder choosers built on a file system tree, and the path checks behind the first. In
 * CFolderDialog a click or an accepted path goes through Navigate, which sets folder_ and the edit
 * text; OK and Enter both send that text to CheckTypedFolder, which may ask and then create one
 * folder. If creation fails, DriveKindOf finds the mount that would hold the path, and its kind
 * selects the message. CPathBrowseDlg has no typed input: clicks and the mount list set current_,
 * which Folder returns.
 */
#include "shared/folderpick/folder_dialog.h"

#include "platform/msgbox/message_box.h"

#include <QComboBox>
#include <QCompleter>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace folderpick {
namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Climbs until something exists: "/media/usb/new/x" ends at "/media/usb" if only that is there.
// The root is its own parent, so the break is what ends the loop there; a relative path that runs
// out of parents becomes "/".
fs::path NearestExisting(fs::path p) {
    std::error_code ec;
    while (!p.empty() && !fs::exists(p, ec)) {
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return p.empty() ? fs::path("/") : p;
}

// "\040" and the like in /proc/mounts fields.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash counts as an escape only with three characters after it, the first a digit;
        // they are read as octal, so "/mnt/my\040disk" becomes "/mnt/my disk". Other backslashes
        // are copied as they are.
        if (s[i] == '\\' && i + 3 < s.size() + 0 && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += char(std::stoi(s.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool RemovableDevice(const std::string& device) {
    if (device.rfind("/dev/", 0) != 0) return false;
    const std::string name = fs::path(device).filename().string();
    std::error_code ec;
    fs::path sys = fs::canonical(fs::path("/sys/class/block") / name, ec);
    // A partition's sysfs directory has no `removable` file, but the disk directory above it does.
    // For sda1 the first try fails to read and the second finds the flag in sda. Devices without
    // the flag in either place count as not removable.
    for (int i = 0; i < 2 && !ec && !sys.empty(); ++i, sys = sys.parent_path()) {
        std::ifstream f(sys / "removable");
        int v = 0;
        if (f >> v) return v == 1;
    }
    return false;
}

// Keeps the last character, so "/" stays the root while "/a//" becomes "/a".
std::string Trimmed(std::string s) {
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

bool ValidName(const std::string& s) {
    if (s.find('\0') != std::string::npos) return false;
    // The limit applies to each path component in bytes, not to the path as a whole.
    for (const auto& part : fs::path(s))
        if (part.string().size() > NAME_MAX) return false;
    // The unsigned type matters: bytes of 0x80 and up, as in UTF-8 names, would be negative in a
    // signed char and be refused as control characters.
    for (unsigned char c : s)
        if (c < 0x20) return false;
    return true;
}

}  // namespace

// The file system type is tested before the device flag, so an iso9660 image on a removable stick
// is CdRom. A type not listed, or an empty one, falls through to the flag.
DriveKind KindOfFsType(const std::string& type, bool removableDevice) {
    static const char* network[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p",
                                    "afs", "ncpfs", "davfs", "fuse.rclone", "glusterfs", "ceph"};
    for (const char* n : network)
        if (type == n) return DriveKind::Network;
    if (type == "iso9660" || type == "udf") return DriveKind::CdRom;
    return removableDevice ? DriveKind::Removable : DriveKind::Fixed;
}

DriveKind DriveKindOf(const std::string& path) {
    std::error_code ec;
    // The path may not exist yet, so its nearest existing ancestor is used, with symlinks resolved
    // to match the real mount points.
    const std::string target = fs::weakly_canonical(NearestExisting(fs::absolute(path, ec)), ec).string();
    std::ifstream mounts("/proc/mounts");
    std::string line, bestType, bestDevice;
    size_t bestLen = 0;
    while (std::getline(mounts, line)) {
        std::istringstream in(line);
        std::string device, point, type;
        if (!(in >> device >> point >> type)) continue;
        point = Unescape(point);
        // The character after the prefix must be a slash: "/media/usb2" starts with "/media/usb"
        // but is not under it. "/" is let through separately because it already ends in one.
        const bool under = target == point ||
                           (target.rfind(point, 0) == 0 && (point == "/" || target[point.size()] == '/'));
        // The longest mount point wins: for "/media/usb/new", "/media/usb" beats "/". With equal
        // lengths the later line wins, since a later mount on the same point covers the earlier
        // one.
        if (under && point.size() >= bestLen) {
            bestLen = point.size();
            bestType = type;
            bestDevice = device;
        }
    }
    return KindOfFsType(bestType, RemovableDevice(bestDevice));
}

// `folder` is written only on Accepted and `message` only on CreateFailed, so the caller words the
// other results itself. Both pointers must be valid. Empty text accepts `base` without looking at
// the disk.
Check CheckTypedFolder(const std::string& typed, const std::string& base, const Texts& texts,
                       const std::function<bool(const std::string&)>& ask, std::string* folder, std::string* message,
                       bool fromEnter) {
    std::error_code ec;
    if (typed.empty()) {
        *folder = Trimmed(base);
        return Check::Accepted;
    }
    if (!ValidName(typed)) return Check::InvalidFolder;
    fs::path p = Trimmed(typed);
    if (p.is_relative()) p = fs::path(base) / p;
    // Dots are resolved in the text alone: base "/a/b/" with "../c" gives "/a/c". The result can
    // end in a slash, as "x/." becomes "x/", hence the second trim.
    p = p.lexically_normal();
    std::string s = Trimmed(p.string());
    if (fs::is_directory(p, ec)) {
        *folder = s;
        return Check::Accepted;
    }
    // Directories have returned above, so whatever exists here is something else and cannot be
    // created as a folder.
    if (fs::exists(p, ec)) return Check::IsFile;
    if (!ask || !ask(typed + texts.createQuestion)) return Check::Declined;
    // The parent must exist: one folder is made, not a chain.
    if (fs::create_directory(p, ec) && !ec) {
        *folder = s;
        return Check::Accepted;
    }
    // The folder was not made, so DriveKindOf judges by the nearest ancestor that exists.
    // `fromEnter` changes only the general text, not the ones for special drives.
    switch (DriveKindOf(s)) {
        case DriveKind::Removable: *message = texts.removable; break;
        case DriveKind::Network: *message = texts.network; break;
        case DriveKind::CdRom: *message = texts.cdRom; break;
        default: *message = fromEnter ? texts.otherEnter : texts.otherOk; break;
    }
    return Check::CreateFailed;
}

// ---- CFolderDialog ---------------------------------------------------------------------------

CFolderDialog::CFolderDialog(const std::string& initial, Texts texts, QWidget* parent)
    : QDialog(parent), texts_(std::move(texts)), model_(new QFileSystemModel(this)) {
    setObjectName("folderDialog");
    setWindowTitle(Q(texts_.title));
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath("/");
    auto* col = new QVBoxLayout(this);
    view_ = new QTreeView(this);
    view_->setModel(model_);
    // Hides all columns but the first, leaving just the names.
    for (int c = 1; c < model_->columnCount(); ++c) view_->hideColumn(c);
    view_->header()->hide();
    col->addWidget(view_);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(Q(texts_.folderLabel), this);
    label->setObjectName("1090");
    edit_ = new QLineEdit(this);
    edit_->setObjectName("181");
    completer_ = new QCompleter(this);
    // The completer gets a model of its own, owned by it, so completion does not depend on the
    // tree's model or its drive filter.
    auto* completion = new QFileSystemModel(completer_);
    completion->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    completion->setRootPath("/");
    completer_->setModel(completion);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    edit_->setCompleter(completer_);
    // Lets eventFilter see Enter and Tab before the edit field and the dialog's default button do.
    edit_->installEventFilter(this);
    ok_ = new QPushButton(Q(texts_.okCaption), this);
    ok_->setObjectName("182");
    ok_->setDefault(true);
    auto* cancel = new QPushButton(Q(texts_.cancelCaption), this);
    cancel->setObjectName("2");
    row->addWidget(label);
    row->addWidget(edit_, 1);
    row->addWidget(ok_);
    row->addWidget(cancel);
    col->addLayout(row);
    resize(520, 380);
    connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(view_, &QTreeView::clicked, this,
            [this](const QModelIndex& i) { Navigate(model_->filePath(i).toStdString()); });
    std::error_code ec;
    // An initial path that is empty or not a directory falls back to the working directory.
    const std::string start = initial.empty() ? fs::current_path(ec).string() : initial;
    Navigate(fs::is_directory(start, ec) ? start : fs::current_path(ec).string());
}

// folder_ is kept with a trailing slash, "/home" becoming "/home/", and root stays "/". The edit
// field shows the same text with the cursor at its end, so a name can be typed straight on. Both
// change even if the model has no index for the folder; only the tree selection is skipped.
void CFolderDialog::Navigate(const std::string& folder) {
    const std::string f = Trimmed(folder);
    folder_ = f == "/" ? f : f + "/";
    const QModelIndex i = model_->index(Q(f));
    if (i.isValid()) {
        view_->setCurrentIndex(i);
        view_->scrollTo(i);
        view_->expand(i);
    }
    edit_->setText(Q(folder_));
    edit_->setCursorPosition(int(edit_->text().size()));
    edit_->setFocus();
}

void CFolderDialog::OnOk() {
    std::string folder, message;
    auto ask = [this](const std::string& q) { return ShowMessageBox(texts_.boxCaption, q, this, MB_YESNO) == IDYES; };
    const std::string typed = edit_->text().toStdString();
    const Check c = CheckTypedFolder(typed, folder_, texts_, ask, &folder, &message);
    switch (c) {
        case Check::Accepted:
            // Navigate runs before accept() so that folder_ already holds the accepted path when
            // the dialog closes.
            Navigate(folder);
            accept();
            return;
        case Check::InvalidFolder: ShowMessageBox(texts_.boxCaption, typed + texts_.invalidFolder, this, MB_OK); break;
        case Check::IsFile: ShowMessageBox(texts_.boxCaption, typed + texts_.isFile, this, MB_OK); break;
        case Check::CreateFailed: ShowMessageBox(texts_.boxCaption, message, this, MB_OK); break;
        // The user has just answered No to the question, so no second box follows; the dialog
        // stays open for another try.
        case Check::Declined: break;
    }
    edit_->setFocus();
}

// Enter checks and may create the folder as OnOk does, but on success it only moves the tree there
// and leaves the dialog open. Empty text does nothing here, whereas OK accepts folder_ for it.
void CFolderDialog::OnEnter() {
    const std::string typed = edit_->text().toStdString();
    if (typed.empty()) return;
    std::string folder, message;
    auto ask = [this](const std::string& q) { return ShowMessageBox(texts_.boxCaption, q, this, MB_YESNO) == IDYES; };
    const Check c = CheckTypedFolder(typed, folder_, texts_, ask, &folder, &message, true);
    if (c == Check::Accepted) Navigate(folder);
    else if (c == Check::IsFile) ShowMessageBox(texts_.boxCaption, typed + texts_.isFile, this, MB_OK);
    else if (c == Check::InvalidFolder) ShowMessageBox(texts_.boxCaption, typed + texts_.invalidFolder, this, MB_OK);
    else if (c == Check::CreateFailed) ShowMessageBox(texts_.boxCaption, message, this, MB_OK);
}

bool CFolderDialog::eventFilter(QObject* o, QEvent* e) {
    if (o == edit_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            OnEnter();
            return true;  // the dialog stays open
        }
        // Returning true replaces the normal tab order with a jump to OK. Shift+Tab arrives as
        // Key_Backtab and keeps its usual path.
        if (k->key() == Qt::Key_Tab) {
            ok_->setFocus();
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

// ---- CPathBrowseDlg --------------------------------------------------------------------------

CPathBrowseDlg::CPathBrowseDlg(const std::string& initial, Texts texts, QWidget* parent)
    : QDialog(parent), model_(new QFileSystemModel(this)) {
    setObjectName("pathBrowseDlg");
    setWindowTitle(Q(texts.title));
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    model_->setRootPath("/");
    auto* col = new QVBoxLayout(this);
    auto* current = new QLabel(this);
    // Navigate looks this label up by its name, so the two strings must match.
    current->setObjectName("1088");
    col->addWidget(current);
    view_ = new QTreeView(this);
    view_->setObjectName("1121");
    view_->setModel(model_);
    for (int c = 1; c < model_->columnCount(); ++c) view_->hideColumn(c);
    view_->header()->hide();
    col->addWidget(view_, 1);
    auto* row = new QHBoxLayout;
    auto* driveLabel = new QLabel(Q(texts.driveLabel), this);
    driveLabel->setObjectName("1091");
    drives_ = new QComboBox(this);
    drives_->setObjectName("1137");
    std::ifstream mounts("/proc/mounts");
    std::string line;
    QStringList points;
    while (std::getline(mounts, line)) {
        std::istringstream in(line);
        std::string device, point;
        // Only mounts backed by a /dev/ path are listed, which leaves out entries such as proc and
        // tmpfs.
        if (in >> device >> point && device.rfind("/dev/", 0) == 0) points << Q(Unescape(point));
    }
    // Root is offered even if its device is not a /dev/ path.
    if (!points.contains("/")) points.prepend("/");
    points.removeDuplicates();
    drives_->addItems(points);
    auto* ok = new QPushButton(Q(texts.okCaption), this);
    ok->setObjectName("1");
    auto* cancel = new QPushButton(Q(texts.cancelCaption), this);
    cancel->setObjectName("2");
    row->addWidget(driveLabel);
    row->addWidget(drives_, 1);
    row->addWidget(ok);
    row->addWidget(cancel);
    col->addLayout(row);
    resize(420, 380);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A click sets current_ and the label directly; the row is already in view, so Navigate's
    // scrolling and expanding are not needed.
    connect(view_, &QTreeView::clicked, this, [this, current](const QModelIndex& i) {
        current_ = model_->filePath(i).toStdString();
        current->setText(Q(current_));
    });
    // textActivated fires only on a user's choice, so filling the list does not move the tree.
    connect(drives_, &QComboBox::textActivated, this, [this](const QString& d) { Navigate(d.toStdString()); });
    std::error_code ec;
    Navigate(!initial.empty() && fs::is_directory(initial, ec) ? initial : fs::current_path(ec).string());
    current->setText(Q(current_));
}

// Takes the folder without checking that it exists: current_ and the label change even if the tree
// has no index for it.
void CPathBrowseDlg::Navigate(const std::string& folder) {
    current_ = Trimmed(folder);
    const QModelIndex i = model_->index(Q(current_));
    if (i.isValid()) {
        view_->setCurrentIndex(i);
        view_->scrollTo(i);
        view_->expand(i);
    }
    if (auto* l = findChild<QLabel*>("1088")) l->setText(Q(current_));
}

// Gives the last folder clicked or navigated to. Cancel does not reset it, so the dialog's result
// tells whether it was chosen.
std::string CPathBrowseDlg::Folder() const { return current_; }

}  // namespace folderpick
