#include "client/ui/ez_list.h"

#include "client/ui/ez_list_editors.h"
#include "client/ui/ez_list_model.h"
#include "client/ui/ez_list_tip.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>
#include <numeric>

namespace fl {

namespace {

constexpr QColor kGridColor(192, 192, 192);

std::uint32_t Bit(int id) { return 1u << (unsigned(id) % 32u); }

Qt::Alignment AlignFor(int format) {
    switch (format) {
    case kFmtRight: return Qt::AlignRight;
    case kFmtCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
    }
}

// A decimal integer as the C library reads one: leading blanks, a sign,
// digits up to the first other character; saturated instead of overflowing.
std::int64_t DecimalValue(const QString& s) {
    int i = 0;
    const int n = int(s.size());
    while (i < n && (s[i] == u' ' || s[i] == u'\t')) ++i;
    bool neg = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
    std::int64_t v = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 10 - 9;
    for (; i < n && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        if (v > kMax) {
            v = std::numeric_limits<std::int64_t>::max() / 10;
            continue;
        }
        v = v * 10 + (s[i].unicode() - u'0');
    }
    return neg ? -v : v;
}

// The image blended half with a colour, as a selected or cut image shows.
QPixmap Blended(const QPixmap& pm, const QColor& c) {
    QPixmap out(pm.size());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap(0, 0, pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    QColor half = c;
    half.setAlpha(128);
    p.fillRect(out.rect(), half);
    return out;
}

}  // namespace

// ---- column set -------------------------------------------------------

int CColumnSet::AddColumn(int id, const QString& title, const QString& title2, int format, int width,
                          std::uint32_t flags, std::int32_t value, const QString& text3) {
    if (id < 0 || id > 31) return -1;
    defs_.push_back(ColumnDef{id, title, title2, format, width, flags, value, text3});
    return int(defs_.size()) - 1;
}

void CColumnSet::SetOrder(int count, const int* ids) {
    order_.clear();
    if (count < 1 || !ids) return;
    order_.assign(ids, ids + count);
}

const ColumnDef* CColumnSet::Find(int id) const {
    for (const ColumnDef& d : defs_)
        if (d.id == id) return &d;
    return nullptr;
}

// ---- model ------------------------------------------------------------

CEzListModel::CEzListModel(CEzListCtrl* list) : QAbstractTableModel(list), list_(list) {}

int CEzListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int CEzListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(ids_.size()); }

QVariant CEzListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= int(ids_.size())) return {};
    if (role == Qt::DisplayRole) return list_->GetCellText(index.row(), ids_[size_t(index.column())]);
    return {};
}

QVariant CEzListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || section < 0 || section >= int(ids_.size())) return {};
    const ColumnDef* d = list_->ColumnSet() ? list_->ColumnSet()->Find(ids_[size_t(section)]) : nullptr;
    if (!d) return {};
    if (role == Qt::DisplayRole)
        return (d->flags & kColHeaderImage) ? QString::number(d->value) + u'_' : d->title;
    if (role == Qt::TextAlignmentRole) return int(AlignFor(d->format) | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags CEzListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Editors open only through the list's own calls (no edit triggers).
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

int CEzListModel::InsertRow(int index, std::uint32_t itemData) {
    index = std::clamp(index, 0, int(rows_.size()));
    beginInsertRows({}, index, index);
    rows_.insert(rows_.begin() + index, Row{itemData, {}});
    endInsertRows();
    return index;
}

bool CEzListModel::RemoveRow(int row) {
    if (row < 0 || row >= int(rows_.size())) return false;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    return true;
}

void CEzListModel::Clear() {
    if (rows_.empty()) return;
    beginRemoveRows({}, 0, int(rows_.size()) - 1);
    rows_.clear();
    endRemoveRows();
}

std::uint32_t CEzListModel::ItemData(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)].itemData : 0;
}

bool CEzListModel::FixedText(int row, int columnId, QString* text) const {
    if (row < 0 || row >= int(rows_.size())) return false;
    for (const auto& [id, t] : rows_[size_t(row)].fixed)
        if (id == columnId) {
            *text = t;
            return true;
        }
    return false;
}

void CEzListModel::SetFixedText(int row, int columnId, const QString& text) {
    if (row < 0 || row >= int(rows_.size())) return;
    for (auto& [id, t] : rows_[size_t(row)].fixed)
        if (id == columnId) {
            t = text;
            return;
        }
    rows_[size_t(row)].fixed.emplace_back(columnId, text);
}

void CEzListModel::ClearFixedText(int row, int columnId) {
    if (row < 0 || row >= int(rows_.size())) return;
    auto& f = rows_[size_t(row)].fixed;
    f.erase(std::remove_if(f.begin(), f.end(), [&](const auto& e) { return e.first == columnId; }), f.end());
}

void CEzListModel::SetColumns(std::vector<int> ids) {
    beginResetModel();
    ids_ = std::move(ids);
    endResetModel();
}

