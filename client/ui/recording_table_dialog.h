#pragma once
// The two modeless file dialogs of local playback, one global object each,
// created once and then shown and hidden; both swallow Esc:
// - CVideoTableDlg ("Video Table"): the user's own recordings under every
//   save path and the program folder;
// - CDownloadBrowserDlg: the recordings downloaded into "QmrTmp".
// Left a tree of cameras and days (year, month, day items "%02d"), right the
// rows of the chosen day, one per ten minutes of each file; a click on a
// row plays its span.

#include "client/core/recording_table.h"
#include "client/core/users.h"

#include <QDialog>

#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace fl {

class CRecordingTableDlg : public QDialog {
public:
    // `setups`: the current user's camera setups (their names label the
    // cameras); `userName` the root of the tree and the user whose folders
    // are searched.
    CRecordingTableDlg(const std::vector<CCameraSetup>& setups, const std::string& userName, int source,
                       QWidget* parent);

    // Rebuilds the tree (its newest day selected, which fills the list),
    // fills the list again.
    void Refresh();
    void RefreshList();
    void FillList();
    void PlaySelected(int row);
    void SelectCamera(int channel);
    virtual void ResetAndHide() = 0;

    QTreeWidget* Tree() const { return tree_; }
    QTreeWidget* List() const { return list_; }
    const std::vector<RecordingRow>& Rows() const { return rows_; }
    int Camera() const { return camera_; }
    int SelectedRow() const { return selectedRow_; }
    const std::string& SelectedFile() const { return selectedFile_; }
    const std::string& SelectedDay() const { return selectedDay_; }
    const std::string& UserName() const { return userName_; }

protected:
    // The camera folders whose day folders make the tree, and the day
    // folders whose files make the list.
    virtual std::vector<std::string> CameraFolders(int camera) = 0;
    virtual void PrepareFolders() {}
    void BuildTree();
    void SelectLastLeaf();
    void keyPressEvent(QKeyEvent* e) override;
    void OnOk();

    std::vector<RecordingRow> rows_;
    QTreeWidget* tree_;
    QTreeWidget* list_;
    QPushButton* ok_;

private:
    QTreeWidgetItem* FindOrAddChild(QTreeWidgetItem* parent, const QString& text, int channel);
    void OnSelectionChanged();
    std::string CameraName(int c) const;

    const std::vector<CCameraSetup>& setups_;
    std::string userName_;
    int source_;
    int selectedRow_ = 0;
    int camera_ = 1;
    int clickedRow_ = -1;
    bool clicked_ = false;
    std::string selectedFile_;
    std::string selectedDay_;
    std::string listedDay_;
};

class CVideoTableDlg : public CRecordingTableDlg {
public:
    CVideoTableDlg(const std::vector<CCameraSetup>& setups, const std::string& userName, QWidget* parent = nullptr);
    ~CVideoTableDlg() override;
    static CVideoTableDlg* Instance();
    // Empties the list, opens (now, now) on the own recordings, hides the
    // playback panel and the dialog.
    void ResetAndHide() override;
    const RecordingFolderTable& Table() const { return table_; }

protected:
    std::vector<std::string> CameraFolders(int camera) override;
    void PrepareFolders() override;

private:
    RecordingFolderTable table_;
};

class CDownloadBrowserDlg : public CRecordingTableDlg {
public:
    CDownloadBrowserDlg(const std::vector<CCameraSetup>& setups, const std::string& userName,
                        QWidget* parent = nullptr);
    ~CDownloadBrowserDlg() override;
    static CDownloadBrowserDlg* Instance();
    // Empties the list, closes the player, hides the playback panel and the dialog.
    void ResetAndHide() override;

protected:
    std::vector<std::string> CameraFolders(int camera) override;
};

}  // namespace fl
