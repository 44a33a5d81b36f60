/*
 * Exercises MemTable, an in-memory table with one cursor. It covers fixed-width string and number
 * fields, a one-based RecNo with Bof and Eof flags, and the browse, edit and insert states with
 * their before and after events. It also covers controls that can be muted, and indexes, ranges
 * and master-detail links. Each fixture opens its tables empty and fills them through Append,
 * setValue and Post, so tests start in browse state. EventLog hooks the events to record their
 * order and can abort one of them by throwing SilentAbort.
 */
#include "memtable.h"
#include "silent_abort.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A snapshot of the cursor. RecNo is one-based and is 0 on an empty table.
struct Position { int recNo; bool bof; bool eof; };

// The stream list's shape: four text fields.
class StreamList : public ::testing::Test
{
protected:
    StreamList()
    {
        table.addStringField("Descricao", 100);
        table.addStringField("Caminho", 500);
        table.addStringField("Contingencia", 1);
        table.addStringField("Comerciais", 1);
        table.Open();
    }

    // Posts one complete row at the end of the table; the same flag goes into both flag fields.
    void add(const QString& descricao, const QString& caminho = "http://h:8000/", const QString& flag = "N")
    {
        table.Append();
        table.setValue("Descricao", descricao);
        table.setValue("Caminho", caminho);
        table.setValue("Contingencia", flag);
        table.setValue("Comerciais", flag);
        table.Post();
    }

    Position where() const { return {table.RecNo(), table.Bof(), table.Eof()}; }

    MemTable table{"cdsListaUrlTemp"};
};

// EXPECT_EQ needs == and << for Position to compare it and print a failure.
bool operator==(const Position& a, const Position& b)
{
    return a.recNo == b.recNo && a.bof == b.bof && a.eof == b.eof;
}

std::ostream& operator<<(std::ostream& os, const Position& p)
{
    return os << "{RecNo " << p.recNo << ", Bof " << p.bof << ", Eof " << p.eof << "}";
}

TEST_F(StreamList, LongerValuesAreCutToTheFieldWidth)
{
    const QString longPath = "http://host:8000/" + QString(600, QChar('a'));
    const QString withPair = QString(99, QChar('x')) + QString::fromUtf8("\xF0\x9F\x8E\xB5"); // 101 units
    // Widths count UTF-16 units, and a width-1 field keeps "S" from "Sim". When 99 units plus a
    // two-unit character go into the 100-unit field, the whole character is dropped rather than
    // split.
    const struct { const char* field; QString in; QString out; } cases[] = {
        {"Caminho", longPath, longPath.left(500)},
        {"Contingencia", "Sim", "S"},
        {"Descricao", QString(100, QChar('d')), QString(100, QChar('d'))},
        {"Descricao", QString::fromUtf8("Rádio São João"), QString::fromUtf8("Rádio São João")},
        {"Descricao", withPair, QString(99, QChar('x'))}, // half a pair is never kept
        {"Comerciais", "", ""},
    };
    for (const auto& c : cases) {
        table.Append();
        table.setValue(c.field, c.in);
        // The cut is already made by setValue, before Post, and Post keeps it.
        EXPECT_EQ(table.value(c.field), c.out) << c.field;
        table.Post();
        EXPECT_EQ(table.value(c.field), c.out) << c.field;
    }
}

TEST(MemTableFields, NumberFieldsTakeOnlyNumbers)
{
    MemTable t("cdsComerciais");
    t.addStringField("BloBloco", 5);
    t.addField("DisComCodigo", FieldType::Integer);
    t.addField("ComDuracaoSegundos", FieldType::Float);
    t.Open();
    t.Append();
    t.setInteger("DisComCodigo", -42);
    t.setValue("ComDuracaoSegundos", "30.5");
    // An Integer field takes -42 but refuses "7.0", and an unknown field name throws instead of
    // being ignored.
    EXPECT_THROW(t.setValue("DisComCodigo", "7.0"), MemTableError);
    EXPECT_THROW(t.setValue("Nope", "x"), MemTableError);
    // Post returns the table to browse state, where setValue is refused, as the last check shows.
    t.Post();
    EXPECT_EQ(t.asInteger("DisComCodigo"), -42);
    EXPECT_DOUBLE_EQ(t.asFloat("ComDuracaoSegundos"), 30.5);
    EXPECT_EQ(t.value("discomcodigo"), "-42") << "field names match without regard to case";
    EXPECT_THROW(t.setValue("BloBloco", "10:00"), MemTableError) << "browse state";
}

