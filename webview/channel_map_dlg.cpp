/*
 * Builds a grid of sixteen drop-down lists and converts between their selections and an array with
 * one entry per view position. A list index equals the array value and is one less than the number
 * shown, so SetMap and Map copy without an offset. The lists are the only store.
 */
#include "webview/channel_map_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace linkview {

CChannelMapDlg::CChannelMapDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Camera Setup");
    QFont f("Tahoma");
    f.setPointSize(8);
    setFont(f);
    auto* box = new QGroupBox("Camera Setup", this);
    auto* grid = new QGridLayout(box);
    for (int col = 0; col < 2; ++col) {
        grid->addWidget(new QLabel("No.", box), 0, col * 2);
        grid->addWidget(new QLabel("Server Channel No.", box), 0, col * 2 + 1);
        for (int row = 0; row < 8; ++row) {
            // Positions run down the left column first: col 1, row 2 is position 10, labelled 11,
            // with object name 211.
            const int p = col * 8 + row;
            grid->addWidget(new QLabel(QString::number(p + 1), box), row + 1, col * 2);
            auto* c = new QComboBox(box);
            c->setObjectName(QString::number(201 + p));
            for (int k = 1; k <= 16; ++k) c->addItem(QString::number(k));
            // Qt selects the first item added to an empty list, so the selection is cleared
            // afterwards.
            c->setCurrentIndex(-1);
            grid->addWidget(c, row + 1, col * 2 + 1);
            combos_[size_t(p)] = c;
        }
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(buttons);
}

void CChannelMapDlg::SetMap(const std::array<int, 16>& map) {
    // A value outside 0 to 15 clears the selection, so Map gives it back as -1.
    for (size_t p = 0; p < 16; ++p) combos_[p]->setCurrentIndex(map[p] >= 0 && map[p] < 16 ? map[p] : -1);
}

std::array<int, 16> CChannelMapDlg::Map() const {
    std::array<int, 16> m{};
    for (size_t p = 0; p < 16; ++p) m[p] = combos_[p]->currentIndex();
    return m;
}

// An id outside the range gives null.
QComboBox* CChannelMapDlg::Combo(int id) const {
    return id >= 201 && id <= 216 ? combos_[size_t(id - 201)] : nullptr;
}

}  // namespace linkview