void CEzListModel::MoveColumn(int from, int to) {
    if (from < 0 || from >= int(ids_.size()) || to < 0 || to > int(ids_.size())) return;
    if (to == from || to == from + 1) return;
    if (!beginMoveColumns({}, from, from, {}, to)) return;
    const int id = ids_[size_t(from)];
    ids_.erase(ids_.begin() + from);
    ids_.insert(ids_.begin() + (to > from ? to - 1 : to), id);
    endMoveColumns();
}

void CEzListModel::Permute(const std::vector<int>& perm) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newOf(perm.size());
    std::vector<Row> rows(perm.size());
    for (size_t i = 0; i < perm.size(); ++i) {
        rows[i] = std::move(rows_[size_t(perm[i])]);
        newOf[size_t(perm[i])] = int(i);
    }
    rows_ = std::move(rows);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to.append(i.row() < int(newOf.size()) ? index(newOf[size_t(i.row())], i.column()) : QModelIndex());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CEzListModel::RowChanged(int row) {
    if (row < 0 || row >= int(rows_.size()) || ids_.empty()) return;
    emit dataChanged(index(row, 0), index(row, int(ids_.size()) - 1), {Qt::DisplayRole});
}

// ---- delegate ---------------------------------------------------------

CEzListDelegate::CEzListDelegate(CEzListCtrl* list) : QStyledItemDelegate(list), list_(list) {}

void CEzListDelegate::ApplyFormat(const CCellInfo& info, const QFont& normal, QFont* font, QColor* color,
                                  bool* colorGiven) {
    QFont f = normal;
    if (info.flags & kCellOwnFont) {
        f = info.font;
    } else if (info.flags & kCellBold) {
        f.setWeight(QFont::Bold);
    } else if (info.flags & kCellItalic) {
        f.setItalic(true);
    } else if (info.flags & kCellUnderline) {
        f.setUnderline(true);
    }
    *font = f;
    if (info.flags & kCellTextColor) {
        *color = info.textColor;
        *colorGiven = true;
    }
}

void CEzListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    CEzListCtrl& L = *list_;
    const int row = index.row();
    const int pos = index.column();
    const int id = L.ColumnId(pos);
    const std::uint32_t opts = L.Options();
    const QRect cell = option.rect;
    const bool highlighted = L.RowHighlighted(row);
    const QPalette& pal = L.palette();
    const QColor rowColor = highlighted ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText);
    const bool current = (opts & kEzPlainCurrentCell) && L.CurrentColumn() == pos && L.FocusedRow() == row;
    const bool image = (opts & kEzDrawImages) && (L.ImageMask() & Bit(id));

    p->save();
    p->fillRect(cell, highlighted ? L.HighlightColor() : L.TextBackground());

    const QString text = L.GetCellText(row, id);
    QFont font = L.font();
    QColor color = current ? pal.color(QPalette::ButtonText) : rowColor;
    bool given = false;
    if (opts & kEzAskFormat) {
        if (pos == 0 || !(opts & kEzFormatFirstColumn)) {
            CCellInfo info;
            info.kind = kCellFormat;
            info.row = row;
            info.columnId = id;
            info.itemData = L.ItemData(row);
            if (L.AskOwner(info)) ApplyFormat(info, L.font(), &font, &color, &given);
            if (pos == 0) {
                cacheRow_ = row;
                cacheFont_ = font;
                cacheColor_ = given ? color : QColor();
                cacheColorGiven_ = given;
            }
        } else if (cacheRow_ == row) {
            // Column 0's answer stays for the rest of the row.
            font = cacheFont_;
            if (cacheColorGiven_) color = cacheColor_;
        } else {
            CCellInfo info;
            info.kind = kCellFormat;
            info.row = row;
            info.columnId = L.ColumnId(0);
            info.itemData = L.ItemData(row);
            bool g = false;
            QColor c;
            if (L.AskOwner(info)) ApplyFormat(info, L.font(), &font, &c, &g);
            cacheRow_ = row;
            cacheFont_ = font;
            cacheColor_ = c;
            cacheColorGiven_ = g;
            if (g) color = c;
        }
    }

    const QRect textRect = pos == 0 ? cell.adjusted(2, 0, -2, 0) : cell.adjusted(6, 0, -6, 0);
    if (current && (pos != 0 || textRect.width() > 4)) p->fillRect(pos == 0 ? textRect : cell, L.TextBackground());
    if (!text.isEmpty() && !textRect.isEmpty()) {
        if (image) {
            bool ok = false;
            int n = text.toInt(&ok);
            if (!ok) n = 0;
            const auto& imgs = L.Images();
            if (n >= 0 && n < int(imgs.size())) {
                QPixmap pm = highlighted ? Blended(imgs[size_t(n)], L.HighlightColor()) : imgs[size_t(n)];
                if (pos == 0) {
                    p->setClipRect(QRect(textRect.left(), textRect.top(), 16, textRect.height() - 1));
                    p->drawPixmap(textRect.topLeft(), pm);
                } else {
                    const int w = pm.width();
                    const int h = std::min(pm.height(), cell.height() - 1);
                    const QRect target(cell.left() + (cell.width() - w) / 2, cell.top() + (cell.height() - h) / 2, w, h);
                    p->setClipRect(target.intersected(cell));
                    p->drawPixmap(target.topLeft(), pm, QRect(0, 0, w, h));
                }
                p->setClipping(false);
            }
        } else {
            p->setFont(font);
            p->setPen(color);
            const QString shown =
                pos == 0 ? text : QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width());
            p->drawText(textRect, int(AlignFor(L.ColumnFormat(pos)) | Qt::AlignVCenter | Qt::TextSingleLine),
                        shown);
        }
    }
    if (opts & kEzVerticalGrid) {
        p->setPen(kGridColor);
        p->drawLine(cell.right(), cell.bottom(), cell.right(), cell.top());
    }
    p->restore();
}