TEST_F(StreamList, EmptyTableHasBothFlagsAndMovesNowhere)
{
    EXPECT_TRUE(table.IsEmpty());
    // With no rows both flags are set and RecNo is 0. None of the moves below changes this, and
    // MoveBy reports 0 steps.
    EXPECT_EQ(where(), (Position{0, true, true}));
    table.First();
    table.Next();
    table.Prior();
    table.Last();
    EXPECT_EQ(table.MoveBy(3), 0);
    EXPECT_EQ(where(), (Position{0, true, true}));
    // With no current row, a field reads as an empty string rather than throwing, and setRecNo is
    // ignored.
    EXPECT_EQ(table.value("Caminho"), "");
    table.setRecNo(1);
    EXPECT_EQ(table.RecNo(), 0);
}

TEST_F(StreamList, BofEofWalk)
{
    add("a");
    add("b");
    add("c");
    table.First();
    // Each step runs one move on the same cursor, in order, then checks the count returned (0 for
    // First, Last and setRecNo) and the position. From row 2, MoveBy(-5) can move only one row, so
    // it returns -1 and sets Bof. From row 1, MoveBy(5) moves two rows and sets Eof because it ran
    // out of rows.
    struct Step { const char* op; int (*run)(MemTable&); Position after; int moved; };
    const Step steps[] = {
        {"First", [](MemTable& t) { t.First(); return 0; }, {1, true, false}, 0},
        {"Prior at first", [](MemTable& t) { return t.MoveBy(-1); }, {1, true, false}, 0},
        {"Next", [](MemTable& t) { return t.MoveBy(1); }, {2, false, false}, 1},
        {"Next", [](MemTable& t) { return t.MoveBy(1); }, {3, false, false}, 1},
        {"Next at last", [](MemTable& t) { return t.MoveBy(1); }, {3, false, true}, 0},
        {"Next with Eof", [](MemTable& t) { return t.MoveBy(1); }, {3, false, true}, 0},
        {"Prior", [](MemTable& t) { return t.MoveBy(-1); }, {2, false, false}, -1},
        {"MoveBy -5", [](MemTable& t) { return t.MoveBy(-5); }, {1, true, false}, -1},
        {"MoveBy 5", [](MemTable& t) { return t.MoveBy(5); }, {3, false, true}, 2},
        {"Last", [](MemTable& t) { t.Last(); return 0; }, {3, false, true}, 0},
        {"RecNo 2", [](MemTable& t) { t.setRecNo(2); return 0; }, {2, false, false}, 0},
        {"First again", [](MemTable& t) { t.First(); return 0; }, {1, true, false}, 0},
        {"RecNo of the same row", [](MemTable& t) { t.setRecNo(1); return 0; }, {1, true, false}, 0},
        {"RecNo 0 names no row", [](MemTable& t) { t.setRecNo(0); return 0; }, {1, true, false}, 0},
        {"RecNo 4 names no row", [](MemTable& t) { t.setRecNo(4); return 0; }, {1, true, false}, 0},
        {"RecNo 3", [](MemTable& t) { t.setRecNo(3); return 0; }, {3, false, false}, 0},
        {"Next from last with Eof clear", [](MemTable& t) { return t.MoveBy(1); }, {3, false, true}, 0},
    };
    // setRecNo clears both flags on a new row, keeps them when it names the current row, and
    // ignores 0 and 4. Eof comes from a move past the last row, not from standing on it, so RecNo
    // 3 reached by setRecNo has Eof clear.
    for (const Step& s : steps) {
        EXPECT_EQ(s.run(table), s.moved) << s.op;
        EXPECT_EQ(where(), s.after) << s.op;
    }
    EXPECT_EQ(table.value("Descricao"), "c");
    EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(StreamList, SingleRowNextSetsEofAndClearsBof)
{
    add("only");
    table.First();
    // A single row is both first and last. First sets only Bof, Next sets Eof and clears Bof
    // without moving, and Prior swaps them back.
    EXPECT_EQ(where(), (Position{1, true, false}));
    table.Next();
    EXPECT_EQ(where(), (Position{1, false, true}));
    table.Prior();
    EXPECT_EQ(where(), (Position{1, true, false}));
}

// Records the table's events, and aborts the ones named in `abort`.
struct EventLog
{
    explicit EventLog(MemTable& t)
    {
        // Each hook replaces the event's previous handler. The handler captures this, so the log
        // must outlive every table call that can fire it.
        auto hook = [this](MemTable::Event& e, std::string name) {
            e = [this, name](MemTable&) {
                log.push_back(name);
                // The event is logged before the throw, so an aborted event still appears in the
                // log.
                if (abort == name)
                    throw SilentAbort();
            };
        };
        hook(t.BeforeInsert, "BeforeInsert");
        hook(t.AfterInsert, "AfterInsert");
        hook(t.BeforeEdit, "BeforeEdit");
        hook(t.AfterEdit, "AfterEdit");
        hook(t.BeforePost, "BeforePost");
        hook(t.AfterPost, "AfterPost");
        hook(t.BeforeCancel, "BeforeCancel");
        hook(t.AfterCancel, "AfterCancel");
        hook(t.BeforeDelete, "BeforeDelete");
        hook(t.AfterDelete, "AfterDelete");
    }
    // Returns the events seen since the last take and starts a fresh log.
    std::vector<std::string> take() { return std::exchange(log, {}); }

    std::vector<std::string> log;
    std::string abort;
};

using Log = std::vector<std::string>;

TEST_F(StreamList, RejectedPostKeepsTheRowOpenWithItsInput)
{
    add("first");
    EventLog events(table);
    events.abort = "BeforePost";

    table.Append();
    EXPECT_EQ(events.take(), (Log{"BeforeInsert", "AfterInsert"}));
    EXPECT_EQ(table.State(), DataSetState::dsInsert);
    table.setValue("Caminho", "http://x:1/");
    // The abort in BeforePost leaves the row in insert state with its typed value, and the table
    // still counts one row.
    EXPECT_THROW(table.Post(), SilentAbort);
    EXPECT_EQ(table.State(), DataSetState::dsInsert);
    EXPECT_EQ(table.value("Caminho"), "http://x:1/");
    EXPECT_EQ(table.RecordCount(), 1) << "the row being inserted is not counted yet";

    // A move finishes the open row first, so the same check stops it.
    EXPECT_THROW(table.Last(), SilentAbort);
    EXPECT_EQ(table.State(), DataSetState::dsInsert);

    events.abort.clear();
    table.setValue("Descricao", "second");
    table.Post();
    // There are three BeforePost entries because take was not called in between: the refused Post,
    // the refused Last, and this Post. Append adds at the end, so the new row is RecNo 2.
    EXPECT_EQ(events.take(), (Log{"BeforePost", "BeforePost", "BeforePost", "AfterPost"}));
    EXPECT_EQ(table.State(), DataSetState::dsBrowse);
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.RecNo(), 2);
}

