#pragma once
// "Camera Setup" (dialog 240): which recorder camera each view position
// shows. Sixteen drop-down lists (ids 201-216) of "1" to "16"; a position
// without a selection holds -1.

#include <QDialog>

#include <array>

class QComboBox;

namespace linkview {

class CChannelMapDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CChannelMapDlg(QWidget* parent = nullptr);
    void SetMap(const std::array<int, 16>& map);
    std::array<int, 16> Map() const;
    QComboBox* Combo(int id) const;  // 201..216

private:
    std::array<QComboBox*, 16> combos_{};
};

}  // namespace linkview