void CEzListDelegate::Prepare(EditorKind kind, bool clickThrough, QStringList choices, QString text) const {
    kind_ = kind;
    clickThrough_ = clickThrough;
    choices_ = std::move(choices);
    text_ = std::move(text);
    last_ = nullptr;
}

QWidget* CEzListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    QWidget* w = nullptr;
    switch (kind_) {
    case kText: {
        auto* e = new CCellEdit(list_, index.row(), index.column(), text_, clickThrough_, parent);
        e->setAlignment(AlignFor(list_->ColumnFormat(index.column())) | Qt::AlignVCenter);
        w = e;
        break;
    }
    case kDropList:
    case kEditCombo: {
        auto* c = new CCellComboEditor(list_, index.row(), index.column(), text_, choices_, kind_ == kEditCombo,
                                       clickThrough_, parent);
        list_->activeCombo_ = c;
        w = c;
        break;
    }
    case kNone: return nullptr;
    }
    kind_ = kNone;
    choices_.clear();
    if (list_->Options() & kEzAskFormat) {
        CCellInfo info;
        info.kind = kCellFormat;
        info.row = index.row();
        info.columnId = list_->ColumnId(index.column());
        info.itemData = list_->ItemData(index.row());
        if (list_->AskOwner(info)) {
            QFont f;
            QColor c;
            bool given = false;
            ApplyFormat(info, list_->font(), &f, &c, &given);
            w->setFont(f);
            if (given) {
                if (auto* e = qobject_cast<CCellEdit*>(w)) {
                    QPalette pal = e->palette();
                    pal.setColor(QPalette::Text, c);
                    e->setPalette(pal);
                } else if (auto* cb = qobject_cast<CCellComboEditor*>(w)) {
                    cb->SetTextColor(c);
                }
            }
        }
    }
    last_ = open_ = w;
    return w;
}

void CEzListDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const {
    // The view commits an open editor when it moves on by itself.
    if (auto* e = qobject_cast<CCellEdit*>(editor)) e->Finish(true, -2);
    else if (auto* c = qobject_cast<CCellComboEditor*>(editor)) c->EndEdit(nullptr, -2);
}

void CEzListDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem&, const QModelIndex& index) const {
    const QRect cell = list_->visualRect(index);
    const bool combo = qobject_cast<CCellComboEditor*>(editor) != nullptr;
    const int left = cell.left() + 6;
    int right = combo ? cell.left() + cell.width() : cell.left() + cell.width() - 6;
    right = std::min(right, list_->viewport()->width());
    editor->setGeometry(QRect(QPoint(left, cell.top() + 1), QPoint(right - 1, cell.bottom() - 2)));
}

void CEzListDelegate::destroyEditor(QWidget* editor, const QModelIndex&) const {
    if (open_ == editor) open_ = nullptr;
    if (last_ == editor) last_ = nullptr;
    if (auto* c = qobject_cast<CCellComboEditor*>(editor)) list_->ForgetCombo(c);
    editor->deleteLater();
}

bool CEzListDelegate::eventFilter(QObject*, QEvent*) {
    // The editors handle their own keys and focus.
    return false;
}

// ---- list -------------------------------------------------------------

CEzListCtrl::CEzListCtrl(QWidget* parent, int controlId) : QTableView(parent), controlId_(controlId) {
    model_ = new CEzListModel(this);
    delegate_ = new CEzListDelegate(this);
    header_ = new CEzListHeader(this);
    setHorizontalHeader(header_);
    setModel(model_);
    setItemDelegate(delegate_);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight_);
    setShowGrid(false);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    textBk_ = palette().color(QPalette::Base);
    highlight_ = palette().color(QPalette::Highlight);
    header_->SetColumnMovedHandler([this](int& from, int& to) {
        if (from == 0) return;
        if (to == 0) to = 1;
        if (from == to) return;
        const int f = from, t = to;
        if (from > to) ++from;
        MoveColumn(f, t);
    });
    connect(header_, &QHeaderView::sectionClicked, this, &CEzListCtrl::HeaderClicked);
    connect(header_, &QHeaderView::sectionResized, this, &CEzListCtrl::OnSectionResized);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { UpdateScrollBars(); });
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { UpdateScrollBars(); });
    // A scroll bar used by the mouse gives the list the focus, as its own scrolling does.
    for (QScrollBar* sb : {verticalScrollBar(), horizontalScrollBar()})
        connect(sb, &QScrollBar::actionTriggered, this, [this] { setFocus(Qt::MouseFocusReason); });
    tip_ = new CEzListTip(this);
    SetOptions(0, 0);
}

