/*
 * Shows the e-maps with icons that blink or change with the alarm states. Create reads the layout
 * and has to succeed before ShowMap, which gathers maps and tips, selects the first map and starts
 * the timer; on each tick Refresh polls the engine and asks for a repaint if something changed.
 * Painting has two layers: RebuildBase draws what changes rarely into base_, and PaintImage
 * restores last time's spots from it and draws icons, events and frame on top. A change to
 * anything in base_ therefore needs a RebuildBase call.
 */
#include "recorder/alarms/emap_window.h"

#include "recorder/alarms/alarm_engine.h"
#include "recorder/alarms/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/ui/layout_file.h"
#include "shared/skin/skin_library.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cstring>

namespace {

constexpr int kLangCamera = 37, kLangNote = 20, kLangMapError = 237, kLangMapBack = 236;
constexpr int kLangCamMotion = 248, kLangCamLoss = 249, kLangSensorHigh = 251, kLangRelayHigh = 252;

QRect readRect(const char* key) {
    int r[4] = {0, 0, 0, 0};
    ReadIniRect("EMAP", key, r);
    return QRect(QPoint(r[0], r[1]), QPoint(r[2] - 1, r[3] - 1));
}

// An icon keeps the layout's left and top and doubles its size.
QRect doubled(const QRect& r) { return QRect(r.topLeft(), QSize(r.width() * 2, r.height() * 2)); }

std::string defaultName(int entry, int number) { return GetLangString(entry) + std::to_string(number); }

}  // namespace

CEmapWnd::CEmapWnd(AlarmEngine* engine, const SkinLibrary* skin, EmapVideoPane video, QWidget* parent)
    : QWidget(parent), engine_(engine), skin_(skin), video_(std::move(video)) {
    setObjectName("ControlPan");
    setMouseTracking(true);
    // One tick a second is also the blink rate of the camera icons. The timer is started by
    // ShowMap and stopped by OnBack.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
}

CEmapWnd::~CEmapWnd() { timer_.stop(); }

bool CEmapWnd::Create(const QRect& rect) {
    setGeometry(rect);
    if (!skin_ || !skin_->isLoaded()) {
        const std::string path = skin_ ? skin_->path() : std::string();
        AppMessageBox(FillLangText("File %s not found! Please re-install the program.", path), this, MB_OK);
        return false;
    }
    if (video_.create) {
        pane_ = video_.create(this);
        if (pane_) {
            pane_->setObjectName("30000");
            pane_->hide();
        }
    }
    for (int n = 0; n < 4; ++n) areas_[size_t(n)] = readRect(("maparea" + std::to_string(n)).c_str());
    back_ = readRect("back");
    show_ = readRect("show");
    mapView_ = readRect("mapview");
    videoView_ = readRect("videoview");
    message_ = readRect("message");
    info_ = readRect("info");
    menu_ = readRect("menu");
    for (int j = 0; j < kMaxMaps; ++j) mapButtons_[size_t(j)] = readRect(("v" + std::to_string(j)).c_str());
    for (int i = 0; i < 16; ++i) {
        cameras_[size_t(i)].home = doubled(readRect(("c" + std::to_string(i + 1)).c_str()));
        sensors_[size_t(i)].home = doubled(readRect(("s" + std::to_string(i + 1)).c_str()));
    }
    for (int n = 0; n < 12; ++n) relays_[size_t(n)].home = doubled(readRect(("r" + std::to_string(n + 1)).c_str()));
    for (size_t i = 0; i < 16; ++i) {
        cameras_[i].rect = cameras_[i].home;
        cameras_[i].image = "MAP_CAM" + std::to_string(i + 1) + "_N";
        sensors_[i].rect = sensors_[i].home;
        sensors_[i].image = "MAP_SENSOR" + std::to_string(i + 1) + "_N";
    }
    for (size_t n = 0; n < 12; ++n) {
        relays_[n].rect = relays_[n].home;
        relays_[n].image = "MAP_RELAY" + std::to_string(n + 1) + "_N";
    }
    return true;
}

