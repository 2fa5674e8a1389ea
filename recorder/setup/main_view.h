#pragma once
// CMainView: the setup tree, the left pane of the setup frame. Root nodes
// are the setup categories; their children carry the records being edited
// (camera display and recording records and the backup records, owned here;
// sensors, relays, alarm rules and e-maps, owned by the alarm lists). A
// click opens the record's page; the tree writes the records back to the
// store and to "kxalarm.bin" / "kxmap.bin" when setup closes (OnSaveAll)
// and on Add, Remove and the camera page's saves.

#include "recorder/setup/setup_records.h"

#include <QTreeView>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CSuperFrame;
class QStandardItem;
class QStandardItemModel;
struct SetupEnv;

namespace setuptree {
inline constexpr int kCategoryCount = 15;
inline constexpr int kMaxAlarms = 32;
inline constexpr int kMaxMaps = 16;
inline constexpr int kImageSize = 20;
inline constexpr int kImageCount = 33;
// The image list's bitmap in the skin bundle (resource 0x87).
inline constexpr const char* kImageBitmap = "SETUP_TREE";
// Menu 3190 and its commands.
inline constexpr uint32_t kAdd = 57637;
inline constexpr uint32_t kRemove = 57632;
inline constexpr uint32_t kEnableCameras = 32780;
inline constexpr uint32_t kDisableCameras = 32781;
inline constexpr uint32_t kRecordAlways = 32782;
inline constexpr uint32_t kRecordMotion = 32783;
inline constexpr uint32_t kRecordNever = 32784;
inline constexpr uint32_t kIoEnable = 32785;
inline constexpr uint32_t kIoDisable = 32786;
inline constexpr uint32_t kSaveConfig = 3013;
}  // namespace setuptree

class CMainView : public QTreeView {
public:
    CMainView(CSuperFrame* frame, const SetupEnv* env, QWidget* parent = nullptr);
    ~CMainView() override;

    // Image list, then ReloadAll; "Could not load bitmaps" without it.
    void OnInitialUpdate();
    void ReloadAll();
    void LoadUserItems();
    void LoadCameraDisplayItems();
    void LoadCameraRecordItems();
    void FillInputItems();
    void FillOutputItems();
    void FillAlarmItems();
    void FillMapItems();
    void AddBackupItems();
    void DeleteChildItems(QStandardItem* node);
    int CountChildren(QStandardItem* node) const;
    QStandardItem* AddItem(int category, const std::string& text, CConfigItem* record, int image);

    // Commands.
    void OnEditAdd();
    void OnEditRemove();
    bool CanAdd() const;
    bool CanRemove() const;
    void SetAllCameras(int flag);
    void SetAllRecordModes(int mode);
    void SetAllIo(int flag);
    void RefreshItems(int category);
    void SaveItems(int category);
    void OnSaveAll();
    // The page message: SETUP_SYNC refreshes the category in lParam.
    long OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);

    // The click rules for an item (what a left click does after selecting).
    void OnItemClicked(QStandardItem* item);
    // The submenu of menu 3190 for the selection: 0 Edit, 1 Camera,
    // 2 Record, 3 IO, -1 none.
    int MenuFor(QStandardItem* item) const;

    // Access for the frame, pages and tests.
    QStandardItem* Node(int category) const;
    QStandardItem* Selected() const;
    void Select(QStandardItem* item);
    // Item data: a category (0-14) or a record.
    static bool IsCategory(const QStandardItem* item);
    static int CategoryOf(const QStandardItem* item);
    static CConfigItem* RecordOf(const QStandardItem* item);
    int ImageOf(const QStandardItem* item) const;
    int ItemCount() const;
    QStandardItemModel* Model() const { return model_; }
    bool HasImages() const { return !images_.empty(); }
    const std::vector<std::unique_ptr<CameraDisplayItem>>& CameraDisplays() const { return displays_; }
    const std::vector<std::unique_ptr<CameraRecordItem>>& CameraRecords() const { return records_; }

    // The image rules of a record.
    static int RecordImage(const CConfigItem* record);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void InsertRoot(int category, int image);
    void SetImage(QStandardItem* item, int image);
    int AudioImage() const;
    void RunMenu(int submenu, const QPoint& global);
    // A file named relative to the program folder.
    std::filesystem::path ResolveInAppDir(const std::string& name) const;

    CSuperFrame* frame_;
    const SetupEnv* env_;
    QStandardItemModel* model_;
    std::vector<QIcon> images_;
    std::array<QStandardItem*, setuptree::kCategoryCount> roots_{};
    std::vector<std::unique_ptr<CameraDisplayItem>> displays_;
    std::vector<std::unique_ptr<CameraRecordItem>> records_;
    std::vector<std::unique_ptr<BackupItem>> backups_;
};
