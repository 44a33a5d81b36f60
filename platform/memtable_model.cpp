/*
 * Adapts a MemTable to QAbstractTableModel. fieldIndexes_ maps columns to table fields once, and
 * rows_ caches visibleRowCount, refreshed only through a full reset on layoutChange; while the
 * table sends nothing, the view keeps its old row count. Reads go to valueAt by position. Writes
 * first move the table's cursor with setRecNo, then use Edit, setValue and Post. followSelection
 * ties a selection model to the cursor both ways, and syncing_ keeps each direction from
 * triggering the other.
 */
#include "memtable_model.h"

#include <QItemSelectionModel>

#include <exception>

MemTableModel::MemTableModel(MemTable* table, std::vector<MemTableColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), table_(table), columns_(std::move(columns))
{
    for (const MemTableColumn& column : columns_) {
        const int index = table->fieldIndex(column.field);
        // Field indexes stay valid after this check because addField only appends fields.
        if (index < 0)
            throw MemTableError("column field '" + column.field.toStdString() + "' not found");
        fieldIndexes_.push_back(index);
    }
    rows_ = table->visibleRowCount();
    connect(table, &MemTable::layoutChange, this, &MemTableModel::tableLayoutChanged);
    connect(table, &MemTable::dataChange, this, &MemTableModel::tableDataChanged);
}

int MemTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int MemTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant MemTableModel::data(const QModelIndex& index, int role) const
{
    // rows_ can be stale while controls are disabled, so the live count is checked as well.
    if (!table_ || !index.isValid() || index.row() >= table_->visibleRowCount())
        return {};
    const MemTableColumn& column = columns_[size_t(index.column())];
    const QString text = table_->valueAt(index.row(), fieldIndexes_[size_t(index.column())]);
    if (column.checkBox) {
        if (role == Qt::CheckStateRole)
            return text == QLatin1String("S") ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return text;
    return {};
}

bool MemTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!table_ || !index.isValid() || index.row() >= table_->visibleRowCount())
        return false;
    const MemTableColumn& column = columns_[size_t(index.column())];
    // Check-box columns accept only CheckStateRole; all other columns accept only EditRole.
    if (column.readOnly || (column.checkBox ? role != Qt::CheckStateRole : role != Qt::EditRole))
        return false;
    const QString text = column.checkBox
                             ? QString(value.toInt() == Qt::Checked ? "S" : "N")
                             : value.toString();
    bool openedHere = false;
    try {
        if (table_->currentPosition() != index.row())
            table_->setRecNo(index.row() + 1);
        if (table_->currentPosition() != index.row())
            return false;
        if (table_->State() == DataSetState::dsBrowse) {
            table_->Edit();
            // On an empty table Edit does nothing, so setValue throws in browse state and false is
            // returned.
            openedHere = table_->State() == DataSetState::dsEdit;
        }
        table_->setValue(column.field, text);
        if (openedHere)
            table_->Post();
        return true;
    } catch (const std::exception&) {
        // Runs inside the view's event handling: nothing may escape into Qt.
        try {
            // Only an edit this call opened is cancelled.
            if (openedHere && table_ && table_->State() == DataSetState::dsEdit)
                table_->Cancel();
        } catch (const std::exception&) {
        }
        return false;
    }
}

Qt::ItemFlags MemTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const MemTableColumn& column = columns_[size_t(index.column())];
    if (!column.readOnly)
        f |= column.checkBox ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    return f;
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal && section >= 0 && section < int(columns_.size()))
        return columns_[size_t(section)].header;
    // Row numbers count from 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    return {};
}

void MemTableModel::followSelection(QItemSelectionModel* selection)
{
    selection_ = selection;
    connect(selection, &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                if (current.isValid())
                    selectionMoved(current.row());
            });
    syncSelection();
}

void MemTableModel::tableLayoutChanged()
{
    // Each layoutChange resets the whole model, which clears the view's current index, so
    // syncSelection puts it back.
    beginResetModel();
    rows_ = table_ ? table_->visibleRowCount() : 0;
    endResetModel();
    syncSelection();
}

void MemTableModel::tableDataChanged(const QString& field)
{
    if (!table_ || rows_ == 0 || columns_.empty())
        return;
    if (field.isEmpty()) {
        // An empty field also means the cursor may have moved, so the selection follows.
        emit dataChanged(index(0, 0), index(rows_ - 1, int(columns_.size()) - 1));
        syncSelection();
        return;
    }
    // A single-field change always concerns the current row.
    const int row = table_->currentPosition();
    const int changed = table_->fieldIndex(field);
    for (size_t c = 0; c < columns_.size(); ++c)
        if (fieldIndexes_[c] == changed && row >= 0 && row < rows_)
            emit dataChanged(index(row, int(c)), index(row, int(c)));
}

void MemTableModel::syncSelection()
{
    if (!selection_ || !table_ || syncing_)
        return;
    const int row = table_->currentPosition();
    // Skipping when the view already shows the row prevents a loop through currentRowChanged.
    if (row < 0 || row >= rows_ || selection_->currentIndex().row() == row)
        return;
    syncing_ = true;
    // The view keeps its column; -1 becomes 0.
    const int column = std::max(selection_->currentIndex().column(), 0);
    selection_->setCurrentIndex(index(row, column),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncing_ = false;
}

void MemTableModel::selectionMoved(int row)
{
    if (syncing_ || !table_ || row == table_->currentPosition())
        return;
    syncing_ = true;
    try {
        table_->setRecNo(row + 1);
    } catch (const std::exception&) {
        // A refused move (the pending row failed its checks) keeps the table where it was.
    }
    syncing_ = false;
    // Put the view back on the table's row once this selection change has finished.
    QMetaObject::invokeMethod(this, [this] { syncSelection(); }, Qt::QueuedConnection);
}
