#pragma once
// Picking a range boundary: the modal "Select Date and Time" dialog (a month
// calendar, a time editor and an analog clock that follows the time), and
// the Start Time and End Time flows that turn the pick into a new player
// range, reopening the dialog while the pick would leave an empty range.

#include <QDialog>
#include <QPointF>
#include <QWidget>

#include <ctime>
#include <functional>
#include <optional>

class QCalendarWidget;
class QLabel;
class QTimeEdit;

// An analog clock that shows the time it is set to (it has no timer).
class CClockStatic : public QWidget {
public:
    explicit CClockStatic(QWidget* parent = nullptr);
    void SetTime(int hour, int minute, int second, int millisecond);
    // The point of tick t (60 a turn, 0 at twelve) at scale s.
    QPoint TickPoint(int tick, double scale) const;
    QPoint TickPoint(double tick, double scale) const;
    int MarkSize() const { return markSize_; }
    // Where the hour hand stands, in minute ticks.
    int HourHandTick() const { return hour_ * 5 + minute_ / 12; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void geometry();
    void drawHand(class QPainter& p, int tick, double length);
    int cx_ = -1, cy_ = -1, rx_ = -1, ry_ = -1, markSize_ = 2;
    int hour_ = 0, minute_ = 0, second_ = 0, ms_ = 0;
};

class CSelectDateTimeDlg : public QDialog {
public:
    CSelectDateTimeDlg(std::time_t initial, QWidget* parent = nullptr);
    // The chosen local date with the chosen time (after OK).
    std::time_t Result() const { return result_; }
    QCalendarWidget* Calendar() const { return calendar_; }
    QTimeEdit* TimeEditor() const { return time_; }
    CClockStatic* Clock() const { return clock_; }
    QLabel* DateText() const { return dateText_; }
    void accept() override;

private:
    void onDateChanged();
    void onTimeChanged();

    QCalendarWidget* calendar_ = nullptr;
    QTimeEdit* time_ = nullptr;
    CClockStatic* clock_ = nullptr;
    QLabel* dateText_ = nullptr;
    std::time_t date_ = 0;
    std::time_t result_ = 0;
};

// Flow results.
inline constexpr int kRangeSet = 20, kRangeCancelled = 21, kRangeFailed = 22;
struct DateTimeFlowHooks {
    // Runs the dialog on the initial time: the pick, or none when cancelled.
    std::function<std::optional<std::time_t>(std::time_t)> pick;
    // The error box of a pick that leaves no range (text).
    std::function<void(const std::string&)> error;
};
DateTimeFlowHooks DefaultDateTimeFlowHooks(QWidget* parent);
int StartTimeFlow(const DateTimeFlowHooks& hooks);
int EndTimeFlow(const DateTimeFlowHooks& hooks);