CEzListCtrl::~CEzListCtrl() {
    // Editors are destroyed with the viewport, after this object is gone.
    for (CCellComboEditor* c : findChildren<CCellComboEditor*>()) c->DetachFromList();
    for (CCellEdit* e : findChildren<CCellEdit*>()) e->DetachFromList();
    activeCombo_ = nullptr;
    delete tip_;
}

CColumnSet& CEzListCtrl::NewColumnSet() {
    columns_ = std::make_unique<CColumnSet>();
    return *columns_;
}

void CEzListCtrl::SetOptions(std::uint32_t remove, std::uint32_t add) {
    options_ = (options_ & ~remove) | add;
    const auto policy = (options_ & kEzScrollBarsAlways) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    setVerticalScrollBarPolicy(policy);
    setHorizontalScrollBarPolicy(policy);
    UpdateScrollBars();
    viewport()->update();
}

bool CEzListCtrl::ApplyColumns() {
    if (!columns_ || !header_) return false;
    EndActiveEditor(false);
    dropListMask_ = editComboMask_ = textEditMask_ = numericMask_ = dottedMask_ = imageMask_ = 0;
    std::vector<int> ids;
    for (int id : columns_->Order()) {
        const ColumnDef* d = columns_->Find(id);
        if (!d) continue;
        ids.push_back(id);
        const std::uint32_t b = Bit(id);
        if (d->flags & kColDropList) dropListMask_ |= b;
        if (d->flags & kColEditCombo) editComboMask_ |= b;
        if (d->flags & kColTextEdit) textEditMask_ |= b;
        if (d->flags & kColNumericSort) numericMask_ |= b;
        if (d->flags & kColDottedSort) dottedMask_ |= b;
        if (d->flags & kColImage) imageMask_ |= b;
        if (d->flags & kColSortable) {
            header_->AddSortableBits(b);
            header_->AddSortBits(b);
        }
        if (d->flags & kColNoArrow) header_->AddNoArrowBits(b);
        if (d->flags & kColFixedWidth) header_->AddFixedWidthBits(b);
    }
    resizing_ = true;
    model_->SetColumns(ids);
    for (size_t i = 0; i < ids.size(); ++i) header_->resizeSection(int(i), columns_->Find(ids[i])->width);
    resizing_ = false;
    ApplyHeaderModes();
    currentColumn_ = currentColumn_ >= int(ids.size()) ? -1 : currentColumn_;
    header_->viewport()->update();
    viewport()->update();
    return true;
}

void CEzListCtrl::ApplyHeaderModes() {
    for (int i = 0; i < ColumnCount(); ++i)
        header_->setSectionResizeMode(i, (header_->FixedWidthBits() & Bit(ColumnId(i))) ? QHeaderView::Fixed
                                                                                       : QHeaderView::Interactive);
}

void CEzListCtrl::SetRowHeight(int height) {
    rowHeight_ = height;
    verticalHeader()->setDefaultSectionSize(height);
    UpdateScrollBars();
}

void CEzListCtrl::SetTextCallback(TextCallback cb) {
    text_ = std::move(cb);
    viewport()->update();
}

void CEzListCtrl::SetImages(const std::vector<QPixmap>& images) {
    images_ = images;
    viewport()->update();
}

int CEzListCtrl::AddRow(int index, std::uint32_t itemData) { return model_->InsertRow(index, itemData); }

// The rows an editor sits on go away: it is cancelled, not committed.
void CEzListCtrl::DeleteAllRows() {
    EndActiveEditor(false);
    model_->Clear();
}

bool CEzListCtrl::DeleteRow(int row) {
    EndActiveEditor(false);
    return model_->RemoveRow(row);
}

int CEzListCtrl::RowCount() const { return model_->rowCount(); }

std::uint32_t CEzListCtrl::ItemData(int row) const { return model_->ItemData(row); }

void CEzListCtrl::UpdateRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    QRect r = visualRect(model_->index(row, 0));
    viewport()->update(QRect(0, r.top(), viewport()->width(), r.height()));
}

int CEzListCtrl::ColumnCount() const { return model_->columnCount(); }

int CEzListCtrl::ColumnId(int position) const {
    const auto& ids = model_->Columns();
    return position >= 0 && position < int(ids.size()) ? ids[size_t(position)] : -1;
}

int CEzListCtrl::ColumnPosition(int columnId) const {
    const auto& ids = model_->Columns();
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == columnId) return int(i);
    return -1;
}

int CEzListCtrl::ColumnWidth(int position) const {
    return position >= 0 && position < ColumnCount() ? header_->sectionSize(position) : 0;
}

std::uint32_t CEzListCtrl::ColumnFlags(int position) const {
    const ColumnDef* d = columns_ ? columns_->Find(ColumnId(position)) : nullptr;
    return d ? d->flags : 0;
}

int CEzListCtrl::ColumnFormat(int position) const {
    const ColumnDef* d = columns_ ? columns_->Find(ColumnId(position)) : nullptr;
    return d ? d->format : kFmtLeft;
}