TEST_F(StreamList, CancelDropsAnInsertAndRestoresAnEdit)
{
    add("a");
    add("b");
    table.First();
    EventLog events(table);

    table.Append();
    // Cancel on an insert fires BeforeCancel and AfterCancel and removes the appended row, leaving
    // two rows.
    table.Cancel();
    EXPECT_EQ(events.take(), (Log{"BeforeInsert", "AfterInsert", "BeforeCancel", "AfterCancel"}));
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.value("Descricao"), "a") << "back on the row current before the insert";

    table.Edit();
    table.setValue("Descricao", "changed");
    // Cancel on an edit puts back the value from before Edit.
    table.Cancel();
    EXPECT_EQ(table.value("Descricao"), "a");
    EXPECT_EQ(table.State(), DataSetState::dsBrowse);
    EXPECT_EQ(events.take(), (Log{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));

    // Cancel with nothing open does nothing at all.
    table.Cancel();
    EXPECT_TRUE(events.take().empty());
}

TEST_F(StreamList, UnmodifiedOpenRowIsDroppedByAMoveModifiedOneIsPosted)
{
    add("a");
    table.Append();
    // A move drops an appended row that had no setValue, so the count stays 1. Once a value is
    // typed, the move posts the row and the cursor lands on it.
    table.Last();
    EXPECT_EQ(table.RecordCount(), 1);
    table.Append();
    table.setValue("Descricao", "typed");
    table.Last();
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.value("Descricao"), "typed");
}

