// The stream-list grid: columns, check-box editors that only act while a row is open for
// editing, the empty-grid text, and the wiring of the edited list's events.
#include "principal_editor_grid.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTableView>

#include "memtable.h"
#include "memtable_model.h"
#include "principal.h"

namespace {

enum Column { kDescriptionField, kPathField, kContingencyColumn, kCommercialsColumn };

// Only Return or Enter with no modifier but the keypad one counts, so Shift+Enter or Ctrl+Enter
// reach the editor or grid unchanged.
bool isEnter(const QKeyEvent* k)
{
    return (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)
           && (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Check boxes that change only while the grid is in edit mode (the grid's editing is off at
// rest), and tell the window's handler after the value is written.
class FlagDelegate : public QStyledItemDelegate {
public:
    // The window is asked at each event and paint whether the grid is editable, so one delegate
    // serves both the rest state and edit mode.
    FlagDelegate(TfrmPrincipal& w, QObject* parent) : QStyledItemDelegate(parent), w_(w) {}

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        const int col = index.column();
        // The two text columns keep the default behaviour, so their line editors open through the
        // grid's edit triggers.
        if (col != kContingencyColumn && col != kCommercialsColumn)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        bool alterna = false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // Press and double click are swallowed, so only a release can toggle: a double click
            // neither toggles twice nor opens an editor.
            return true;
        case QEvent::MouseButtonRelease:
            // A release toggles only for the left button inside this cell; a press here released
            // over another cell changes nothing.
            alterna = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
                      && option.rect.contains(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        case QEvent::KeyPress: {
            const int k = static_cast<QKeyEvent*>(event)->key();
            alterna = k == Qt::Key_Space || k == Qt::Key_Select;
            break;
        }
        default:
            // Unhandled here, so the view processes every other event as usual.
            return false;
        }
        // A toggle outside edit mode is still consumed, so the base delegate cannot flip the box
        // either.
        if (!alterna || !w_.GridEditable())
            return true;
        const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // The value after the toggle, read before setData changes the cell: a ticked box gives
        // "N", an empty one "S".
        const QString newValue = ticked ? QStringLiteral("N") : QStringLiteral("S");
        TfrmPrincipal& w = w_;
        const int columnIndex = col;
        w.RunEvent([&] {
            // If the model refuses the new state, the flag's handler is not called.
            if (!model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole))
                return;
            // The flag's own handler (contingency or affiliate code) runs once the value is in
            // the open row.
            if (columnIndex == kContingencyColumn)
                w.grdCadCaminhosDadosContingenciaPropertiesEditValueChanged(newValue);
            else
                w.grdCadCaminhosDadosComerciaisPropertiesEditValueChanged(newValue);
        });
        return true;
    }

    // A centred box with a tick, drawn here so it shows on the grid's black cells.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != kContingencyColumn && index.column() != kCommercialsColumn) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const bool ticked = opt.checkState == Qt::Checked;
        // The style draws only the background and selection; the indicator and text are dropped so
        // just the box below shows.
        opt.features &= ~(QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay);
        opt.text.clear();
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);

        QRect box(0, 0, 13, 13);
        // A 13 by 13 box centred in the cell, whatever the cell's size.
        box.moveCenter(option.rect.center());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A lighter border while the grid is editable shows the box can be toggled; a dimmer one
        // at rest.
        painter->setPen(w_.GridEditable() ? QColor(170, 170, 180) : QColor(110, 110, 120));
        painter->setBrush(QColor(28, 28, 32));
        // The half-pixel inset keeps the antialiased 1-pixel border inside the box.
        painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        if (ticked) {
            painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF c = QRectF(box).center();
            // Offsets from the centre: for an unmoved box the centre is (6.5, 6.5), giving (3,
            // 6.5), (5.5, 9) and (10, 3.5).
            const QPointF tick[] = {c + QPointF(-3.5, 0), c + QPointF(-1, 2.5), c + QPointF(3.5, -3)};
            painter->drawPolyline(tick, 3);
        }
        painter->restore();
    }

    // Enter in a cell editor keeps the text and moves on to the next cell, as Tab does.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor && event->type() == QEvent::KeyPress && isEnter(static_cast<QKeyEvent*>(event))) {
            // The text is written to the row first; EditNextItem then closes this editor and opens
            // the next cell, as Tab does.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::EditNextItem);
            // Consumed, so the line edit never handles Enter itself.
            return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TfrmPrincipal& w_;
};

