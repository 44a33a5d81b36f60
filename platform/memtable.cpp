/*
 * Implements an in-memory table. rows_ holds the rows in the order they were added, each with an
 * id from nextId_ that is never reused. view_ lists indices into rows_, filtered by the range and
 * sorted on the index field. cursor_ is a position in view_. Most mutations rebuild view_ through
 * rebuildView, then set bof_/eof_, change state through setState, and send layoutChange before
 * dataChange; nothing is sent while disableCount_ is nonzero. Cursor moves and range changes call
 * CheckBrowseMode first, so an open edit or insert is posted or cancelled before the cursor leaves
 * it.
 */
#include "memtable.h"

#include <algorithm>

namespace {

// Index order: empty text first, then by value; numbers compare as numbers.
int compareKeys(FieldType type, const QString& a, const QString& b)
{
    // Empty text sorts before any non-empty text whatever the type: a empty and b "5" gives 0 - 1
    // = -1, and two empty keys give 0.
    if (a.isEmpty() || b.isEmpty())
        return int(!a.isEmpty()) - int(!b.isEmpty());
    switch (type) {
    case FieldType::Integer: {
        // Text that does not parse reads as 0 here, so it compares equal to "0".
        const qlonglong x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case FieldType::Float: {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case FieldType::String:
        break;
    }
    // Text fields, and the fall-through for any other type, compare by UTF-16 code units,
    // case-sensitively, so "B" sorts before "a".
    return QString::compare(a, b, Qt::CaseSensitive);
}

} // namespace

MemTable::MemTable(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

MemTable::~MemTable()
{
    // Only the dataChange link is held as a handle; the destroyed link has this object as context,
    // so Qt drops it together with this object.
    QObject::disconnect(masterLink_);
}

void MemTable::addField(const QString& field, FieldType type, int width)
{
    // The layout is fixed while the table is open because every Row's values vector is sized to
    // fields_.size() when the row is created.
    if (Active())
        throw MemTableError(name_.toStdString() + ": fields are added only while the table is closed");
    // fieldIndex ignores case, so "Name" and "NAME" count as duplicates.
    if (fieldIndex(field) >= 0)
        throw MemTableError(name_.toStdString() + ": duplicate field " + field.toStdString());
    // A negative width becomes 0, which fitted treats as no limit.
    fields_.push_back({field, type, std::max(width, 0)});
}

int MemTable::fieldIndex(const QString& field) const
{
    for (size_t i = 0; i < fields_.size(); ++i)
        if (QString::compare(fields_[i].name, field, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int MemTable::checkedField(const QString& field) const
{
    const int index = fieldIndex(field);
    if (index < 0)
        throw MemTableError(name_.toStdString() + ": field '" + field.toStdString() + "' not found");
    return index;
}

void MemTable::checkActive() const
{
    if (!Active())
        throw MemTableError(name_.toStdString() + ": cannot perform this operation on a closed dataset");
}

QString MemTable::fitted(int field, const QString& text) const
{
    const FieldDef& def = fields_[size_t(field)];
    switch (def.type) {
    case FieldType::String: {
        // A width of 0 means unlimited.
        if (def.width == 0 || text.size() <= def.width)
            return text;
        QString cut = text.left(def.width);
        // Never keep half of a surrogate pair.
        if (cut.back().isHighSurrogate())
            cut.chop(1);
        return cut;
    }
    case FieldType::Integer: {
        // Number fields store an empty value as empty text and otherwise store a canonical form: "
        // 007 " becomes "7". Integers go through toInt, so values outside the int range throw.
        const QString t = text.trimmed();
        if (t.isEmpty())
            return {};
        bool ok = false;
        const int n = t.toInt(&ok);
        if (!ok)
            throw MemTableError("'" + text.toStdString() + "' is not a valid integer value");
        return QString::number(n);
    }
    case FieldType::Float: {
        const QString t = text.trimmed();
        if (t.isEmpty())
            return {};
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok)
            throw MemTableError("'" + text.toStdString() + "' is not a valid floating point value");
        // Seventeen significant digits let any double read back exactly.
        return QString::number(d, 'g', 17);
    }
    }
    return text;
}

long MemTable::rowIndexOf(quint64 id) const
{
    // Positions in rows_ shift on insert and erase, so rows are looked up by id.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id)
            return long(i);
    return -1;
}

MemTable::Row* MemTable::currentRow()
{
    // cursor_ indexes view_, not rows_; -1 or any stale position gives null.
    if (cursor_ < 0 || cursor_ >= int(view_.size()))
        return nullptr;
    return &rows_[size_t(view_[size_t(cursor_)])];
}

const MemTable::Row* MemTable::currentRow() const
{
    return const_cast<MemTable*>(this)->currentRow();
}

quint64 MemTable::currentId() const
{
    const Row* row = currentRow();
    // 0 means no current row because ids start at 1.
    return row ? row->id : 0;
}

bool MemTable::inRange(const Row& row) const
{
    // With no range or no index, every row passes. The match is exact text, so a range value must
    // be written the way fitted stores it.
    return !rangeActive_ || indexField_ < 0 || row.values[size_t(indexField_)] == rangeValue_;
}

bool MemTable::rebuildView(quint64 keepId, int fallbackPosition)
{
    std::vector<long> view;
    long pending = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        // The pending row skips both the filter and the sort, so a freshly appended row with an
        // empty key neither drops out of a range nor jumps to the top.
        if (pendingId_ != 0 && rows_[i].id == pendingId_)
            pending = long(i);
        else if (inRange(rows_[i]))
            view.push_back(long(i));
    }
    if (indexField_ >= 0) {
        const FieldType type = fields_[size_t(indexField_)].type;
        const size_t key = size_t(indexField_);
        // Stable: equal keys keep the order in which the rows were received.
        std::stable_sort(view.begin(), view.end(), [&](long a, long b) {
            return compareKeys(type, rows_[size_t(a)].values[key], rows_[size_t(b)].values[key]) < 0;
        });
    }
    // A row being inserted shows where it was started, not where it will sort.
    if (pending >= 0)
        view.insert(view.begin() + std::clamp<long>(pendingPosition_, 0, long(view.size())), pending);

    // Comparing index lists means a re-sort or a changed range reports true, while a value change
    // that leaves the order as it was reports false; Post uses this to decide whether to send
    // layoutChange.
    const bool changed = view != view_;
    view_ = std::move(view);
    // Example: keepId no longer visible, 5 rows, fallback 7 gives cursor 4; an empty view leaves
    // it at -1.
    cursor_ = -1;
    for (size_t p = 0; keepId != 0 && p < view_.size(); ++p)
        if (rows_[size_t(view_[p])].id == keepId)
            cursor_ = int(p);
    if (cursor_ < 0 && !view_.empty())
        cursor_ = std::clamp(fallbackPosition, 0, int(view_.size()) - 1);
    return changed;
}

void MemTable::setState(DataSetState state)
{
    if (state == state_)
        return;
    state_ = state;
    // A state change made while disabled is detected later by EnableControls comparing against
    // stateWhenDisabled_.
    if (disableCount_ == 0)
        emit stateChange();
}

void MemTable::notifyData(const QString& field)
{
    if (disableCount_ == 0)
        emit dataChange(field);
}

void MemTable::notifyLayout()
{
    if (disableCount_ == 0)
        emit layoutChange();
}

void MemTable::run(const Event& event)
{
    // An exception thrown by an event propagates to the caller, which is how a before-event aborts
    // its operation.
    if (event)
        event(*this);
}

void MemTable::afterScroll()
{
    run(AfterScroll);
}

void MemTable::Open()
{
    if (Active())
        return;
    if (fields_.empty())
        throw MemTableError(name_.toStdString() + ": a table needs at least one field");
    rows_.clear();
    pendingId_ = 0;
    modified_ = false;
    rebuildView(0, 0);
    bof_ = eof_ = true;
    setState(DataSetState::dsBrowse);
    notifyLayout();
    notifyData();
    // A linked table applies the master's range as soon as it opens.
    followMaster();
}

void MemTable::Close()
{
    if (!Active())
        return;
    rows_.clear();
    view_.clear();
    cursor_ = -1;
    pendingId_ = 0;
    editBackup_.clear();
    modified_ = false;
    bof_ = eof_ = true;
    setState(DataSetState::dsInactive);
    notifyLayout();
}

void MemTable::moveTo(int position)
{
    // No bounds check here; every caller passes a valid position. AfterScroll runs before views
    // hear of the move.
    cursor_ = position;
    afterScroll();
    notifyData();
}

void MemTable::First()
{
    moveToEnd(false);
}

void MemTable::Last()
{
    moveToEnd(true);
}

void MemTable::moveToEnd(bool last)
{
    checkActive();
    // CheckBrowseMode may post and rebuild view_, so the size is read only after it.
    CheckBrowseMode();
    if (view_.empty()) {
        bof_ = eof_ = true;
        return;
    }
    bof_ = !last;
    eof_ = last;
    moveTo(last ? int(view_.size()) - 1 : 0);
}

void MemTable::Next()
{
    MoveBy(1);
}

void MemTable::Prior()
{
    MoveBy(-1);
}

int MemTable::MoveBy(int distance)
{
    checkActive();
    CheckBrowseMode();
    // A move in a direction already at its end returns 0 and fires no AfterScroll.
    if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_) || view_.empty())
        return 0;
    bof_ = eof_ = false;
    long target = long(cursor_) + distance;
    // Example: 3 rows, cursor 1, MoveBy(5): target 6 clamps to 2, eof_ is set, and 1 is returned.
    if (target > long(view_.size()) - 1) {
        target = long(view_.size()) - 1;
        eof_ = true;
    } else if (target < 0) {
        target = 0;
        bof_ = true;
    }
    const int moved = int(target - cursor_);
    moveTo(int(target));
    return moved;
}

int MemTable::RecNo() const
{
    return cursor_ + 1;
}

void MemTable::setRecNo(int recNo)
{
    checkActive();
    CheckBrowseMode();
    // A request for the current row also returns without firing AfterScroll.
    if (recNo < 1 || recNo > int(view_.size()) || recNo - 1 == cursor_)
        return;
    bof_ = eof_ = false;
    moveTo(recNo - 1);
}

int MemTable::RecordCount() const
{
    // The pending row is in view_ but is not counted: 3 rows plus an insert give visibleRowCount 4
    // and RecordCount 3.
    return int(view_.size()) - (pendingId_ != 0 ? 1 : 0);
}

QString MemTable::value(const QString& field) const
{
    checkActive();
    const int index = checkedField(field);
    const Row* row = currentRow();
    return row ? row->values[size_t(index)] : QString();
}

namespace {

// An empty text reads as 0; anything else must convert whole.
template <class T, class Convert>
T numberFrom(const QString& text, Convert convert, const char* kind)
{
    // An empty value reads as 0, so asInteger cannot tell empty from 0.
    if (text.isEmpty())
        return T(0);
    bool ok = false;
    const T n = convert(text, &ok);
    if (!ok)
        throw MemTableError("'" + text.toStdString() + "' is not a valid " + kind + " value");
    return n;
}

}  // namespace

int MemTable::asInteger(const QString& field) const
{
    // Works on any field type: a text field holding "12" reads as 12, while one holding "x"
    // throws.
    return numberFrom<int>(value(field), [](const QString& t, bool* ok) { return t.toInt(ok); }, "integer");
}

double MemTable::asFloat(const QString& field) const
{
    return numberFrom<double>(value(field), [](const QString& t, bool* ok) { return t.toDouble(ok); },
                              "floating point");
}

void MemTable::setValue(const QString& field, const QString& text)
{
    checkActive();
    const int index = checkedField(field);
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        throw MemTableError(name_.toStdString() + ": dataset not in edit or insert mode");
    Row* row = currentRow();
    if (!row)
        throw MemTableError(name_.toStdString() + ": no current row");
    // fitted throws before anything is written, so a rejected value leaves both the row and
    // modified_ untouched.
    row->values[size_t(index)] = fitted(index, text);
    // modified_ decides whether CheckBrowseMode posts or cancels.
    modified_ = true;
    // The notification carries the declared name, not the caller's spelling.
    notifyData(fields_[size_t(index)].name);
}

void MemTable::setInteger(const QString& field, int number)
{
    setValue(field, QString::number(number));
}

void MemTable::setFloat(const QString& field, double number)
{
    setValue(field, QString::number(number, 'g', 17));
}

void MemTable::Append()
{
    beginInsert(false);
}

void MemTable::Insert()
{
    beginInsert(true);
}

void MemTable::beginInsert(bool beforeCurrent)
{
    checkActive();
    // Any open edit is closed before BeforeInsert runs; a throw from BeforeInsert leaves no new
    // row behind.
    CheckBrowseMode();
    run(BeforeInsert);
    idBeforeInsert_ = currentId();
    const quint64 id = nextId_++;
    Row row{std::vector<QString>(fields_.size()), id};
    if (beforeCurrent) {
        // Insert places the row in rows_ before the current row, or at the end when there is none,
        // so without an index it keeps that place after Post. A view shows it at the cursor's
        // position, which is 0 on an empty table.
        const long before = idBeforeInsert_ != 0 ? rowIndexOf(idBeforeInsert_) : long(rows_.size());
        rows_.insert(rows_.begin() + before, std::move(row));
        pendingPosition_ = std::max(cursor_, 0);
    } else {
        rows_.push_back(std::move(row));
        pendingPosition_ = int(view_.size());
    }
    pendingId_ = id;
    // Passing the new id makes the new row current.
    rebuildView(id, 0);
    bof_ = eof_ = false;
    modified_ = false;
    setState(DataSetState::dsInsert);
    notifyLayout();
    notifyData();
    run(AfterInsert);
}

void MemTable::Edit()
{
    checkActive();
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert)
        return;
    if (RecordCount() == 0)
        return;
    run(BeforeEdit);
    // The copy lets Cancel restore the row's values.
    editBackup_ = currentRow()->values;
    modified_ = false;
    setState(DataSetState::dsEdit);
    run(AfterEdit);
}

void MemTable::Post()
{
    checkActive();
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        return;
    // An abort here leaves the row open with the input as it is.
    run(BeforePost);
    const bool inserting = state_ == DataSetState::dsInsert;
    // The id is taken before pendingId_ is cleared so the posted row stays current after it sorts
    // into place. If the range no longer admits it, the cursor keeps its old position, clamped.
    const quint64 id = currentId();
    pendingId_ = 0;
    editBackup_.clear();
    modified_ = false;
    const bool moved = rebuildView(id, cursor_);
    bof_ = eof_ = false;
    setState(DataSetState::dsBrowse);
    // An insert always sends layoutChange: the pending row was already in view_, so the view may
    // be unchanged even though RecordCount grew.
    if (moved || inserting)
        notifyLayout();
    notifyData();
    run(AfterPost);
}

void MemTable::Cancel()
{
    checkActive();
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        return;
    run(BeforeCancel);
    if (state_ == DataSetState::dsInsert) {
        const long index = rowIndexOf(pendingId_);
        if (index >= 0)
            rows_.erase(rows_.begin() + index);
        pendingId_ = 0;
        // Returns to the row that was current before the insert, or to the old position when that
        // row is gone.
        rebuildView(idBeforeInsert_, cursor_);
        bof_ = eof_ = view_.empty();
        modified_ = false;
        setState(DataSetState::dsBrowse);
        notifyLayout();
    } else {
        // No layoutChange is needed because setValue never re-sorts; the view only changes on
        // rebuildView.
        if (Row* row = currentRow(); row && editBackup_.size() == row->values.size())
            row->values = editBackup_;
        editBackup_.clear();
        modified_ = false;
        setState(DataSetState::dsBrowse);
    }
    notifyData();
    run(AfterCancel);
}

void MemTable::Delete()
{
    checkActive();
    // Deleting during an insert just discards the pending row.
    if (state_ == DataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (RecordCount() == 0)
        return;
    // The delete goes ahead only once the question has been answered: an abort keeps the edit.
    run(BeforeDelete);
    if (state_ == DataSetState::dsEdit)
        Cancel();
    // The saved position makes the following row current, or the new last row when the last one
    // was deleted.
    const int position = cursor_;
    const long index = rowIndexOf(currentId());
    if (index < 0)
        return;
    rows_.erase(rows_.begin() + index);
    rebuildView(0, position);
    bof_ = eof_ = view_.empty();
    notifyLayout();
    notifyData();
    run(AfterDelete);
    // AfterScroll fires even when the table is now empty.
    afterScroll();
}

void MemTable::CheckBrowseMode()
{
    checkActive();
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        return;
    if (modified_)
        Post();
    else
        Cancel();
}

void MemTable::EmptyDataSet()
{
    checkActive();
    // A pending insert or edit is discarded first. The range stays active, but rows outside it are
    // cleared as well.
    Cancel();
    rows_.clear();
    rebuildView(0, 0);
    bof_ = eof_ = true;
    notifyLayout();
    notifyData();
}

void MemTable::setIndexFieldName(const QString& field)
{
    // An unknown name throws before anything changes. While the table is closed the choice is only
    // recorded.
    const int index = field.isEmpty() ? -1 : checkedField(field);
    if (index == indexField_)
        return;
    if (Active())
        CheckBrowseMode();
    indexField_ = index;
    // A new index drops any range; setMaster then applies it again through followMaster.
    rangeActive_ = false;
    if (!Active())
        return;
    rebuildView(currentId(), cursor_);
    notifyLayout();
    notifyData();
}

void MemTable::SetRange(const QString& value)
{
    checkActive();
    if (indexField_ < 0)
        throw MemTableError(name_.toStdString() + ": a range needs an index");
    CheckBrowseMode();
    rangeActive_ = true;
    rangeValue_ = value;
    rebuildView(0, 0);
    // bof_ is set even when rows remain, because the cursor is on the first one.
    bof_ = true;
    eof_ = view_.empty();
    notifyLayout();
    notifyData();
    if (!view_.empty())
        afterScroll();
}

void MemTable::CancelRange()
{
    checkActive();
    if (!rangeActive_)
        return;
    CheckBrowseMode();
    rangeActive_ = false;
    // Keeps the current row; 0 is the fallback position.
    rebuildView(currentId(), 0);
    bof_ = eof_ = view_.empty();
    notifyLayout();
    notifyData();
}

void MemTable::setMaster(MemTable* master, const QString& masterField, const QString& detailField)
{
    // The previous master's dataChange link is dropped first.
    QObject::disconnect(masterLink_);
    master_ = master;
    masterField_ = masterField;
    if (!master) {
        // Clearing the master cancels the range but keeps the index.
        if (Active())
            CancelRange();
        return;
    }
    setIndexFieldName(detailField);
    masterLink_ = connect(master, &MemTable::dataChange, this, [this](const QString& field) {
        // Only a whole-row change or a change to the linked field moves this table.
        if (field.isEmpty() || QString::compare(field, masterField_, Qt::CaseInsensitive) == 0)
            followMaster();
    });
    connect(master, &QObject::destroyed, this, [this, master] {
        // Clears the link only if it still points at that master, so the destruction of a former
        // master cannot clear a newer link.
        if (master_ == master)
            master_ = nullptr;
    });
    followMaster();
}

void MemTable::followMaster()
{
    if (!master_ || !Active() || indexField_ < 0)
        return;
    // An empty or closed master gives the empty key, as a missing value would.
    const QString key = master_->Active() ? master_->value(masterField_) : QString();
    // Skipping the same key keeps the detail cursor where it is when the master refreshes without
    // changing the key.
    if (rangeActive_ && rangeValue_ == key)
        return;
    SetRange(key);
}

bool MemTable::Locate(const QString& field, const QString& value, LocateOptions options)
{
    checkActive();
    const int index = checkedField(field);
    CheckBrowseMode();
    const Qt::CaseSensitivity cs = options.caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Only the visible rows are searched, in view order, and the first match wins. An empty
    // partial key matches any row. With no match, the cursor stays and no event fires.
    for (size_t p = 0; p < view_.size(); ++p) {
        const QString& text = rows_[size_t(view_[p])].values[size_t(index)];
        const bool match = options.partialKey ? text.startsWith(value, cs)
                                              : QString::compare(text, value, cs) == 0;
        if (match) {
            bof_ = eof_ = false;
            moveTo(int(p));
            return true;
        }
    }
    return false;
}

void MemTable::DisableControls()
{
    if (disableCount_++ == 0)
        stateWhenDisabled_ = state_;
}

void MemTable::EnableControls()
{
    // An unmatched enable is ignored. The last one refreshes the views whether or not anything
    // changed while they were disabled.
    if (disableCount_ == 0 || --disableCount_ > 0)
        return;
    if (state_ != stateWhenDisabled_)
        emit stateChange();
    emit layoutChange();
    if (Active())
        emit dataChange(QString());
}

QString MemTable::valueAt(int position, int fieldIndex) const
{
    // Out-of-range requests give empty text without the active check; a closed table has an empty
    // view_.
    if (position < 0 || position >= int(view_.size()) || fieldIndex < 0 || fieldIndex >= int(fields_.size()))
        return {};
    return rows_[size_t(view_[size_t(position)])].values[size_t(fieldIndex)];
}
