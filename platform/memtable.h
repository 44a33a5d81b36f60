#pragma once
// In-memory table with a cursor, in the manner of a client dataset: typed fields (text fields cut
// to their width), rows in the order appended, Bof/Eof cursor flags, browse/edit/insert states
// with before/after events, an optional index on one field with a range on it (master-detail),
// locate by exact value or partial key, and notifications for the views bound to it.
//
// Main thread only. Events and notifications run synchronously inside the operation that raises
// them and may re-enter the table; never keep a row position across them, re-read instead.
// A before-event cancels its operation by throwing (SilentAbort for a quiet abort): nothing has
// changed then. Misuse (a closed table, an unknown field, writing a field in browse state, a
// number field given text that is not a number) throws MemTableError.
#include <QObject>
#include <QString>

#include <functional>
#include <stdexcept>
#include <vector>

class MemTableError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class FieldType { String, Integer, Float };

enum class DataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

struct LocateOptions
{
    bool caseInsensitive = false;
    bool partialKey = false; // the field's text begins with the value
};

class MemTable : public QObject
{
    Q_OBJECT
public:
    using Event = std::function<void(MemTable&)>;

    explicit MemTable(QString name = {}, QObject* parent = nullptr);
    ~MemTable() override;

    QString name() const { return name_; }

    // Structure; only while closed. Width counts UTF-16 units and applies to text fields.
    void addField(const QString& field, FieldType type, int width = 0);
    void addStringField(const QString& field, int width) { addField(field, FieldType::String, width); }
    int fieldCount() const { return int(fields_.size()); }
    QString fieldName(int index) const { return fields_.at(size_t(index)).name; }
    int fieldIndex(const QString& field) const; // -1 when unknown

    // Opening creates an empty table in browse state; closing drops every row.
    void Open();
    void Close();
    bool Active() const { return state_ != DataSetState::dsInactive; }
    void setActive(bool active) { active ? Open() : Close(); }
    DataSetState State() const { return state_; }
    bool Modified() const { return modified_; }

    // Cursor. Moves first finish a pending edit or insert (posted when modified, else cancelled).
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance); // rows actually moved, signed
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    int RecNo() const; // from 1; 0 when there is no current row
    void setRecNo(int recNo); // a number that names no row leaves the cursor where it is
    int RecordCount() const; // rows in the range; a row being inserted is not counted yet
    bool IsEmpty() const { return RecordCount() == 0; }

    // Current row. Reading an empty table gives empty text; writing needs edit or insert state.
    QString value(const QString& field) const;
    int asInteger(const QString& field) const; // empty text gives 0
    double asFloat(const QString& field) const;
    void setValue(const QString& field, const QString& text);
    void setInteger(const QString& field, int number);
    void setFloat(const QString& field, double number);

    void Append();
    void Insert(); // before the current row
    void Edit(); // on an empty table: nothing happens
    void Post();
    void Cancel();
    void Delete(); // on an empty table: nothing happens
    void CheckBrowseMode();
    void EmptyDataSet(); // every row, also those outside the range

    // Index on one field: rows ordered by its value, equal values in the order received.
    void setIndexFieldName(const QString& field); // empty: no index
    QString indexFieldName() const { return indexField_ < 0 ? QString() : fields_[size_t(indexField_)].name; }
    void SetRange(const QString& value); // only rows whose index field equals value
    void CancelRange();
    bool rangeActive() const { return rangeActive_; }

    // Master-detail: this table shows the rows whose detailField equals masterField of the
    // master's current row, and follows the master's moves. Null master: link off.
    void setMaster(MemTable* master, const QString& masterField = {}, const QString& detailField = {});

    bool Locate(const QString& field, const QString& value, LocateOptions options = {});

    // Views stop following while disabled; calls nest; the last enable refreshes them once.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // Rows as a view sees them (the range, with a row being inserted): position from 0.
    int visibleRowCount() const { return int(view_.size()); }
    QString valueAt(int position, int fieldIndex) const;
    int currentPosition() const { return cursor_; } // -1 when there is no current row

    Event BeforeInsert, AfterInsert, BeforeEdit, AfterEdit, BeforePost, AfterPost;
    Event BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, AfterScroll;

signals:
    // The current row or the rows changed (field empty), or one field of the current row did.
    void dataChange(const QString& field);
    void stateChange();
    // Rows were added, removed or reordered; sent before the matching dataChange.
    void layoutChange();

private:
    struct FieldDef { QString name; FieldType type; int width; };
    struct Row { std::vector<QString> values; quint64 id; };

    void checkActive() const;
    int checkedField(const QString& field) const;
    QString fitted(int field, const QString& text) const;
    Row* currentRow();
    const Row* currentRow() const;
    bool inRange(const Row& row) const;
    // Rebuilds the visible order; the row keepId stays current when still visible, else the cursor
    // goes to fallbackPosition (clamped). Returns whether the visible rows changed.
    bool rebuildView(quint64 keepId, int fallbackPosition);
    quint64 currentId() const;
    long rowIndexOf(quint64 id) const;
    void setState(DataSetState state);
    void notifyData(const QString& field = {});
    void notifyLayout();
    void moveTo(int position);
    void moveToEnd(bool last);  // First() or Last()
    void beginInsert(bool beforeCurrent);  // Insert() or Append()
    void afterScroll();
    void followMaster();
    void run(const Event& event);

    QString name_;
    std::vector<FieldDef> fields_;
    std::vector<Row> rows_; // in the order appended
    std::vector<long> view_; // indices into rows_, in index order, range applied
    int cursor_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    DataSetState state_ = DataSetState::dsInactive;
    bool modified_ = false;
    quint64 pendingId_ = 0; // the row being inserted; 0: none
    int pendingPosition_ = 0; // where a view shows it until it is posted
    quint64 idBeforeInsert_ = 0;
    std::vector<QString> editBackup_;
    quint64 nextId_ = 1;
    int indexField_ = -1;
    bool rangeActive_ = false;
    QString rangeValue_;
    MemTable* master_ = nullptr;
    QString masterField_;
    QMetaObject::Connection masterLink_;
    int disableCount_ = 0;
    DataSetState stateWhenDisabled_ = DataSetState::dsInactive;
};

// Views bound to a table stop following it for a scope, and follow again on every exit.
class ControlsOff {
public:
    explicit ControlsOff(MemTable& t) : t_(t) { t_.DisableControls(); }
    ~ControlsOff() { t_.EnableControls(); }
    ControlsOff(const ControlsOff&) = delete;
    ControlsOff& operator=(const ControlsOff&) = delete;

private:
    MemTable& t_;
};
