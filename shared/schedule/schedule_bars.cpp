/*
 * Formats schedule ranges as fixed-width text and draws such text as coloured bars on a 24-hour
 * scale. The paint method reads a cell's text, has LayoutScheduleBars turn it into pixel
 * positions, colours and labels, and draws the result. The layout needs no painter, and the text
 * is its only source, so the character positions written by ScheduleRangeText must match those it
 * parses.
 */
#include "shared/schedule/schedule_bars.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string ScheduleRangeText(unsigned startSeconds, unsigned endSeconds) {
    char buf[32];
    // Seconds are dropped, and the remainders keep each field at two digits: 30600 to 86400 gives
    // "08:30~24:00".
    std::snprintf(buf, sizeof buf, "%02u:%02u~%02u:%02u", (startSeconds / 3600) % 100, (startSeconds / 60) % 60,
                  (endSeconds / 3600) % 100, (endSeconds / 60) % 60);
    return buf;
}

namespace {
bool twoDigits(const std::string& s, size_t at, int* out) {
    // The cast matters because isdigit is undefined for negative char values.
    if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
        !std::isdigit(static_cast<unsigned char>(s[at + 1])))
        return false;
    *out = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}
}  // namespace

std::vector<ScheduleBar> LayoutScheduleBars(const std::string& ranges, int columnLeft, int columnWidth, int rowTop,
                                            int rowHeight) {
    std::vector<ScheduleBar> bars;
    const size_t n = ranges.size() / kScheduleRangeChars;
    // The scale leaves 12 pixels free on the left and 14 on the right.
    const double w = columnWidth - 26;
    const double hour = w / 24.0, minute = w / 1440.0;
    const double x0 = columnLeft + 12;
    const int y = rowTop + rowHeight / 2 - 3;
    int level = 0, counter = 0, red = 0, blue = 0;
    for (size_t k = 0; k < n; ++k) {
        // The colour of range k: up in red, then back down in blue.
        if (k >= 5 && counter > 0) {
            // Ranges 0 to 4 raise red from 50 to 250. Ranges 5 to 9 keep that red while blue goes
            // 200, 150, 100, 50, 0. The colour moves on before the text is parsed, so an
            // unreadable range still uses up its step.
            level -= 50;
            blue = level;
            --counter;
        } else {
            level += 50;
            red = level;
            ++counter;
        }
        const int green = 128 + int(k);
        const std::string text = ranges.substr(k * kScheduleRangeChars, kScheduleRangeChars);
        int h1, m1, h2, m2;
        if (!twoDigits(text, 0, &h1) || !twoDigits(text, 3, &m1) || !twoDigits(text, 6, &h2) ||
            !twoDigits(text, 9, &m2))
            continue;
        const int xs = int(x0 + h1 * hour + m1 * minute);
        // The minute difference may be negative. With a 266-pixel column at 0, an hour is 10
        // pixels, and 08:30~17:15 runs from 97 to 97 + 90 - 2 = 185.
        const int xe = int(xs + (h2 - h1) * hour + std::ceil((m2 - m1) * minute));
        if (xs == xe) continue;
        ScheduleBar b;
        b.xs = xs;
        b.xe = xe;
        b.y = y;
        b.colour = QColor(std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255));
        // A short bar goes unlabelled, as its text would run into the next one, unless it is the
        // only or last range.
        b.showText = xe - xs > 23 || n < 2 || k + 1 == n;
        b.text = text;
        bars.push_back(std::move(b));
    }
    return bars;
}

void CScheduleListCtrl::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Background and selection as the style draws them, without the text.
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    // The view uses this painter for other cells too, so pen and font changes are undone at the
    // end.
    painter->save();
    painter->setPen(option.palette.color(QPalette::Text));
    const std::string text = index.data(Qt::DisplayRole).toString().toStdString();
    if (index.column() == 0) {
        QFont f = painter->font();
        f.setPixelSize(16);
        f.setBold(false);
        painter->setFont(f);
        painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QString::fromStdString(text));
    } else {
        QFont small = painter->font();
        small.setPixelSize(10);
        painter->setFont(small);
        const QRect r = option.rect;
        for (const ScheduleBar& b : LayoutScheduleBars(text, r.left(), r.width(), r.top(), r.height())) {
            painter->setPen(QPen(b.colour, 5, Qt::SolidLine, Qt::FlatCap));
            painter->drawLine(b.xs, b.y, b.xe, b.y);
            if (b.showText) {
                // The bar's pen has the bar's colour, so the text colour is set again for each
                // label.
                painter->setPen(option.palette.color(QPalette::Text));
                // The label may run past its bar to the cell's right edge, and its box ends just
                // above the 5-pixel line.
                painter->drawText(QRect(QPoint(b.xs, r.top()), QPoint(r.right(), b.y - 3)),
                                  Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, QString::fromStdString(b.text));
            }
        }
    }
    painter->restore();
}