// Enter on the grid itself (no cell editor open) moves the current cell on: along the row, then
// to the first cell of the next row; it stays on the last cell of the last row.
class EnterMovesOn : public QObject {
public:
    // Parented to the grid, so it goes when the grid goes.
    explicit EnterMovesOn(QTableView* grid) : QObject(grid), grid_(grid) { grid->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != grid_ || event->type() != QEvent::KeyPress || !isEnter(static_cast<QKeyEvent*>(event)))
            return QObject::eventFilter(watched, event);
        const QAbstractItemModel* model = grid_->model();
        // With no rows or columns, Enter is consumed and nothing moves.
        if (!model || model->rowCount() == 0 || model->columnCount() == 0)
            return true;
        const QModelIndex index = grid_->currentIndex();
        int rowIndex = index.isValid() ? index.row() : 0;
        // With no current cell the move lands on the first cell, row 0 and column 0.
        int columnIndex = index.isValid() ? index.column() + 1 : 0;
        // Past the last column the move wraps: with 4 columns, cell (0, 3) gives column 4, so it
        // goes to (1, 0).
        if (columnIndex >= model->columnCount()) {
            columnIndex = 0;
            ++rowIndex;
        }
        // On the last cell of the last row, rowIndex equals the row count, so the current cell
        // stays where it was.
        if (rowIndex < model->rowCount())
            grid_->setCurrentIndex(model->index(rowIndex, columnIndex));
        return true;
    }

private:
    QTableView* grid_;
};

// Keeps the empty-grid text in the middle of the grid while the list has no rows.
class EmptyText : public QLabel {
public:
    // A child of the viewport, so it covers only the cell area.
    EmptyText(QTableView* grid) : QLabel(grid->viewport()), grid_(grid)
    {
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral("color: #9a9a9a; background: transparent;"));
        // Clicks pass through the label to the grid underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        grid->viewport()->installEventFilter(this);
    }
    void refresh()
    {
        // The text is the grid's "noDataText" property; an unset property leaves the label empty.
        setText(grid_->property("noDataText").toString());
        setGeometry(grid_->viewport()->rect());
        // Shown only at zero rows; with no model it stays hidden.
        setVisible(grid_->model() && grid_->model()->rowCount() == 0);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Resize and Show of the viewport refit the label; row changes reach refresh through the
        // model signals connected in prepareStreamListGrid.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            refresh();
        // The base filter does not consume them, so the viewport still gets its own resize and
        // show.
        return QLabel::eventFilter(watched, event);
    }

private:
    QTableView* grid_;
};

}  // namespace