TEST_F(StreamList, DeleteAskedFirstAndAbortKeepsTheRow)
{
    add("a");
    add("b");
    add("c");
    // The cursor is on "b", the middle row.
    table.setRecNo(2);
    EventLog events(table);
    events.abort = "BeforeDelete";
    EXPECT_THROW(table.Delete(), SilentAbort);
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(events.take(), (Log{"BeforeDelete"}));

    events.abort.clear();
    table.Delete();
    EXPECT_EQ(events.take(), (Log{"BeforeDelete", "AfterDelete"}));
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.value("Descricao"), "c") << "the next row becomes current";
    table.Delete();
    EXPECT_EQ(table.value("Descricao"), "a") << "deleting the last row goes back one";
    table.Delete();
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_TRUE(table.Bof() && table.Eof());

    // Edit and Delete on an empty table change nothing and raise no event.
    events.take();
    table.Edit();
    table.Delete();
    EXPECT_EQ(table.State(), DataSetState::dsBrowse);
    EXPECT_TRUE(events.take().empty());
}

TEST_F(StreamList, InsertGoesBeforeTheCurrentRow)
{
    add("a");
    add("c");
    table.Last();
    // Insert opens the new row at the current position, before "c", whereas Append adds after the
    // last row.
    table.Insert();
    table.setValue("Descricao", "b");
    table.Post();
    std::vector<QString> order;
    // Walks from First until Next runs past the last row and sets Eof.
    for (table.First(); !table.Eof(); table.Next())
        order.push_back(table.value("Descricao"));
    EXPECT_EQ(order, (std::vector<QString>{"a", "b", "c"}));
}

TEST_F(StreamList, DisabledControlsHearNothingUntilTheLastEnable)
{
    int data = 0, state = 0, layout = 0;
    QObject::connect(&table, &MemTable::dataChange, [&](const QString&) { ++data; });
    QObject::connect(&table, &MemTable::stateChange, [&] { ++state; });
    QObject::connect(&table, &MemTable::layoutChange, [&] { ++layout; });

    // Disables nest: two calls need two EnableControls before any signal is sent again.
    table.DisableControls();
    table.DisableControls();
    add("a");
    add("b");
    table.First();
    table.EnableControls();
    EXPECT_EQ(data + state + layout, 0);
    // The final enable sends one dataChange and one layoutChange to cover everything done while
    // muted.
    table.EnableControls();
    EXPECT_EQ(data, 1);
    EXPECT_EQ(layout, 1);
    EXPECT_EQ(state, 0) << "browse before and after";

    QString lastField;
    // A second handler records the field each dataChange names; the counting handler stays
    // connected.
    QObject::connect(&table, &MemTable::dataChange, [&](const QString& f) { lastField = f; });
    table.Edit();
    EXPECT_EQ(state, 1);
    table.setValue("Caminho", "x");
    EXPECT_EQ(lastField, "Caminho");
    table.Post();
    // Post announces its change with an empty field name. Edit and Post each send a stateChange,
    // bringing the count to 2.
    EXPECT_EQ(lastField, "");
    EXPECT_EQ(state, 2);
}

