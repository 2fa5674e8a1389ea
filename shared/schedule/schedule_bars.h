#pragma once
// A time-scale row of the schedule pages: column 0 a name, column 1 the
// row's time ranges as back-to-back 11-character texts "HH:MM~HH:MM". Each
// range is a 5-pixel bar on a 24-hour scale that starts 12 pixels into the
// column and spans its width less 26, in a colour of its own; its text is
// written by the bar when the bar is longer than 23 pixels, when the row has
// fewer than two ranges, or for the last range.

#include <QColor>
#include <QStyledItemDelegate>

#include <string>
#include <vector>

inline constexpr int kScheduleRangeChars = 11;

struct ScheduleBar {
    int xs = 0, xe = 0, y = 0;
    QColor colour;
    bool showText = false;
    std::string text;  // the range's 11 characters
};

// "08:00~17:00" of two times of day in seconds after midnight.
std::string ScheduleRangeText(unsigned startSeconds, unsigned endSeconds);

// The bars of one row; a range whose digits do not parse is skipped (its
// colour step still counts).
std::vector<ScheduleBar> LayoutScheduleBars(const std::string& ranges, int columnLeft, int columnWidth, int rowTop,
                                            int rowHeight);

// Draws column 0 as a 16-pixel text and column 1 as the bars of its text.
class CScheduleListCtrl : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
