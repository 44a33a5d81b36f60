#pragma once
// The stream-list grid of the settings panel: binds grdCadCaminhos to cdsListaUrlTemp through
// dtsListaUrlTemp (four columns, the two flags as "S"/"N" check boxes), shows the empty-grid text,
// and hooks the table's events and state changes and the running list's data changes to the
// window's handlers. Called once by TfrmPrincipal::PrepareLayout, on the main thread, once the
// tables exist.
#include <initializer_list>

class MemTableModel;
class QTableView;
class TfrmPrincipal;

void prepareStreamListGrid(TfrmPrincipal& w);
// Switches the grid's cell editing and cell selection on or off.
void setStreamListGridEditing(TfrmPrincipal& w, bool on);
// Ends a cell editor left open in the grid, writing its text into the open row first when keep.
void finishStreamListCellEdit(TfrmPrincipal& w, bool keep);
// The dark look of the window's grids (black cells, white text, bold header, 20-pixel rows);
// PrepareLayout gives it to the contingency and commercial grids too.
void applyGridLook(QTableView* grid);
// The read-only grids of the contingency and commercial panels: grid shows model, whole rows
// selected one at a time, no sorting, dragging or header moves, the columns at these widths;
// the table's cursor follows the selection.
void bindReadOnlyGrid(QTableView* grid, MemTableModel* model, std::initializer_list<int> columnWidths);