// The commercial tables: block times as master, commercials indexed on the block time.
class Commercials : public ::testing::Test
{
protected:
    Commercials()
    {
        // Both tables carry the BloBloco key, and the index on comerciais, set after Open, sorts
        // by it.
        bloco.addStringField("BloBloco", 5);
        comerciais.addStringField("BloBloco", 5);
        comerciais.addStringField("ComNome", 100);
        bloco.Open();
        comerciais.Open();
        comerciais.setIndexFieldName("BloBloco");
    }

    void addCommercial(const QString& block, const QString& name)
    {
        comerciais.Append();
        comerciais.setValue("BloBloco", block);
        comerciais.setValue("ComNome", name);
        comerciais.Post();
    }

    void addBlock(const QString& block)
    {
        bloco.Append();
        bloco.setValue("BloBloco", block);
        bloco.Post();
    }

    std::vector<QString> names()
    {
        std::vector<QString> out;
        for (comerciais.First(); !comerciais.Eof(); comerciais.Next())
            out.push_back(comerciais.value("ComNome"));
        return out;
    }

    MemTable bloco{"cdsBloco"};
    MemTable comerciais{"cdsComerciais"};
};

using Names = std::vector<QString>;

TEST_F(Commercials, IndexKeepsEqualKeysInTheOrderReceived)
{
    addCommercial("10:00", "a");
    addCommercial("10:00", "b");
    addCommercial("11:00", "c");
    addCommercial("10:00", "d");
    addCommercial("09:00", "e");
    // The index compares keys as text, so "09:00" comes before "10:00" and "11:00". Within "10:00"
    // it keeps a, b, d in posting order.
    EXPECT_EQ(names(), (Names{"e", "a", "b", "d", "c"}));

    // With a range set, only rows with that key show and RecordCount counts just those. A key with
    // no rows gives an empty range with both flags set, and CancelRange brings all five back.
    comerciais.SetRange("10:00");
    EXPECT_EQ(comerciais.RecordCount(), 3);
    EXPECT_EQ(names(), (Names{"a", "b", "d"}));
    comerciais.SetRange("12:00");
    EXPECT_TRUE(comerciais.IsEmpty());
    EXPECT_TRUE(comerciais.Bof() && comerciais.Eof());
    comerciais.CancelRange();
    EXPECT_EQ(comerciais.RecordCount(), 5);
}

TEST_F(Commercials, DetailFollowsTheMasterRow)
{
    // The detail shows only the commercials whose BloBloco matches the master's current row.
    comerciais.setMaster(&bloco, "BloBloco", "BloBloco");
    // The rebuild: 600, 600, 660, 600 gives blocks 10:00, 11:00, 10:00.
    const struct { const char* block; const char* name; } reply[] = {
        {"10:00", "a"}, {"10:00", "b"}, {"11:00", "c"}, {"10:00", "d"}};
    QString previous;
    bloco.DisableControls();
    comerciais.DisableControls();
    for (const auto& item : reply) {
        // A block row is added only when the key differs from the previous item's key. The second
        // run of "10:00" therefore gets its own block row, making three blocks.
        if (previous != item.block) {
            previous = item.block;
            addBlock(item.block);
        }
        addCommercial(item.block, item.name);
    }
    comerciais.EnableControls();
    bloco.EnableControls();

    EXPECT_EQ(bloco.RecordCount(), 3);
    // The master stays on the last block appended, the second "10:00", so the detail holds a, b
    // and d.
    EXPECT_EQ(bloco.RecNo(), 3);
    EXPECT_EQ(names(), (Names{"a", "b", "d"})) << "the last block's range after the rebuild";
    bloco.First();
    EXPECT_EQ(names(), (Names{"a", "b", "d"}));
    bloco.Next();
    EXPECT_EQ(names(), (Names{"c"}));
    // Locate lands on the first "10:00" block, row 1, which shows the same three commercials.
    EXPECT_TRUE(bloco.Locate("BloBloco", "10:00"));
    EXPECT_EQ(names(), (Names{"a", "b", "d"}));

    // Link off: every commercial in block order; on again: back to the master's block.
    comerciais.setMaster(nullptr);
    // With the link off, the whole index shows in key order, so d comes before c.
    EXPECT_EQ(names(), (Names{"a", "b", "d", "c"}));
    comerciais.setMaster(&bloco, "BloBloco", "BloBloco");
    EXPECT_EQ(names(), (Names{"a", "b", "d"}));

    // An empty master has no current key, so the detail shows nothing even though its own rows are
    // still there; the next line removes them.
    bloco.EmptyDataSet();
    EXPECT_TRUE(comerciais.IsEmpty()) << "an empty master shows no detail";
    comerciais.EmptyDataSet();
    comerciais.setMaster(nullptr);
    EXPECT_TRUE(comerciais.IsEmpty());
}