// The pointers are not owned. table_ keeps them until the next ShowMap, so the e-map items must
// live that long; maps past kMaxMaps are left out.
std::vector<const EmapItem*> CEmapWnd::Maps() const {
    std::vector<const EmapItem*> out;
    if (!engine_) return out;
    for (const auto& m : engine_->Config().Emaps()) {
        if (out.size() >= size_t(kMaxMaps)) break;
        out.push_back(m.get());
    }
    return out;
}

int CEmapWnd::ShowMap() {
    current_ = 0;
    table_ = Maps();
    // A null engine gives an empty table as well, so the code below may use engine_ unchecked.
    // Only the first map's picture is required here; a later map without one just has its button
    // disabled.
    if (table_.empty() || table_[0]->picture.empty()) {
        AppMessageBox(GetLangString(kLangMapError), this, MB_OK);
        return 0;
    }
    for (int j = 0; j < kMaxMaps; ++j)
        mapEnabled_[size_t(j)] = size_t(j) < table_.size() && !table_[size_t(j)]->picture.empty();
    for (int i = 0; i < 16; ++i) {
        // Registry keys count from 0 and default names from 1: camera 0 is read from cam0, and its
        // default name carries the number 1.
        const std::string key = "cam" + std::to_string(i);
        cameraTips_[size_t(i)] = RegString(key.c_str(), "name", defaultName(kLangCamera, i + 1).c_str()) + "\n" +
                                 RegString(key.c_str(), "note", defaultName(kLangNote, i + 1).c_str());
    }
    const auto& sensors = engine_->Config().Sensors();
    for (size_t k = 0; k < 16; ++k) sensorTips_[k] = k < sensors.size() ? sensors[k]->name + "\n" + sensors[k]->note : "";
    const auto& relays = engine_->Config().Relays();
    for (size_t n = 0; n < 12; ++n) relayTips_[n] = n < relays.size() ? relays[n]->name + "\n" + relays[n]->note : "";
    SelectMap(current_);
    timer_.start();
    show();
    raise();
    return 1;
}

void CEmapWnd::OnBack() {
    timer_.stop();
    ShowCameraView(false);
    hide();
    if (onBack_) onBack_();
}

bool CEmapWnd::SelectMap(int index) {
    if (index < 0 || size_t(index) >= table_.size()) return false;
    // The picture is loaded before any state changes, so a failure leaves the previous map on
    // show.
    const EmapPicture pic = LoadEmapPicture(table_[size_t(index)]->picture);
    if (!pic.loaded) {
        AppMessageBox(GetLangString(kLangMapError), this, MB_OK);
        return false;
    }
    picture_ = pic.image;
    // current_ has to be set before RebuildBase, which takes the map's text and the pressed button
    // from it.
    current_ = index;
    PlaceIcons(index);
    SetupTooltips();
    RebuildBase();
    update();
    return true;
}

// Map points are doubled, as the icon sizes were in Create: with mapView_ at (20, 40), a point of
// (50, 30) lands at (120, 100). A -1 in either coordinate leaves the icon unplaced, which hides it
// and takes it out of clicks and tips.
void CEmapWnd::PlaceIcons(int index) {
    const EmapItem& map = *table_[size_t(index)];
    const auto place = [this](Icon& icon, const alarmkeys::MapPoint& pt) {
        icon.placed = !(pt.x == -1 || pt.y == -1);
        icon.enabled = icon.placed;
        icon.phase = 0;
        // on starts at false, so a sensor or relay that is active now shows up as a change, with
        // an event line, at the next Refresh.
        icon.on = false;
        if (icon.placed)
            icon.rect = QRect(QPoint(mapView_.left() + 2 * pt.x, mapView_.top() + 2 * pt.y), icon.home.size());
        else
            icon.rect = icon.home;
    };
    for (size_t i = 0; i < 16; ++i) place(cameras_[i], map.cameras[i]);
    for (size_t k = 0; k < 16; ++k) place(sensors_[k], map.sensors[k]);
    for (size_t n = 0; n < 12; ++n) place(relays_[n], map.relays[n]);
    highlight_ = QRect();
    events_.clear();
}

