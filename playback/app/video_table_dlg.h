#pragma once
// The Video Table: a camera's recording days as a year / month / day tree
// and, for the chosen day, one row per ten minutes of recorded video; a
// click on a row plays that piece.

#include "playback/core/video_table.h"

#include <QDialog>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

class QTableWidget;

class CVideoTree : public QTreeWidget {
public:
    explicit CVideoTree(QWidget* parent);
    // Names, folder table, the camera's days; false when the camera has no folder.
    bool Fill(int camera, int cameraCount);
    // The day item chosen last ("YYYYMMDD"), "" when none.
    std::string SelectedDay() const;
    void SelectLastDay();
    const VideoFolderTable& Table() const { return table_; }
    const std::string& Caption() const { return caption_; }

private:
    VideoFolderTable table_;
    std::vector<std::string> names_;
    std::string caption_;
};

class CVideoTableDlg : public QDialog {
public:
    struct Hooks {
        // A row was opened in the player (the main window enables its
        // transport and repaints).
        std::function<void()> played;
    };
    CVideoTableDlg(int cameraCount, int camera, Hooks hooks, QWidget* parent = nullptr);

    void SetCamera(int camera);
    int Camera() const { return camera_; }
    // Plays row `row`; false when it cannot be played.
    bool OnClickList(int row);
    // Plays the next (forward) or previous row: its index, or -1 when there is none.
    int SelectNextFile(bool forward);
    const std::vector<VideoRow>& Rows() const { return rows_; }
    bool PlayedFromTable() const { return played_; }
    CVideoTree* Tree() const { return tree_; }
    QTableWidget* List() const { return list_; }
    void reject() override;

private:
    void fillList();

    int count_;
    int camera_;
    Hooks hooks_;
    CVideoTree* tree_;
    QTableWidget* list_;
    std::vector<VideoRow> rows_;
    int lastRow_ = -1;
    bool played_ = false;
};
