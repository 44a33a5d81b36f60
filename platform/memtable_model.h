#pragma once
// Table model over a MemTable for a QTableView: chosen fields as columns, the table's visible rows
// (range applied, a row being inserted included) as rows. Main thread only.
//
// Check-box columns hold "S"/"N": Qt::CheckStateRole reads "S" as Checked, anything else as
// Unchecked, and writes "S" or "N". A write goes to the row it names (moving the cursor there);
// when the table is in browse state the model opens the edit and posts it, otherwise the value
// stays in the open edit or insert for the caller to post. A write the table refuses (an abort
// from one of its events) returns false and leaves the table as the abort left it.
// While the table's controls are disabled the model keeps announcing the rows it had.
#include "memtable.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <vector>

class QItemSelectionModel;

struct MemTableColumn
{
    QString field;
    QString header;
    bool checkBox = false;
    bool readOnly = false;
};

class MemTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    MemTableModel(MemTable* table, std::vector<MemTableColumn> columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Keeps the view's current row and the table's cursor together, both ways.
    void followSelection(QItemSelectionModel* selection);

private:
    void tableLayoutChanged();
    void tableDataChanged(const QString& field);
    void syncSelection();
    void selectionMoved(int row);

    QPointer<MemTable> table_;
    std::vector<MemTableColumn> columns_;
    std::vector<int> fieldIndexes_;
    int rows_ = 0;
    QPointer<QItemSelectionModel> selection_;
    bool syncing_ = false;
};