void CEzListCtrl::MoveColumn(int from, int to) {
    if (from == 0) return;
    if (to == 0) to = 1;
    if (from == to || from < 0 || from >= ColumnCount() || to > ColumnCount()) return;
    EndActiveEditor(true);
    std::vector<int> widths;
    for (int i = 0; i < ColumnCount(); ++i) widths.push_back(header_->sectionSize(i));
    const int w = widths[size_t(from)];
    widths.erase(widths.begin() + from);
    const int at = to > from ? to - 1 : to;
    widths.insert(widths.begin() + at, w);
    setUpdatesEnabled(false);
    model_->MoveColumn(from, to);
    resizing_ = true;
    for (size_t i = 0; i < widths.size(); ++i) header_->resizeSection(int(i), widths[i]);
    resizing_ = false;
    ApplyHeaderModes();
    setUpdatesEnabled(true);
    viewport()->update();
    header_->viewport()->update();
    emit columnMoved(from, to);
}

QString CEzListCtrl::GetCellText(int row, int columnId) const { return GetCellText(row, columnId, ItemData(row)); }

QString CEzListCtrl::GetCellText(int row, int columnId, std::uint32_t itemData) const {
    QString t;
    if (text_) text_(row, columnId, itemData, t);
    else model_->FixedText(row, columnId, &t);
    return t;
}

int CEzListCtrl::AskOwner(CCellInfo& info) {
    info.controlId = controlId_;
    if (cellInfo_) return cellInfo_(info);
    if (auto* owner = dynamic_cast<IEzListOwner*>(parentWidget())) return owner->EzListCellInfo(info);
    return 0;
}

bool CEzListCtrl::GetCellRect(int row, int position, QRect& rect) const {
    if (row < 0 || row >= RowCount() || position < 0 || position >= ColumnCount()) return false;
    if (ColumnWidth(position) < 5) return false;
    rect = visualRect(model_->index(row, position));
    return true;
}

bool CEzListCtrl::EnsureColumnVisible(int position) {
    if (position < 0 || position >= ColumnCount()) return false;
    const int left = header_->sectionViewportPosition(position);
    const int w = header_->sectionSize(position);
    const int vw = viewport()->width();
    QScrollBar* sb = horizontalScrollBar();
    if (left < 0) sb->setValue(sb->value() + left);
    else if (left + w > vw) sb->setValue(sb->value() + std::min(left, left + w - vw));
    return true;
}

int CEzListCtrl::CellFromPoint(const QPoint& p, int* position) const {
    if (position) *position = -1;
    if (p.x() < 0 || p.x() >= viewport()->width() || p.y() < 0) return -1;
    const int row = rowAt(p.y());
    if (row < 0) return -1;
    const int pos = columnAt(p.x());
    if (pos < 0) return -1;
    if (position) *position = pos;
    return row;
}

void CEzListCtrl::SetCurrentColumn(int position) {
    if (position == currentColumn_) return;
    currentColumn_ = position;
    viewport()->update();
}

int CEzListCtrl::FocusedRow() const {
    const QModelIndex i = selectionModel() ? selectionModel()->currentIndex() : QModelIndex();
    return i.isValid() ? i.row() : -1;
}

void CEzListCtrl::SelectRow(int row, bool exclusive) {
    if (row < 0 || row >= RowCount()) return;
    selectionModel()->setCurrentIndex(model_->index(row, 0), exclusive ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                                                        : QItemSelectionModel::Select | QItemSelectionModel::Rows);
    viewport()->update();
}

