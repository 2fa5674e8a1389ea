#pragma once
// CEmapWnd: the operator's full-screen site plan. It shows one of up to 16
// e-maps — the picture, camera, sensor and relay icons placed on it at twice
// the setup page's scale, a live video pane for a clicked camera, the map
// buttons, the title and a running text of events — and once a second reads
// the alarm engine's camera and sensor states and the relays' on flags to
// make the icons blink. Created hidden by the main frame; Back hands the
// screen to the control panel and the operator view again.
//
// GUI thread only.

#include "recorder/alarms/emap_picture.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

class AlarmEngine;
class EmapItem;
class SkinLibrary;

// The live picture of a camera in a pane (the recorder's VideoView).
struct EmapVideoPane {
    std::function<QWidget*(QWidget* parent)> create;
    // Shows the camera in the pane; -1 detaches it.
    std::function<void(QWidget* pane, int camera)> attach;
};

class CEmapWnd : public QWidget {
public:
    static constexpr uint32_t kBackCommand = 1512;
    static constexpr int kMaxMaps = 16;
    // Appended lines are dropped from the front beyond this length.
    static constexpr size_t kEventTextLimit = 256;

    CEmapWnd(AlarmEngine* engine, const SkinLibrary* skin, EmapVideoPane video, QWidget* parent);
    ~CEmapWnd() override;
    // The layout of section EMAP and the buttons; false (after telling why)
    // when the skin library is missing.
    bool Create(const QRect& rect);
    void SetOnBack(std::function<void()> f) { onBack_ = std::move(f); }
    void SetOemBranding(bool on) { oem_ = on; }

    // 1 when shown; 0 (after the error box) when there is no map to show.
    int ShowMap();
    void OnBack();
    bool SelectMap(int index);
    void Refresh();  // the once-a-second step (also the timer's)
    void ClickAt(QPoint p);

    // State, for the tests and the bench.
    struct Icon {
        QRect rect;      // drawing and hit rectangle
        QRect home;      // as the layout gives it, twice the size
        bool placed = false;
        bool enabled = true;
        int phase = 0;
        bool on = false;  // sensors and relays: the state shown
        std::string image;  // the bitmap shown
    };
    const std::array<Icon, 16>& Cameras() const { return cameras_; }
    const std::array<Icon, 16>& Sensors() const { return sensors_; }
    const std::array<Icon, 12>& Relays() const { return relays_; }
    const std::string& EventText() const { return events_; }
    const QRect& MapView() const { return mapView_; }
    bool CameraViewOn() const { return cameraViewOn_; }
    int SelectedCamera() const { return selectedCamera_; }
    int CurrentMap() const { return current_; }
    bool HasPicture() const { return !picture_.isNull(); }
    QImage Render();
    // The whole window drawn off-screen, as a repaint puts it on the screen.
    const QImage& PaintImage();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;

private:
    void PlaceIcons(int index);
    void ShowCameraView(bool on);
    void SetupTooltips();
    void AppendEvent(const std::string& line);
    void Draw(QPainter& p);
    // Icons, event text and highlight: what the refresh changes.
    void DrawChanging(QPainter& p);
    const QImage& IconImage(const std::string& name);
    // What changes only with the map or the video pane: backgrounds, menu,
    // Back, the scaled picture, the title, the map buttons, the placeholder.
    void RebuildBase();
    std::vector<const EmapItem*> Maps() const;

    AlarmEngine* engine_;
    const SkinLibrary* skin_;
    EmapVideoPane video_;
    QPointer<QWidget> pane_;
    std::function<void()> onBack_;
    bool oem_ = false;
    QTimer timer_;

    std::array<QRect, 4> areas_{};
    QRect show_, menu_, back_, mapView_, videoView_, message_, info_, highlight_;
    std::array<QRect, kMaxMaps> mapButtons_{};
    std::array<bool, kMaxMaps> mapEnabled_{};
    std::array<Icon, 16> cameras_{};
    std::array<Icon, 16> sensors_{};
    std::array<Icon, 12> relays_{};
    std::array<std::string, 16> cameraTips_, sensorTips_;
    std::array<std::string, 12> relayTips_;
    std::vector<const EmapItem*> table_;
    int current_ = 0;
    int selectedCamera_ = -1;
    bool cameraViewOn_ = false;
    QImage picture_;
    QImage base_, off_;
    uint64_t baseGeneration_ = 0, offGeneration_ = 0;
    std::vector<QRect> drawn_;  // what the last repaint drew over the base
    // Icon bitmaps ready to blend (premultiplied), by name.
    std::map<std::string, QImage> icons_;
    std::string events_;
};
