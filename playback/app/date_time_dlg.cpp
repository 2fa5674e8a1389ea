/*
 * Lets the user pick a local date and time and turns the pick into a new player range. A flow
 * reads the player's current range, hands one boundary to the pick hook and opens the range with
 * that boundary replaced, asking again while the start would not lie before the end. The default
 * hook runs the dialog, where the calendar and the time editor hold the choice and the clock only
 * mirrors the editor. OK reads both widgets into the result, which the hook then returns to the
 * flow.
 */
#include "playback/app/date_time_dlg.h"

#include "playback/core/language_table.h"
#include "playback/core/player.h"
#include "playback/core/search_navigator.h"
#include "platform/clock/clock.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr const char* kDialogSection = "IDD_SELECTE_DATA_TIME_DIALOG";

// mktime counts years from 1900 and months from 0, so 2024/03/05 goes in as 124, 2, 5. An isdst of
// -1 makes it work out from the date whether summer time applies; a fixed value could shift the
// result by an hour.
std::time_t LocalMidnight(const QDate& d) {
    std::tm tm{};
    tm.tm_year = d.year() - 1900;
    tm.tm_mon = d.month() - 1;
    tm.tm_mday = d.day();
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}
}  // namespace

// ---- the clock ---------------------------------------------------------------------

CClockStatic::CClockStatic(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

// The half sizes serve as both centre and radii, so a widget that is not square gets an elliptical
// dial. At 135 by 130 the radii are 67 and 65, and the mark size is 65 / 20 = 3.
void CClockStatic::geometry() {
    cx_ = width() / 2;
    cy_ = height() / 2;
    rx_ = width() / 2;
    ry_ = height() / 2;
    markSize_ = std::max(2, std::min(rx_, ry_) / 20);
}

void CClockStatic::resizeEvent(QResizeEvent*) { geometry(); }

QPoint CClockStatic::TickPoint(int tick, double scale) const { return TickPoint(double(tick), scale); }

// A tick is 6 degrees. Taking off 15 puts tick 0 at twelve, because angle 0 points right and y
// grows downward. The 0.5 rounds to the nearest pixel before the cast cuts the fraction. With
// centre and radii of 67 and 65, tick 15 at scale 0.9 gives x = 60.3 + 0.5 + 67, cut to 127, and y
// = 65.
QPoint CClockStatic::TickPoint(double tick, double scale) const {
    const double a = (tick - 15) * M_PI / 30;
    return QPoint(int(std::cos(a) * rx_ * scale + 0.5 + cx_), int(std::sin(a) * ry_ * scale + 0.5 + cy_));
}

void CClockStatic::SetTime(int hour, int minute, int second, int millisecond) {
    // Compares the raw arguments with the stored, normalised values. A value out of range can
    // count as a change on every call, which costs only a repaint; a real change is not missed.
    const bool changed = hour % 12 != hour_ || minute != minute_ || second != second_ || millisecond != ms_;
    // The % operator keeps the sign, so hour -1 stays -1 until the added 12 brings it to 11.
    hour_ = ((hour % 12) + 12) % 12;
    minute_ = std::clamp(minute, 0, 59);
    second_ = std::clamp(second, 0, 59);
    ms_ = std::clamp(millisecond, 0, 999);
    if (changed) update();
}

// Draws a kite: the tip at the given length, a flank a quarter turn to either side and a short
// tail opposite the tip. Ticks below 0 or above 59 need no wrapping, since sine and cosine repeat.
void CClockStatic::drawHand(QPainter& p, int tick, double length) {
    const QPoint pts[4] = {TickPoint(tick, length), TickPoint(tick + 15, 0.05), TickPoint(tick + 30, 0.1),
                           TickPoint(tick - 15, 0.05)};
    p.setPen(Qt::black);
    p.setBrush(palette().color(QPalette::Highlight));
    p.drawPolygon(pts, 4);
}

void CClockStatic::paintEvent(QPaintEvent*) {
    // The radii start at -1, which means no resize event has measured the widget yet.
    if (rx_ < 0) geometry();
    QPainter p(this);
    const QColor face = palette().color(QPalette::Button);
    for (int t = 0; t < 60; ++t) {
        const QPoint c = TickPoint(t, 0.9);
        if (t % 5 == 0) {
            const int h = markSize_ / 2 + 1;
            const QRect r(c.x() - h, c.y() - h, 2 * h, 2 * h);
            p.fillRect(r, face.darker(115));
            // Raised: light above, shadow below.
            p.setPen(palette().color(QPalette::Light));
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(palette().color(QPalette::Dark));
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
        } else {
            p.setPen(palette().color(QPalette::Dark));
            p.drawRect(QRect(c.x() - 1, c.y() - 1, 2, 2));
        }
    }
    // The hour hand moves on one tick every 12 minutes: 3:30 gives 15 + 2 = 17. The hands come
    // after the marks, and the second hand last, so that it lies on top.
    drawHand(p, HourHandTick(), 0.5);
    drawHand(p, minute_, 0.7);
    p.setPen(palette().color(QPalette::WindowText));
    // The fraction selects the double overload, so the second hand can stand between two ticks.
    p.drawLine(QPoint(cx_, cy_), TickPoint(second_ + ms_ * 0.001, 0.8));
}

// ---- the dialog ---------------------------------------------------------------------

CSelectDateTimeDlg::CSelectDateTimeDlg(std::time_t initial, QWidget* parent) : QDialog(parent) {
    std::tm tm{};
    localtime_r(&initial, &tm);
    const QDate date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    date_ = LocalMidnight(date);

    calendar_ = new QCalendarWidget(this);
    calendar_->setSelectedDate(date);
    calendar_->setGridVisible(false);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    time_ = new QTimeEdit(QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), this);
    time_->setDisplayFormat("HH:mm:ss");
    clock_ = new CClockStatic(this);
    clock_->setFixedSize(580 - 445, 165 - 35);
    clock_->SetTime(tm.tm_hour % 12, tm.tm_min, tm.tm_sec, 0);
    dateText_ = new QLabel(this);

    auto* dateBox = new QGroupBox(QString::fromStdString(GetDialogText(kDialogSection, "IDC_STATIC_Date", "Date")), this);
    auto* dateLayout = new QVBoxLayout(dateBox);
    dateLayout->addWidget(calendar_);
    dateLayout->addWidget(dateText_);
    auto* timeBox = new QGroupBox(QString::fromStdString(GetDialogText(kDialogSection, "IDC_STATIC_Time", "Time")), this);
    auto* timeLayout = new QVBoxLayout(timeBox);
    timeLayout->addWidget(clock_, 0, Qt::AlignHCenter);
    timeLayout->addWidget(time_);
    timeLayout->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QString::fromStdString(GetDialogText(kDialogSection, "IDOK", "OK")));
    buttons->button(QDialogButtonBox::Cancel)
        ->setText(QString::fromStdString(GetDialogText(kDialogSection, "IDCANCEL", "Cancel")));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(dateBox);
    row->addWidget(timeBox);
    auto* main = new QVBoxLayout(this);
    main->addLayout(row);
    main->addWidget(buttons);

    // Called by hand because the signal is not connected yet. It has to run before the language
    // text is set, or it would overwrite that text.
    onDateChanged();
    // The language file's text for the date line shows until the first calendar change.
    const std::string selection = GetDialogText(kDialogSection, "IDC_STRSELECTION", "");
    if (!selection.empty()) dateText_->setText(QString::fromStdString(selection));
    setWindowTitle(QString::fromStdString(GetDialogText(kDialogSection, kDialogSection, "Select Date and Time")));
    // Connected last, when the clock and the label that the handlers write to both exist.
    connect(calendar_, &QCalendarWidget::selectionChanged, this, [this] { onDateChanged(); });
    connect(time_, &QTimeEdit::timeChanged, this, [this] { onTimeChanged(); });
}