void CEzListCtrl::DeselectRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    selectionModel()->select(model_->index(row, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    viewport()->update();
}

std::vector<int> CEzListCtrl::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CEzListCtrl::SetShowSelectionAlways(bool on) {
    showSelectionAlways_ = on;
    viewport()->update();
}

bool CEzListCtrl::ListFocused() const {
    if (hasFocus() || viewport()->hasFocus()) return true;
    const QWidget* f = QApplication::focusWidget();
    return f && isAncestorOf(f);
}

bool CEzListCtrl::RowHighlighted(int row) const {
    if (!selectionModel() || !selectionModel()->isRowSelected(row, {})) return false;
    return ListFocused() || showSelectionAlways_;
}

// ---- editors ----------------------------------------------------------

QWidget* CEzListCtrl::ActiveEditor() const { return delegate_->OpenEditor(); }

void CEzListCtrl::CloseEditorWidget(QWidget* editor) {
    if (!editor || delegate_->OpenEditor() != editor) return;
    delegate_->ForgetOpen(editor);  // its hiding must not close it twice
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void CEzListCtrl::EndActiveEditor(bool commit) {
    QWidget* open = ActiveEditor();
    if (auto* e = qobject_cast<CCellEdit*>(open)) {
        if (!commit) e->Cancel();
        e->Finish(commit);
    } else if (auto* c = qobject_cast<CCellComboEditor*>(open)) {
        if (commit) c->EndEdit(nullptr);
        else c->Cancel();
    }
}

void CEzListCtrl::ForgetCombo(CCellComboEditor* e) {
    if (activeCombo_ == e) activeCombo_ = nullptr;
}

QWidget* CEzListCtrl::StartEditor(int row, int position, int kind, bool clickThrough) {
    if (row < 0 || row >= RowCount() || position < 0 || position >= ColumnCount()) return nullptr;
    EndActiveEditor(true);
    const QModelIndex index = model_->index(row, position);
    scrollTo(index, QAbstractItemView::EnsureVisible);
    EnsureColumnVisible(position);
    if (ColumnWidth(position) < 5) return nullptr;
    const int id = ColumnId(position);
    QString text = GetCellText(row, id);
    QStringList choices;
    if (kind != CEzListDelegate::kText) {
        CCellInfo info;
        info.kind = kCellChoices;
        info.row = row;
        info.columnId = id;
        info.itemData = ItemData(row);
        info.text = text;
        info.choices = &choices;
        if (!AskOwner(info)) return nullptr;
        text = info.text;
    }
    delegate_->Prepare(CEzListDelegate::EditorKind(kind), clickThrough, std::move(choices), text);
    const QPoint click = pressPoint_;
    if (!edit(index, QAbstractItemView::AllEditTriggers, nullptr)) return nullptr;
    QWidget* w = delegate_->LastEditor();
    if (w && clickThrough) {
        const QPoint at = w->mapFrom(viewport(), click);
        if (auto* e = qobject_cast<CCellEdit*>(w)) {
            e->deselect();
            e->setCursorPosition(e->cursorPositionAt(at));
        } else if (auto* c = qobject_cast<CCellComboEditor*>(w)) {
            if (c->ButtonRect().contains(at)) c->OpenDropList();
        }
    }
    return w;
}

CCellEdit* CEzListCtrl::StartTextEdit(int row, int position, bool clickThrough) {
    return qobject_cast<CCellEdit*>(StartEditor(row, position, CEzListDelegate::kText, clickThrough));
}

CCellComboEditor* CEzListCtrl::StartComboEdit(int row, int position, bool editable, bool clickThrough) {
    return qobject_cast<CCellComboEditor*>(StartEditor(
        row, position, editable ? CEzListDelegate::kEditCombo : CEzListDelegate::kDropList, clickThrough));
}

QWidget* CEzListCtrl::StartCellEditor(int row, int position, bool clickThrough) {
    const std::uint32_t b = Bit(ColumnId(position));
    if (ColumnId(position) < 0) return nullptr;
    if (textEditMask_ & b) return StartTextEdit(row, position, clickThrough);
    if (dropListMask_ & b) return StartComboEdit(row, position, false, clickThrough);
    if (editComboMask_ & b) return StartComboEdit(row, position, true, clickThrough);
    return nullptr;
}

void CEzListCtrl::EndLabelEdit(int row, int position, const QString* value) {
    if (!value) return;
    const int id = ColumnId(position);
    std::vector<int> rows;
    const std::vector<int> selected = SelectedRows();
    if ((options_ & kEzEditAllSelected) && selected.size() >= 2) rows = selected;
    else rows.push_back(row);
    for (int r : rows) {
        if (r < 0 || r >= RowCount()) continue;
        CCellInfo info;
        info.kind = kCellEdited;
        info.row = r;
        info.columnId = id;
        info.itemData = ItemData(r);
        info.text = *value;
        const int answer = AskOwner(info);
        if (answer) model_->SetFixedText(r, id, info.text);
        else model_->ClearFixedText(r, id);
        model_->RowChanged(r);
        emit cellEdited(r, id, info.text, answer != 0);
    }
}

// ---- navigation -------------------------------------------------------

bool CEzListCtrl::HasEditor(int position) const {
    const int id = ColumnId(position);
    return id >= 0 && ((textEditMask_ | dropListMask_ | editComboMask_) & Bit(id));
}

void CEzListCtrl::Navigate(int code, int row, int position) {
    const int rows = RowCount();
    const int cols = ColumnCount();
    switch (code) {
    case kNavNextEditable:
    case kNavPrevEditable: {
        if (cols == 0) return;
        const int step = code == kNavNextEditable ? 1 : -1;
        int r = row, c = position + step;
        for (;;) {
            if (c >= cols) {
                ++r;
                c = 0;
            } else if (c < 0) {
                --r;
                c = cols - 1;
            }
            if (r < 0 || r >= rows) return;
            if (HasEditor(c)) break;
            c += step;
        }
        SetCurrentColumn(c);
        const std::vector<int> sel = SelectedRows();
        if (sel.size() == 1 && sel[0] != r) selectionModel()->clearSelection();
        SelectRow(r, false);
        StartCellEditor(r, c, false);
        return;
    }
    case kNavLeft:
    case kNavRight: {
        if (code == kNavLeft && currentColumn_ > 0) SetCurrentColumn(currentColumn_ - 1);
        else if (code == kNavRight && currentColumn_ < cols - 1) SetCurrentColumn(currentColumn_ + 1);
        viewport()->update();
        EnsureColumnVisible(currentColumn_);
        return;
    }
    case kNavRowUp:
    case kNavRowDown: {
        const int f = FocusedRow();
        const int t = f + (code == kNavRowUp ? -1 : 1);
        if (f < 0 || t < 0 || t >= rows) return;
        const std::vector<int> sel = SelectedRows();
        if (sel.size() == 1 && sel[0] == f) DeselectRow(f);
        SelectRow(t, false);
        return;
    }
    default: return;
    }
}

// ---- sorting ----------------------------------------------------------

void CEzListCtrl::HeaderClicked(int position) {
    if (!(options_ & kEzHeaderSorts)) return;
    if (position < 0 || position >= ColumnCount()) return;
    if (columns_) {
        const ColumnDef* d = columns_->Find(ColumnId(position));
        if (d && !(d->flags & kColSortable)) return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ascending = !header_->IsAscending(position);
    header_->SetSortColumn(position, ascending);
    SortByColumn(position, ascending);
    QApplication::restoreOverrideCursor();
}

void CEzListCtrl::SortByColumn(int position, bool ascending) {
    const int id = ColumnId(position);
    if (id < 0) return;
    EndActiveEditor(true);
    const int n = RowCount();
    std::vector<int> perm(static_cast<size_t>(n));
    std::iota(perm.begin(), perm.end(), 0);
    const bool dotted = dottedMask_ & Bit(id);
    const bool numeric = !dotted && (numericMask_ & Bit(id));
    if (numeric || dotted) {
        std::vector<std::int64_t> keys(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) {
            QString t = GetCellText(r, id);
            if (dotted) t.remove(u'.');
            keys[size_t(r)] = DecimalValue(t);
        }
        std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) {
            return ascending ? keys[size_t(a)] < keys[size_t(b)] : keys[size_t(b)] < keys[size_t(a)];
        });
    } else {
        std::vector<QString> keys(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) keys[size_t(r)] = GetCellText(r, id);
        std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) {
            const int c = QString::compare(keys[size_t(a)], keys[size_t(b)], Qt::CaseInsensitive);
            return ascending ? c < 0 : c > 0;
        });
    }
    model_->Permute(perm);
    const std::vector<int> sel = SelectedRows();
    if (!sel.empty()) scrollTo(model_->index(sel.front(), 0), QAbstractItemView::EnsureVisible);
    viewport()->update();
    emit sorted(position, ascending);
}

