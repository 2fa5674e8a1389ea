#pragma once
// FMapSetting: the setup page (number 12) that edits one e-map record: its
// name and information text, its picture (a BMP or JPG copied into the
// program folder as "Emap<n>.<ext>", or drawn with the image editor named
// by a setting) and where the camera, sensor and relay icons stand, dragged
// from the palette onto the picture. The dragged camera is shown live.
// Update writes the page into the record; the setup writes "kxmap.bin".
//
// GUI thread only. The editor runs as a process of its own; the page is not
// blocked while it runs and reloads the picture when it ends with code 0.

#include "recorder/alarms/alarm_config.h"
#include "recorder/alarms/emap_window.h"
#include "recorder/ui/setup_page.h"

#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class SkinLibrary;

class FMapSetting : public QWidget, public ISetupPage {
public:
    static constexpr int kPage = 12;
    static constexpr int kMaxText = 32;

    struct Routes {
        std::function<int()> cameraCount;
        std::function<bool(int)> cameraEnabled;  // its capture channel is not disabled
        std::function<std::string(int)> cameraName;
        EmapVideoPane video;
        std::function<std::string()> chooseImportFile;  // "" when cancelled
        std::function<bool()> askSave;                  // Yes to "save the change?"
        std::function<void()> refreshTree;              // the tree's e-map item texts
        std::string programFolder;                      // with its trailing slash
        std::string editor;                             // the image editor program, "" for none
    };
    FMapSetting(AlarmConfig* config, Routes routes, const SkinLibrary* skin, QWidget* parent = nullptr);
    ~FMapSetting() override;

    // 1038/3012: lParam the EmapItem to edit, or 0 before the frame leaves.
    long OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

    void LoadRecord();
    bool LoadPicture(const std::string& path);
    void OnUpdate();
    void OnRestore();
    void OnDefault();
    void OnImport();
    // Starts the editor on the map's picture (a copy of the blank picture
    // first when there is none); false when it could not be started.
    bool OnEdit();
    bool EditorRunning() const { return editor_ && editor_->state() != QProcess::NotRunning; }
    void SetOnEditorDone(std::function<void(bool reloaded)> f) { onEditorDone_ = std::move(f); }

    // Dragging: press on an icon, release at a point (page coordinates).
    // kind 0 camera, 1 sensor, 2 relay.
    bool BeginDrag(int kind, int index);
    void DropAt(QPoint pagePoint);

    // State, for the tests.
    QRect PictureFrame() const { return frame_; }
    QRect IconRect(int kind, int index) const;
    bool IconEnabled(int kind, int index) const;
    bool Dirty() const;
    const EmapItem* Record() const { return record_; }
    const QImage& Picture() const { return picture_; }
    int DraggedCamera() const { return videoCamera_; }
    QImage Render();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;

private:
    struct Icon {
        QRect home, rect;
        bool enabled = false;
        std::string up, disabled;
    };
    Icon& IconAt(int kind, int index);
    const Icon& IconAt(int kind, int index) const;
    int Count(int kind) const { return kind == 2 ? 12 : 16; }
    void PlaceIcons();
    void SetDirty(bool on);
    void Draw(QPainter& p);

    AlarmConfig* config_;
    Routes routes_;
    const SkinLibrary* skin_;
    EmapItem* record_ = nullptr;
    EmapItem working_{0};
    bool initialised_ = false;
    bool restoring_ = false;
    QRect pan_, frame_, box_, paneFrame_, videoRect_, highlight_;
    std::array<Icon, 16> cameras_{}, sensors_{};
    std::array<Icon, 12> relays_{};
    QImage picture_, blank_;
    int dragKind_ = -1, dragIndex_ = -1;
    int videoCamera_ = -1;
    QPointer<QWidget> pane_;
    QLabel* number_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* info_ = nullptr;
    QLineEdit* label_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* default_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* import_ = nullptr;
    QProcess* editor_ = nullptr;
    std::function<void(bool)> onEditorDone_;
};