void applyGridLook(QTableView* grid)
{
    if (!grid)
        return;
    grid->verticalHeader()->setDefaultSectionSize(20);
    // Disabled grids show grey text; an open cell editor shows red on lime so the cell being typed
    // in stands out.
    grid->setStyleSheet(QStringLiteral(
        "QTableView { background: black; color: white; gridline-color: #2c2c30; border: 1px solid #2c2c30;"
        "  selection-background-color: #203a5c; selection-color: white; }"
        "QTableView:disabled { color: #8a8a8a; }"
        "QHeaderView { background: black; }"
        "QHeaderView::section { background: black; color: white; font-family: 'DejaVu Sans'; font-size: 11px;"
        "  font-weight: bold; border: 0; border-right: 1px solid #2c2c30; border-bottom: 1px solid #2c2c30;"
        "  padding: 2px 0px; }"
        "QTableView QLineEdit { background: lime; color: red; }"
        "QTableCornerButton::section { background: black; border: 0; }"
        "QScrollBar:horizontal { background: #111114; height: 12px; margin: 0; }"
        "QScrollBar:vertical { background: #111114; width: 12px; margin: 0; }"
        "QScrollBar::handle { background: #3c3c44; border-radius: 4px; min-width: 24px; min-height: 24px; }"
        "QScrollBar::handle:hover { background: #55555f; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
}

void bindReadOnlyGrid(QTableView* grid, MemTableModel* model, std::initializer_list<int> columnWidths)
{
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setSortingEnabled(false);
    grid->setDragEnabled(false);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setSectionsMovable(false);
    grid->horizontalHeader()->setSectionsClickable(false);
    int column = 0;
    // Widths go to columns left to right from column 0; columns past the list keep their default
    // width.
    for (int width : columnWidths)
        grid->setColumnWidth(column++, width);
    model->followSelection(grid->selectionModel());
}

void setStreamListGridEditing(TfrmPrincipal& w, bool on)
{
    // FlagDelegate reads gridEditable at each click, key and paint, so the check boxes toggle only
    // while this is on.
    w.gridEditable = on;
    QTableView* g = w.grdCadCaminhos;
    g->setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                                | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                          : QAbstractItemView::NoEditTriggers);
    // Cells are selected one by one for editing; at rest a click selects the whole row.
    g->setSelectionBehavior(on ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
    if (!on)
        finishStreamListCellEdit(w, false);
}

void finishStreamListCellEdit(TfrmPrincipal& w, bool keep)
{
    QTableView* g = w.grdCadCaminhos;
    QAbstractItemDelegate* d = g->itemDelegate();
    // Only the text columns open line editors, and only visible ones are live; each is closed in
    // turn.
    for (QLineEdit* editor : g->viewport()->findChildren<QLineEdit*>()) {
        if (!editor->isVisible())
            continue;
        if (keep)
            emit d->commitData(editor);
        emit d->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void prepareStreamListGrid(TfrmPrincipal& w)
{
    // The grid edits cdsListaUrlTemp only; dtsListaUrl is built over cdsListaUrl but not bound to
    // this grid.
    MemTable& temp = *w.cdsListaUrlTemp;
    // The field order must match the Column enum, since the delegate picks the flag cells by
    // column index.
    w.dtsListaUrlTemp = new MemTableModel(&temp,
                                          {{QStringLiteral("Descricao"), QStringLiteral("Descricao")},
                                           {QStringLiteral("Caminho"), QStringLiteral("Endereço de streaming (URL)")},
                                           {QStringLiteral("Contingencia"), QStringLiteral("Lista Contingência"), true},
                                           {QStringLiteral("Comerciais"), QStringLiteral("Comerciais Exclusivos"), true}},
                                          &w);
    w.dtsListaUrl = new MemTableModel(w.cdsListaUrl.get(),
                                      {{QStringLiteral("Descricao"), QStringLiteral("Descricao")},
                                       {QStringLiteral("Caminho"), QStringLiteral("Caminho")},
                                       {QStringLiteral("Contingencia"), QStringLiteral("Contingencia"), true},
                                       {QStringLiteral("Comerciais"), QStringLiteral("Comerciais"), true}},
                                      &w);

    QTableView* g = w.grdCadCaminhos;
    g->setModel(w.dtsListaUrlTemp);
    w.dtsListaUrlTemp->followSelection(g->selectionModel());
    g->setItemDelegate(new FlagDelegate(w, g));
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setSortingEnabled(false);
    g->setWordWrap(false);
    g->horizontalHeader()->setSectionsMovable(false);
    g->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    g->horizontalHeader()->setHighlightSections(false);
    g->verticalHeader()->setVisible(true);  // the row indicator
    g->verticalHeader()->setFixedWidth(14);
    g->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Widths follow the same order: description, path, and the two flag columns.
    const int widths[] = {173, 302, 125, 125};
    for (int c = 0; c < 4; ++c)
        g->setColumnWidth(c, widths[c]);
    applyGridLook(g);
    // Enter moves on to the next cell (Tab too).
    g->setTabKeyNavigation(true);
    new EnterMovesOn(g);
    // The grid starts at rest: no edit triggers, whole-row selection and check boxes that do not
    // toggle.
    setStreamListGridEditing(w, false);

    auto* emptyCell = new EmptyText(g);
    auto refreshWhenEmpty = [emptyCell] { emptyCell->refresh(); };
    // Any change in row count, or a reset or relayout, decides again whether the empty text shows.
    QObject::connect(w.dtsListaUrlTemp, &QAbstractItemModel::rowsInserted, emptyCell, refreshWhenEmpty);
    QObject::connect(w.dtsListaUrlTemp, &QAbstractItemModel::rowsRemoved, emptyCell, refreshWhenEmpty);
    QObject::connect(w.dtsListaUrlTemp, &QAbstractItemModel::modelReset, emptyCell, refreshWhenEmpty);
    QObject::connect(w.dtsListaUrlTemp, &QAbstractItemModel::layoutChanged, emptyCell, refreshWhenEmpty);
    emptyCell->refresh();

    TfrmPrincipal* mainWindow = &w;
    // Each table event goes to the window's handler; BeforePost and BeforeDelete throw SilentAbort
    // to refuse a row that is missing a field or a delete the operator does not confirm.
    temp.BeforeInsert = [mainWindow](MemTable& t) { mainWindow->cdsListaUrlTempBeforeInsert(t); };
    temp.BeforeEdit = [mainWindow](MemTable& t) { mainWindow->cdsListaUrlTempBeforeEdit(t); };
    temp.BeforePost = [mainWindow](MemTable& t) { mainWindow->cdsListaUrlTempBeforePost(t); };
    temp.AfterPost = [mainWindow](MemTable& t) { mainWindow->cdsListaUrlTempAfterPost(t); };
    temp.AfterCancel = [mainWindow](MemTable& t) { mainWindow->cdsListaUrlTempAfterCancel(t); };
    temp.BeforeDelete = [mainWindow](MemTable& t) { mainWindow->cdsListaUrlTempBeforeDelete(t); };
    temp.AfterDelete = [mainWindow](MemTable& t) { mainWindow->cdsListaUrlTempAfterDelete(t); };
    // Each change of the table's state enables either Salvar and Cancelar or the other three list
    // buttons.
    QObject::connect(&temp, &MemTable::stateChange, &w, [mainWindow] { mainWindow->dtsListaUrlTempStateChange(); });

    auto dataChanged = [mainWindow] { mainWindow->RunEvent([mainWindow] { mainWindow->dtsListaUrlDataChange(); }); };
    // A data change in any of the three tables reruns dtsListaUrlDataChange, which reads only
    // cdsListaUrl; a table that is null is skipped.
    for (MemTable* t : {w.cdsListaUrl.get(), w.cdsBloco.get(), w.cdsComerciais.get()})
        if (t)
            QObject::connect(t, &MemTable::dataChange, &w, dataChanged);

    // Catch up with whatever the tables hold already.
    w.dtsListaUrlTempStateChange();
    w.dtsListaUrlDataChange();
}