// ---- events -----------------------------------------------------------

void CEzListCtrl::UpdateScrollBars() {
    if (!(options_ & kEzScrollBarsAlways)) {
        verticalScrollBar()->setEnabled(true);
        horizontalScrollBar()->setEnabled(true);
        return;
    }
    verticalScrollBar()->setEnabled(verticalScrollBar()->maximum() > 0);
    horizontalScrollBar()->setEnabled(RowCount() > 0 && horizontalScrollBar()->maximum() > 0);
}

void CEzListCtrl::InvalidateCell(int row, int position) {
    if (row < 0 || position < 0) return;
    viewport()->update(visualRect(model_->index(row, position)));
}

void CEzListCtrl::OnSectionResized(int position, int oldSize, int newSize) {
    if (resizing_) return;
    if (position != 0 && newSize < 16) {
        resizing_ = true;
        header_->resizeSection(position, oldSize);
        resizing_ = false;
    }
    viewport()->update();
}

QRect CEzListCtrl::RowBounds(int row) const {
    const QRect first = visualRect(model_->index(row, 0));
    const int left = -horizontalOffset();
    int right = left + header_->length();
    if ((options_ & kEzRowToRightEdge) && right < viewport()->width()) right = viewport()->width();
    return QRect(QPoint(left, first.top()), QPoint(right - 1, first.bottom()));
}