TEST_F(Commercials, DetailKeepsItsRowWhileTheMasterStaysOnTheSameBlock)
{
    addBlock("10:00");
    addCommercial("10:00", "a");
    addCommercial("10:00", "b");
    comerciais.setMaster(&bloco, "BloBloco", "BloBloco");
    comerciais.Next();
    EXPECT_EQ(comerciais.value("ComNome"), "b");
    // Locate finds the block the cursor is already on, and the detail stays on "b" instead of
    // going back to "a".
    EXPECT_TRUE(bloco.Locate("BloBloco", "10:00"));
    EXPECT_EQ(comerciais.value("ComNome"), "b") << "a block that plays keeps its position";
}

TEST(MemTableLocate, ExactAndPartialKey)
{
    MemTable t("cdsContingencia");
    t.addStringField("PreIteOrdem", 3);
    t.addStringField("PreIteNome", 68);
    t.Open();
    // Rows 1 to 5 hold ordens "5", "12", "1", "100" and "10", and each case starts from row 3.
    for (const char* ordem : {"5", "12", "1", "100", "10"}) {
        t.Append();
        t.setValue("PreIteOrdem", ordem);
        t.setValue("PreIteNome", QString("Song ") + ordem);
        t.Post();
    }
    // The second option allows a match on the start of the value, and the first ignores case. With
    // prefix matching, "1" finds "12" on row 2 and "10" finds "100" on row 4, the first matching
    // rows from the top, while an exact "1" finds row 3. A failed Locate leaves the cursor on row
    // 3.
    const struct { QString value; LocateOptions options; bool found; int recNo; } cases[] = {
        {"1", {false, true}, true, 2},
        {"1", {}, true, 3},
        {"10", {false, true}, true, 4},
        {"7", {false, true}, false, 3},
        {"song 1", {false, true}, false, 3},
    };
    t.setRecNo(3);
    for (const auto& c : cases) {
        const QString field = c.value.startsWith("song") ? "PreIteNome" : "PreIteOrdem";
        EXPECT_EQ(t.Locate(field, c.value, c.options), c.found) << c.value.toStdString();
        EXPECT_EQ(t.RecNo(), c.recNo) << c.value.toStdString();
        t.setRecNo(3);
    }
    // Ignoring case as well, "song 1" matches "Song 12" on row 2 before it reaches "Song 1" on row
    // 3.
    EXPECT_TRUE(t.Locate("PreIteNome", "song 1", {true, true}));
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_FALSE(t.Bof());
}

TEST(MemTableLifecycle, ClosedTableRefusesWorkAndOpenStartsEmpty)
{
    MemTable t("cdsBloco");
    t.addStringField("BloBloco", 5);
    EXPECT_FALSE(t.Active());
    // A table that is not open refuses moves and appends with MemTableError.
    EXPECT_THROW(t.First(), MemTableError);
    EXPECT_THROW(t.Append(), MemTableError);
    t.Open();
    t.Append();
    t.setValue("BloBloco", "10:00");
    t.Post();
    t.Close();
    // Close keeps the field definitions, so the same name cannot be added again.
    EXPECT_THROW(t.addStringField("BloBloco", 5), MemTableError) << "duplicate";
    // setActive(true) opens the table again in browse state, without the rows it had before Close.
    t.setActive(true);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(t.State(), DataSetState::dsBrowse);
}

} // namespace