void CEmapWnd::SetupTooltips() { setToolTip(QString()); }

void CEmapWnd::ShowCameraView(bool on) {
    const bool was = cameraViewOn_;
    cameraViewOn_ = on && pane_;
    // The no-video bitmap is part of base_, so switching the view either way needs a new base.
    if (was != cameraViewOn_) RebuildBase();
    if (!pane_) return;
    if (cameraViewOn_) {
        pane_->setGeometry(videoView_);
        // Attaching again while the view is already on is what switches it from one camera to
        // another.
        if (video_.attach) video_.attach(pane_, selectedCamera_);
        pane_->show();
    } else {
        if (video_.attach) video_.attach(pane_, -1);
        pane_->hide();
    }
    update();
}

// The length is tested before the new line goes in, and a call drops one old line at most, so the
// text can pass kEventTextLimit.
void CEmapWnd::AppendEvent(const std::string& line) {
    if (events_.size() > kEventTextLimit) {
        const auto nl = events_.find('\n');
        events_.erase(0, nl == std::string::npos ? events_.size() : nl + 1);
    }
    events_ += line + "\n";
}

void CEmapWnd::Refresh() {
    if (!engine_) return;
    bool changed = false;
    for (int i = 0; i < 16; ++i) {
        const int st = engine_->CameraAlarmState(i);
        // A state of 3 or more ends the whole camera loop; cameras with higher numbers are not
        // looked at in this tick.
        if (st >= 3) break;
        Icon& icon = cameras_[size_t(i)];
        const std::string base = "MAP_CAM" + std::to_string(i + 1);
        if (st == 1 && icon.placed) {
            icon.enabled = true;
            // State 1 flips phase on each tick, so the icon alternates between its _M and _N
            // pictures.
            icon.phase ^= 1;
            icon.image = base + (icon.phase ? "_M" : "_N");
            AppendEvent(FillLangText(GetLangString(kLangCamMotion), i + 1));
            changed = true;
        } else if (st == 2 && icon.placed) {
            // State 2 flips enabled instead, and DrawChanging shows the _L picture while it is
            // false. Both states log a line on each tick they last, not just at the start.
            icon.image = base + "_N";
            icon.phase = 0;
            icon.enabled = !icon.enabled;
            AppendEvent(FillLangText(GetLangString(kLangCamLoss), i + 1));
            changed = true;
        }
    }
    // Sensors and relays are logged only on a change, found by comparing the polled state with
    // icon.on. Icons past the engine's count go back to their _N picture.
    const auto twoState = [&](auto& icons, int count, const char* stem, int lang, auto stateOf) {
        bool any = false;
        for (int k = 0; k < int(icons.size()); ++k) {
            auto& icon = icons[size_t(k)];
            const std::string base = std::string(stem) + std::to_string(k + 1);
            if (k >= count) {
                icon.image = base + "_N";
                icon.on = false;
                continue;
            }
            const bool on = stateOf(k);
            if (icon.enabled && icon.on != on) {
                icon.on = on;
                icon.image = base + (on ? "_T" : "_N");
                AppendEvent(FillLangText(GetLangString(lang), k + 1));
                any = true;
            }
        }
        return any;
    };
    changed |= twoState(sensors_, std::min(engine_->SensorCount(), 16), "MAP_SENSOR", kLangSensorHigh,
                        [this](int k) { return engine_->SensorState(k) == 1; });
    // The right side of |= is evaluated in any case, so the relays are polled even when a sensor
    // has already changed.
    changed |= twoState(relays_, std::min(engine_->RelayCount(), 12), "MAP_RELAY", kLangRelayHigh,
                        [this](int n) { return engine_->RelayOn(n); });
    if (changed) update();
}

