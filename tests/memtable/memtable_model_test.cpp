/*
 * Checks how MemTableModel shows a MemTable to a Qt view. Model rows are zero-based and map to the
 * table's one-based RecNo. Columns given true become check boxes that read and write the
 * one-character flags "S" and "N". Writes through setData move the cursor to their row and follow
 * the table's edit, post and abort rules, and followSelection keeps the view's current row and the
 * table's cursor in step.
 */
#include "memtable_model.h"
#include "silent_abort.h"

#include <QCoreApplication>
#include <QItemSelectionModel>

#include <gtest/gtest.h>

#include <memory>

namespace {

class StreamGrid : public ::testing::Test
{
protected:
    StreamGrid()
    {
        table.addStringField("Descricao", 100);
        table.addStringField("Caminho", 500);
        table.addStringField("Contingencia", 1);
        table.addStringField("Comerciais", 1);
        table.Open();
        // Only the first flag is "S"; the empty and lowercase rows show that anything else reads
        // as unchecked. Comerciais is left unset on every row.
        for (const char* flag : {"S", "N", "", "s"}) {
            table.Append();
            table.setValue("Descricao", QString("Radio ") + flag);
            table.setValue("Caminho", "http://h:8000/");
            table.setValue("Contingencia", flag);
            table.Post();
        }
        table.First();
        // The model reads the table through a pointer, so the table must outlive it; members are
        // destroyed in reverse order, so model goes before table.
        model = std::make_unique<MemTableModel>(
            &table, std::vector<MemTableColumn>{{"Descricao", "Descrição"},
                                                {"Caminho", "Endereço de streaming (URL)"},
                                                {"Contingencia", "Lista Contingência", true},
                                                {"Comerciais", "Comerciais Exclusivos", true}});
    }

    QModelIndex cell(int row, int column) const { return model->index(row, column); }
    // Column 2 is Contingencia, the first check-box column.
    QVariant checkState(int row) const { return model->data(cell(row, 2), Qt::CheckStateRole); }

    MemTable table{"cdsListaUrlTemp"};
    std::unique_ptr<MemTableModel> model;
};

TEST_F(StreamGrid, CheckStateReadsOnlyCapitalS)
{
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(checkState(0), QVariant(Qt::Checked));
    for (int row : {1, 2, 3})
        EXPECT_EQ(checkState(row), QVariant(Qt::Unchecked)) << row;
    EXPECT_FALSE(model->data(cell(0, 2), Qt::DisplayRole).isValid()) << "a check box shows no text";
    EXPECT_EQ(model->data(cell(1, 0), Qt::DisplayRole).toString(), "Radio N");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Endereço de streaming (URL)");
    EXPECT_TRUE(model->flags(cell(0, 2)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model->flags(cell(0, 1)) & Qt::ItemIsEditable);
}

TEST_F(StreamGrid, TickingInBrowseEditsAndPosts)
{
    int posts = 0;
    table.AfterPost = [&](MemTable&) { ++posts; };
    // Model row 2 is the third record, so the write first moves the cursor to RecNo 3. In browse
    // state setData opens an edit, writes "S" and posts it itself, firing AfterPost once.
    ASSERT_TRUE(model->setData(cell(2, 2), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(table.RecNo(), 3) << "the write moves the cursor to its row";
    EXPECT_EQ(table.value("Contingencia"), "S");
    EXPECT_EQ(table.State(), DataSetState::dsBrowse);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(checkState(2), QVariant(Qt::Checked));

    ASSERT_TRUE(model->setData(cell(0, 2), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(table.value("Contingencia"), "N");
    EXPECT_EQ(checkState(0), QVariant(Qt::Unchecked));
    EXPECT_EQ(posts, 2);
}

TEST_F(StreamGrid, TickingAnOpenRowLeavesThePostToTheCaller)
{
    table.Append();
    ASSERT_EQ(model->rowCount(), 5) << "the row being inserted shows";
    // Row 4 is the appended record. With the table already in insert state, the tick only sets the
    // value and nothing is posted.
    ASSERT_TRUE(model->setData(cell(4, 3), Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(model->setData(cell(4, 0), "Nova", Qt::EditRole));
    EXPECT_EQ(table.State(), DataSetState::dsInsert);
    EXPECT_EQ(table.value("Comerciais"), "S");
    table.Cancel();
    EXPECT_EQ(model->rowCount(), 4);
}

TEST_F(StreamGrid, RefusedPostReturnsFalseAndRestoresTheRow)
{
    table.BeforePost = [](MemTable&) { throw SilentAbort(); };
    // The abort in BeforePost makes setData return false and drop the edit, so the row reads "N"
    // again.
    EXPECT_FALSE(model->setData(cell(1, 2), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(table.State(), DataSetState::dsBrowse);
    EXPECT_EQ(table.value("Contingencia"), "N");
    EXPECT_EQ(checkState(1), QVariant(Qt::Unchecked));
}

TEST_F(StreamGrid, RowsAnnouncedOnlyWhileControlsFollow)
{
    table.DisableControls();
    table.EmptyDataSet();
    EXPECT_EQ(model->rowCount(), 4) << "the view is not refreshed while controls are disabled";
    EXPECT_FALSE(model->data(cell(0, 0)).isValid()) << "rows gone meanwhile read as nothing";
    table.EnableControls();
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(StreamGrid, SelectionAndCursorFollowEachOther)
{
    QItemSelectionModel selection(model.get());
    // followSelection puts the view's current index on the cursor row at once: row 0 for RecNo 1.
    model->followSelection(&selection);
    EXPECT_EQ(selection.currentIndex().row(), 0);

    table.setRecNo(3);
    EXPECT_EQ(selection.currentIndex().row(), 2);

    selection.setCurrentIndex(cell(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(table.RecNo(), 2);

    // A row that fails its checks holds the cursor, and the view goes back to it.
    table.Edit();
    table.setValue("Descricao", "");
    table.BeforePost = [](MemTable&) { throw SilentAbort(); };
    // Leaving row 2 must post the open edit first, and the abort keeps the table on RecNo 2 in
    // edit state.
    selection.setCurrentIndex(cell(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(table.RecNo(), 2);
    EXPECT_EQ(table.State(), DataSetState::dsEdit);
    // Once pending events are processed, the view is back on row 1, the row that holds the cursor.
    QCoreApplication::processEvents();
    EXPECT_EQ(selection.currentIndex().row(), 1);
}

} // namespace