void CEzListCtrl::paintEvent(QPaintEvent* e) {
    delegate_->ResetFormatCache();
    QTableView::paintEvent(e);
    const int rows = RowCount();
    if (rows == 0 || ColumnCount() == 0) return;
    QPainter p(viewport());
    const int first = std::max(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    if (last < 0) last = rows - 1;
    const int colsEnd = -horizontalOffset() + header_->length();
    const int focused = FocusedRow();
    for (int r = first; r <= last; ++r) {
        const QRect b = RowBounds(r);
        if (b.right() >= colsEnd)
            p.fillRect(QRect(QPoint(colsEnd, b.top()), b.bottomRight()),
                       RowHighlighted(r) ? highlight_ : textBk_);
        int answer = 0;
        if (options_ & kEzTellRowPainted) {
            CRowPaintInfo info;
            info.kind = kCellRowPainted;
            info.row = r;
            info.columnId = ColumnId(0);
            info.itemData = ItemData(r);
            info.painter = &p;
            info.rect = b;
            p.save();
            answer = AskOwner(info);
            p.restore();
        }
        if (!answer && (options_ & kEzHorizontalGrid)) {
            p.setPen(kGridColor);
            p.drawLine(b.left(), b.bottom(), b.right(), b.bottom());
        }
        if (r == focused) {
            QPen pen(Qt::black);
            pen.setStyle(Qt::DotLine);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawRect(b.adjusted(0, 0, -1, -2));
        }
    }
}

void CEzListCtrl::resizeEvent(QResizeEvent* e) {
    QTableView::resizeEvent(e);
    UpdateScrollBars();
}

// The combo editor's drop list floats over the rows; a click on it belongs to it.
bool CEzListCtrl::ForwardToDropList(QMouseEvent* e) {
    if (!activeCombo_ || !activeCombo_->DropList()) return false;
    CCellDropList* d = activeCombo_->DropList();
    const QPoint g = e->globalPosition().toPoint();
    if (!d->rect().contains(d->mapFromGlobal(g))) return false;
    QMouseEvent fwd(e->type(), d->viewport()->mapFromGlobal(g), g, e->button(), e->buttons(), e->modifiers());
    QApplication::sendEvent(d->viewport(), &fwd);
    return true;
}

void CEzListCtrl::mousePressEvent(QMouseEvent* e) {
    ownPress_ = false;
    if (ForwardToDropList(e)) return;
    setFocus(Qt::MouseFocusReason);
    if (e->button() != Qt::LeftButton || (e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
        QTableView::mousePressEvent(e);
        int pos = -1;
        if (CellFromPoint(e->position().toPoint(), &pos) >= 0 && pos != currentColumn_) SetCurrentColumn(pos);
        return;
    }
    ownPress_ = true;
    pressPoint_ = e->position().toPoint();
    int pos = -1;
    const int row = CellFromPoint(pressPoint_, &pos);
    if (row >= 0) {
        if (pos != currentColumn_) SetCurrentColumn(pos);
        if (FocusedRow() != row) SelectRow(row, true);
        else StartCellEditor(row, pos, true);
    }
    if (click_) click_(row, pos);
}

void CEzListCtrl::mouseReleaseEvent(QMouseEvent* e) {
    if (ForwardToDropList(e)) return;
    if (ownPress_) {
        ownPress_ = false;
        return;
    }
    QTableView::mouseReleaseEvent(e);
}

void CEzListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
    const int row = CellFromPoint(e->position().toPoint(), nullptr);
    if (row >= 0) emit rowActivated(row);
}

void CEzListCtrl::mouseMoveEvent(QMouseEvent* e) {
    if ((options_ & kEzTooltips) && e->buttons() == Qt::NoButton && e->modifiers() == Qt::NoModifier && tip_ &&
        hasFocus()) {
        int pos = -1;
        const int row = CellFromPoint(e->position().toPoint(), &pos);
        if (row >= 0) {
            const int id = ColumnId(pos);
            const bool image = (options_ & kEzDrawImages) && (imageMask_ & Bit(id));
            if (!image) {
                QRect cell = visualRect(model_->index(row, pos));
                cell.setBottom(cell.bottom() - 1);
                tip_->Show(cell, GetCellText(row, id), pos == 0 ? 2 : 5);
            }
        }
    }
    if (e->buttons() != Qt::NoButton && ownPress_) return;  // no rubber-band selection after our own press
    QTableView::mouseMoveEvent(e);
}

void CEzListCtrl::keyPressEvent(QKeyEvent* e) {
    if ((options_ & kEzTooltips) && tip_ && tip_->isVisible()) tip_->HideTip();
    const int cols = ColumnCount();
    switch (e->key()) {
    case Qt::Key_Left:
        if (currentColumn_ <= 0) return;
        SetCurrentColumn(currentColumn_ - 1);
        if (FocusedRow() >= 0) EnsureColumnVisible(currentColumn_);
        return;
    case Qt::Key_Right:
        if (currentColumn_ >= cols - 1) return;
        SetCurrentColumn(currentColumn_ + 1);
        if (FocusedRow() >= 0) EnsureColumnVisible(currentColumn_);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (!(options_ & (kEzEnterActivates | kEzEnterEdits))) break;
        const std::vector<int> sel = SelectedRows();
        if (!sel.empty() && currentColumn_ >= 0 && (options_ & kEzEnterEdits)) {
            const int f = FocusedRow();
            const int row = std::find(sel.begin(), sel.end(), f) != sel.end() ? f : sel.front();
            StartCellEditor(row, currentColumn_, false);
            return;
        }
        if (options_ & kEzEnterActivates) {
            emit rowActivated(FocusedRow());
            return;
        }
        break;
    }
    default: break;
    }
    QTableView::keyPressEvent(e);
}

void CEzListCtrl::scrollContentsBy(int dx, int dy) {
    if ((options_ & kEzTooltips) && tip_) tip_->HideTip();
    QTableView::scrollContentsBy(dx, dy);
}

bool CEzListCtrl::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::Wheel) {
        setFocus(Qt::MouseFocusReason);
        if (tip_) tip_->HideTip();
    }
    return QTableView::viewportEvent(e);
}

void CEzListCtrl::focusInEvent(QFocusEvent* e) {
    QTableView::focusInEvent(e);
    viewport()->update();
}

void CEzListCtrl::focusOutEvent(QFocusEvent* e) {
    QTableView::focusOutEvent(e);
    viewport()->update();
}

void CEzListCtrl::SetTextBackground(const QColor& c) {
    textBk_ = c;
    viewport()->update();
}

void CEzListCtrl::SetBackground(const QColor& c) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, c);
    setPalette(pal);
    viewport()->update();
}

void CEzListCtrl::SetHighlightColor(const QColor& c) {
    highlight_ = c;
    viewport()->update();
}

}  // namespace fl