void CEmapWnd::RebuildBase() {
    // The new number tells PaintImage that its off-screen picture is out of date as a whole.
    ++baseGeneration_;
    base_ = QImage(size().isEmpty() ? QSize(1024, 768) : size(), QImage::Format_RGB32);
    base_.fill(Qt::black);
    QPainter p(&base_);
    const auto bitmap = [this](const std::string& name) {
        return skin_ ? skin_->transparentBitmap(name) : QImage();
    };
    for (int n = 0; n < 4; ++n) {
        const QImage bg = bitmap("MAP_BKGND_" + std::to_string(n));
        if (!bg.isNull()) p.drawImage(areas_[size_t(n)], bg);
    }
    p.drawImage(back_, bitmap("MAP_BACK_UP"));
    p.drawImage(menu_, bitmap("MAP_MENU"));
    if (!picture_.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // With onlyShrink false, a small picture is enlarged to fill the view as far as its aspect
        // allows.
        p.drawImage(FitPicture(picture_.size(), mapView_, false), picture_);
    }
    if (current_ >= 0 && size_t(current_) < table_.size()) {
        const EmapItem& map = *table_[size_t(current_)];
        if (!map.name.empty() || !map.info.empty()) {
            p.setPen(Qt::black);
            p.drawText(message_, Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(map.name + "_" + map.info));
        }
    }
    // Buttons are lettered from A: map 2 uses C_DW when selected, C_UP when selectable and C_UN
    // when disabled.
    for (int j = 0; j < kMaxMaps; ++j) {
        const std::string letter(1, char('A' + j));
        p.drawImage(mapButtons_[size_t(j)],
                    bitmap(letter + (mapEnabled_[size_t(j)] ? (j == current_ ? "_DW" : "_UP") : "_UN")));
    }
    if (!cameraViewOn_) p.drawImage(videoView_, bitmap(oem_ ? "MAP_NOVIDEO_OEM" : "MAP_NOVIDEO"));
}

void CEmapWnd::Draw(QPainter& p) {
    if (base_.isNull()) RebuildBase();
    p.drawImage(0, 0, base_);
    DrawChanging(p);
}