void CSelectDateTimeDlg::onDateChanged() {
    const QDate d = calendar_->selectedDate();
    date_ = LocalMidnight(d);
    dateText_->setText(d.toString("yyyy/MM/dd"));
}

void CSelectDateTimeDlg::onTimeChanged() {
    const QTime t = time_->time();
    clock_->SetTime(t.hour() % 12, t.minute(), t.second(), 0);
}

// Reads the widgets themselves, so the result is right even if neither was touched. A cancelled
// dialog leaves the result at 0.
void CSelectDateTimeDlg::accept() {
    const QDate d = calendar_->selectedDate();
    const QTime t = time_->time();
    result_ = platform::Clock::fromLocal(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
    // A new range: the spans of the last search no longer apply.
    SearchResultFlag() = false;
    QDialog::accept();
}

// ---- the flows ----------------------------------------------------------------------

DateTimeFlowHooks DefaultDateTimeFlowHooks(QWidget* parent) {
    DateTimeFlowHooks h;
    // The parent is held as a plain pointer and must outlive the hooks. A cancel becomes nullopt,
    // so it cannot be mistaken for a time.
    h.pick = [parent](std::time_t initial) -> std::optional<std::time_t> {
        CSelectDateTimeDlg dlg(initial, parent);
        if (dlg.exec() != QDialog::Accepted) return std::nullopt;
        return dlg.Result();
    };
    h.error = [](const std::string& text) {
        QMessageBox::critical(nullptr, kViewerTitle, QString::fromStdString(text));
    };
    return h;
}

namespace {
int RangeFlow(const DateTimeFlowHooks& hooks, bool start) {
    for (;;) {
        // Read again on each turn, so every new attempt starts from the range the player has at
        // that moment, not from the refused pick.
        const int64_t from = PlayerRangeStart().seconds, to = PlayerRangeEnd().seconds;
        const auto picked = hooks.pick(std::time_t(start ? from : to));
        if (!picked) return kRangeCancelled;
        const int64_t t = int64_t(*picked);
        // The comparison is strict, so equal ends are refused. With a range of 100 to 200, a start
        // of 150 opens 150 to 200, while a start of 200 goes round again.
        if (start ? t < to : t > from)
            return PlayerOpenRange(start ? t : from, start ? to : t) == 0 ? kRangeSet : kRangeFailed;
        // The error hook may be empty, but the pick hook must be set.
        if (hooks.error) hooks.error(GetLocalisedText(IDX_TIME_ERROR));
    }
}
}  // namespace

int StartTimeFlow(const DateTimeFlowHooks& hooks) { return RangeFlow(hooks, true); }
int EndTimeFlow(const DateTimeFlowHooks& hooks) { return RangeFlow(hooks, false); }