// Whatever is painted here must lie inside a rectangle that PaintImage puts into drawn_; anything
// outside would stay in the off-screen picture until the next new base.
void CEmapWnd::DrawChanging(QPainter& p) {
    const auto bitmap = [this](const std::string& name) -> const QImage& { return IconImage(name); };
    p.setPen(QColor(212, 212, 0));
    p.drawText(info_, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, QString::fromStdString(events_));
    for (size_t i = 0; i < 16; ++i) {
        const Icon& icon = cameras_[i];
        if (!icon.placed) continue;
        p.drawImage(icon.rect, bitmap(icon.enabled ? icon.image : "MAP_CAM" + std::to_string(i + 1) + "_L"));
    }
    for (const Icon& icon : sensors_)
        if (icon.enabled) p.drawImage(icon.rect, bitmap(icon.image));
    for (const Icon& icon : relays_)
        if (icon.enabled) p.drawImage(icon.rect, bitmap(icon.image));
    if (!highlight_.isEmpty()) {
        p.setPen(QPen(QColor(255, 0, 0), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(highlight_.adjusted(0, 0, -1, -1));
    }
}

const QImage& CEmapWnd::PaintImage() {
    if (base_.isNull() || base_.size() != size()) RebuildBase();
    // The same off-screen picture every time: after a new base it is copied
    // whole, else only where the last repaint drew icons, text and frame.
    if (off_.size() != base_.size() || off_.format() != base_.format() || offGeneration_ != baseGeneration_) {
        off_ = base_.copy();
        offGeneration_ = baseGeneration_;
    } else {
        const QRect all = base_.rect();
        // Four bytes a pixel holds for Format_RGB32, the format RebuildBase uses. The clipping
        // below keeps the row copy inside both images when a layout rectangle reaches past the
        // window.
        const size_t bpp = 4;
        for (const QRect& r0 : drawn_) {
            const QRect r = r0.intersected(all);
            for (int y = r.top(); y <= r.bottom() && !r.isEmpty(); ++y)
                std::memcpy(off_.scanLine(y) + size_t(r.left()) * bpp, base_.constScanLine(y) + size_t(r.left()) * bpp,
                            size_t(r.width()) * bpp);
        }
    }
    // Recorded for the next repaint: if highlight_ has moved by then, its old place is still in
    // this list and gets wiped.
    drawn_.clear();
    drawn_.push_back(info_);
    if (!highlight_.isEmpty()) drawn_.push_back(highlight_);
    for (const auto* list : {&cameras_, &sensors_})
        for (const Icon& icon : *list) drawn_.push_back(icon.rect);
    for (const Icon& icon : relays_) drawn_.push_back(icon.rect);
    QPainter p(&off_);
    DrawChanging(p);
    return off_;
}

// Each picture is fetched from the skin once; a missing one is cached as a null image, so it is
// not looked up again on later repaints. The premultiplied format is one QPainter blends quickly.
const QImage& CEmapWnd::IconImage(const std::string& name) {
    auto it = icons_.find(name);
    if (it == icons_.end()) {
        QImage img = skin_ ? skin_->transparentBitmap(name) : QImage();
        if (!img.isNull()) img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        it = icons_.emplace(name, std::move(img)).first;
    }
    return it->second;
}

void CEmapWnd::paintEvent(QPaintEvent*) {
    // Off-screen first, then to the screen in one piece.
    QPainter(this).drawImage(0, 0, PaintImage());
}

QImage CEmapWnd::Render() { return grab().toImage(); }

// The first hit wins, in the order Back, map buttons, cameras, sensors, relays.
void CEmapWnd::ClickAt(QPoint pt) {
    if (back_.contains(pt)) {
        OnBack();
        return;
    }
    for (int j = 0; j < kMaxMaps && size_t(j) < table_.size(); ++j)
        if (mapButtons_[size_t(j)].contains(pt) && mapEnabled_[size_t(j)]) {
            SelectMap(j);
            return;
        }
    const auto hit = [&](auto& icons, bool camera) {
        for (size_t i = 0; i < icons.size(); ++i) {
            auto& icon = icons[i];
            // A camera counts by placed, because in state 2 its enabled flag is false on every
            // other tick and clicks would be missed.
            const bool usable = camera ? icon.placed : icon.enabled;
            if (!usable || !icon.rect.contains(pt)) continue;
            // Set before ShowCameraView, which attaches the pane to this camera. A hit on a sensor
            // or relay turns the camera view off.
            if (camera) selectedCamera_ = int(i);
            ShowCameraView(camera);
            highlight_ = icon.rect.adjusted(-1, -1, 1, 1);
            update();
            return true;
        }
        return false;
    };
    if (hit(cameras_, true) || hit(sensors_, false)) return;
    hit(relays_, false);
}

void CEmapWnd::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) ClickAt(e->position().toPoint());
}

void CEmapWnd::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    bool over = back_.contains(pt);
    QString tip = over ? QString::fromStdString(GetLangString(kLangMapBack)) : QString();
    for (int j = 0; j < kMaxMaps; ++j) over = over || (mapEnabled_[size_t(j)] && mapButtons_[size_t(j)].contains(pt));
    // Later loops overwrite tip, so where icons overlap the relay's text wins over the sensor's
    // and the camera's, in line with the drawing order.
    for (size_t i = 0; i < 16; ++i)
        if (cameras_[i].placed && cameras_[i].rect.contains(pt)) {
            over = true;
            tip = QString::fromStdString(cameraTips_[i]);
        }
    for (size_t k = 0; k < 16; ++k)
        if (sensors_[k].enabled && sensors_[k].rect.contains(pt)) {
            over = true;
            tip = QString::fromStdString(sensorTips_[k]);
        }
    for (size_t n = 0; n < 12; ++n)
        if (relays_[n].enabled && relays_[n].rect.contains(pt)) {
            over = true;
            tip = QString::fromStdString(relayTips_[n]);
        }
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(tip);
}
