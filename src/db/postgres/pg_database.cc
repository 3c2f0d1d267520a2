/*
 * Opens tables and SELECT statements on the server as record sets. OpenRecordset decides whether
 * its source is a table name or a statement, and OpenCursor declares a scrollable cursor and
 * passes the column shape to a PgRecordset, which loads batches as its position moves. Reads go
 * through the shared PgConnection and writes through the PgWriter. The cursor keeps showing the
 * rows as they were at opening, so the set remembers its own additions, edits and deletes by row
 * position and consults them before the batch.
 */
#include "db/postgres/pg_database.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "db/column_type.h"
#include "db/engine_errors.h"
#include "db/postgres/libpq_api.h"
#include "db/postgres/pg_names.h"
#include "db/postgres/pg_write_slot.h"
#include "db/postgres/pg_writer.h"
#include "db/sql_text.h"

namespace veltro {
namespace db {

namespace {

// Go also relies on this number: a batch with fewer rows than this is taken as the last one of the
// set.
constexpr int kBatchRows = 500;

// Type oids of the server's built-in types.
enum : Oid {
  kBool = 16,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kNumeric = 1700,
};

// A server value in the kind the SQLite engine gives for the declared type.
Value ToValue(const char* text, Oid type) {
  // SQL NULL has to be caught before this point, as CurrentValue does, because libpq gives an
  // empty string for it.
  switch (type) {
    case kBool: return Value::Boolean(text[0] == 't');
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return Value::Integer(std::strtoll(text, nullptr, 10));
    case kFloat4:
    case kFloat8: return Value::Real(std::strtod(text, nullptr));
    case kNumeric: {
      // As NUMERIC affinity stores it: a whole number as an integer.
      const double real = std::strtod(text, nullptr);
      // "12.00" becomes the integer 12 and "12.50" the real 12.5. The range test has to come
      // before the casts, since converting a double outside the range of int64_t is undefined; it
      // also sends infinities to Real. Text with an exponent or NaN is ruled out by its letters.
      if (std::strpbrk(text, "eEN") == nullptr && real > -9.2e18 && real < 9.2e18 &&
          real == static_cast<double>(static_cast<int64_t>(real))) {
        return Value::Integer(static_cast<int64_t>(real));
      }
      return Value::Real(real);
    }
    default: return Value::Text(text);
  }
}

bool LooksLikeStatement(const std::string& source) {
  const size_t begin = source.find_first_not_of(" \t\n\v\f\r");
  if (begin != std::string::npos && source[begin] == '(') return true;
  const std::string word = FirstSqlWord(source);
  return !word.empty();
}

bool BeginsLikeSelect(const std::string& sql) {
  const size_t begin = sql.find_first_not_of(" \t\n\v\f\r");
  // A parenthesis may open a query too, as in (SELECT 1) UNION (SELECT 2).
  if (begin != std::string::npos && sql[begin] == '(') return true;
  const std::string word = FirstSqlWord(sql);
  return strcasecmp(word.c_str(), "SELECT") == 0 || strcasecmp(word.c_str(), "WITH") == 0 ||
         strcasecmp(word.c_str(), "VALUES") == 0;
}

// The type that a server type's name stands for in field writes. The
// SQLite engine's reading of declared types finds "int" in names such as
// "point" and "interval", which take no integers.
ColumnType PgColumnType(const std::string& declared) {
  ColumnType type = ColumnTypeOf(declared.c_str());
  // These four are the names format_type gives the integer types, always in lower case, so an
  // exact comparison is enough. An array such as "integer[]" does not match and is left to the
  // server to interpret.
  if (type.kind == ColumnKind::kInteger && declared != "smallint" && declared != "integer" &&
      declared != "bigint" && declared != "oid") {
    type.kind = ColumnKind::kAny;
  }
  return type;
}

class PgRecordset;

// A field holds no value of its own: it asks its set for column index_, so the same object follows
// the set from record to record. The set owns its fields, and set_ is a plain pointer, so a field
// must not be used after its set is gone.
class PgField : public Field {
 public:
  PgField(PgRecordset* set, int index, std::string name, Oid type)
      : set_(set), index_(index), name_(std::move(name)), type_(type) {}
  const std::string& Name() const override { return name_; }
  std::string DeclaredType() const override;
  Value GetValue() const override;
  void SetValue(const std::string& text) override;

 private:
  PgRecordset* set_;
  int index_;
  std::string name_;
  Oid type_;
};

// Rows are numbered from 0, and position_ is -1 when there is no current record. An ordinary set
// shows a window of the cursor's rows, batch_, starting at row batch_start_. An append-only set
// never loads a batch and shows the rows in appended_ instead.
class PgRecordset : public Recordset {
 public:
  // The shape result is read only during construction and stays the caller's, so everything needed
  // later about the columns is copied out of it here.
  PgRecordset(std::shared_ptr<PgConnection> connection, std::string cursor, pg_result* shape,
              const ScannedSql& scanned, PgTableSource source)
      : connection_(std::move(connection)), cursor_(std::move(cursor)), source_(std::move(source)) {
    const PgResultNaming naming(scanned);
    for (int i = 0; i < Libpq().nfields(shape); ++i) {
      std::string name = Libpq().fname(shape, i);
      server_names_.push_back(name);
      types_.push_back(Libpq().ftype(shape, i));
      modifiers_.push_back(Libpq().fmod(shape, i));
      tables_.push_back(Libpq().ftable(shape, i));
      table_columns_.push_back(Libpq().ftablecol(shape, i));
      name = naming.Name(name, connection_->RecordedSpelling(name));
      fields_.push_back(std::make_unique<PgField>(this, i, name, Libpq().ftype(shape, i)));
    }
    // The outer loop runs over the keys, so key_columns_ follows key order. A key column absent
    // from the result leaves the list short, which CheckKeyed notices.
    for (const std::string& key : source_.keys) {
      for (size_t i = 0; i < server_names_.size(); ++i) {
        if (server_names_[i] == key) key_columns_.push_back(static_cast<int>(i));
      }
    }
    if (!source_.append_only) Load(0);
    empty_ = Rows() == 0;
    position_ = empty_ ? -1 : 0;
  }

  int FieldCount() const override { return static_cast<int>(fields_.size()); }
  Field& FieldAt(int index) override {
    if (index < 0 || index >= FieldCount()) {
      ThrowEngineError(kErrFieldNotFound, "Item not found in this collection.");
    }
    return *fields_[static_cast<size_t>(index)];
  }
  // Compares letter case too. Where two columns have the same name the first one is found, and
  // null means there is none.
  Field* FieldByName(std::string_view name) override {
    for (auto& field : fields_) {
      if (field->Name() == name) return field.get();
    }
    return nullptr;
  }

  void MoveFirst() override {
    Open();
    edit_mode_ = EditMode::kNone;
    // The test is on empty_ and not on position_, because a set that has run past its end has
    // position_ -1 but can still go back to its first row.
    if (empty_) ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    Go(0);
  }
  void MoveNext() override {
    Open();
    edit_mode_ = EditMode::kNone;
    if (position_ < 0) ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    if (!Go(position_ + 1)) {
      // Running off the end reveals the size: if row 619 was current and there is no row 620,
      // total_ becomes 620.
      total_ = position_ + 1;
      position_ = -1;
    }
  }
  void MoveLast() override {
    Open();
    edit_mode_ = EditMode::kNone;
    if (empty_) ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    // The size is found by moving the cursor from before the first row to the end and reading the
    // count of rows the second MOVE reports. An append-only set does not get here, since Insert
    // keeps its total_ current.
    if (total_ < 0) {
      PgResult moved = connection_->Command("MOVE ABSOLUTE 0 IN " + cursor_ +
                                            "; MOVE FORWARD ALL IN " + cursor_);
      total_ = std::strtoll(Libpq().cmd_tuples(moved.get()), nullptr, 10);
      batch_.reset();
    }
    // Unless the last row is already in the batch, this loads a batch that starts at the last row
    // and holds it alone.
    Go(total_ - 1);
  }
  bool Eof() const override { return position_ < 0; }
  bool Bof() const override { return empty_; }
  int64_t RecordCount() const override {
    // Until the end has been reached the count is just the highest row known: a set of 1200 rows
    // reports 500 after its first batch. Deleted records stay counted, as they keep their
    // positions.
    if (total_ >= 0) return total_;
    return empty_ ? 0 : std::max(seen_, position_ + 1);
  }
  int64_t AbsolutePosition() const override { return position_; }

  db::Bookmark Bookmark() const override {
    if (position_ < 0) ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    // The row number is enough to find the record again, because the cursor's rows and their order
    // are fixed while it is open.
    return db::Bookmark(std::to_string(position_));
  }
  void MoveToBookmark(const db::Bookmark& bookmark) override {
    Open();
    edit_mode_ = EditMode::kNone;
    const std::string& key = bookmark.key();
    // At most 17 digits are accepted, so strtoll cannot overflow. A sign or blank is refused as
    // well.
    const bool digits =
        !key.empty() && key.size() < 18 && key.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !Go(std::strtoll(key.c_str(), nullptr, 10))) {
      ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    }
  }

  // Needs neither a primary key nor a current record, so it works on an empty set. The buffer
  // starts as nulls, and just the columns marked in dirty_ are sent to the server.
  void AddNew() override {
    CheckUpdatable();
    edit_mode_ = EditMode::kAdd;
    buffer_.assign(fields_.size(), Value());
    dirty_.assign(fields_.size(), false);
  }
  void Edit() override {
    CheckUpdatable();
    CheckKeyed();
    CheckCurrent();
    buffer_.clear();
    // The whole record is copied so that ValueAt can answer for columns that are not being
    // changed. The mode is set last, so a failure while copying leaves no edit in progress.
    for (size_t i = 0; i < fields_.size(); ++i)
      buffer_.push_back(CurrentValue(static_cast<int>(i)));
    dirty_.assign(fields_.size(), false);
    edit_mode_ = EditMode::kEdit;
  }
  void Update() override {
    Open();
    if (edit_mode_ == EditMode::kNone) {
      ThrowEngineError(kErrNoEditInProgress, "Update or CancelUpdate without AddNew or Edit.");
    }
    const EditMode mode = edit_mode_;
    // Whatever happens, the buffer is gone: a failed write stores nothing.
    edit_mode_ = EditMode::kNone;
    if (mode == EditMode::kAdd) {
      Insert();
    } else {
      UpdateCurrent();
    }
  }
  void Delete() override {
    CheckUpdatable();
    CheckKeyed();
    CheckCurrent();
    edit_mode_ = EditMode::kNone;
    std::vector<std::string> parameters;
    const std::string where = KeyCondition(&parameters);
    source_.writer->Write("DELETE FROM " + QuoteIdentifier(source_.table) + where, parameters);
    // Recorded after the write, so a write that throws leaves the record usable. The cursor still
    // yields the row; CheckCurrent uses this mark to refuse it, and the caller has to move on to
    // another record.
    deleted_.insert(position_);
  }
  // Drops the results held on the client. Later moves, edits and field reads then fail in Open
  // with kErrObjectClosed.
  void Close() override {
    closed_ = true;
    edit_mode_ = EditMode::kNone;
    batch_.reset();
    appended_.clear();
    changed_.clear();
  }

  // The value of column `index`: the edit buffer's after AddNew or Edit,
  // else the current record's.
  Value ValueAt(int index) const {
    Open();
    // While a record is being added there may be no current one, so the buffer is consulted before
    // CheckCurrent.
    if (edit_mode_ != EditMode::kNone) return buffer_[static_cast<size_t>(index)];
    CheckCurrent();
    return CurrentValue(index);
  }
  void SetValueAt(int index, const std::string& text) {
    Open();
    if (edit_mode_ == EditMode::kNone) {
      ThrowEngineError(kErrNoEditInProgress, "Update or CancelUpdate without AddNew or Edit.");
    }
    try {
      // Called for its side effect: it fills conversions_, which the next statement indexes.
      DeclaredTypeAt(index);
      buffer_[static_cast<size_t>(index)] =
          ConvertText(text, conversions_[static_cast<size_t>(index)], fields_[index]->Name());
    } catch (const GatewayError&) {
      // The whole record is dropped, so that no part of it can be stored.
      edit_mode_ = EditMode::kNone;
      throw;
    }
    // Marked after the conversion has succeeded, so the statement built by Insert or UpdateCurrent
    // contains converted values alone.
    dirty_[static_cast<size_t>(index)] = true;
  }
  // The column's type as the SQLite schema declared it ("TEXT(10)") where
  // the move recorded it, else the server's name of it ("character
  // varying(10)"); read when first asked for.
  const std::string& DeclaredTypeAt(int index) const {
    Open();
    // An empty list means the types have not been read yet; one query then fetches them for all
    // the columns.
    if (declared_.empty()) ReadDeclaredTypes();
    return declared_[static_cast<size_t>(index)];
  }

 private:
  enum class EditMode { kNone, kAdd, kEdit };

  void Open() const {
    if (closed_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  }
  void CheckCurrent() const {
    if (position_ < 0) ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    // A deleted record keeps its position, so it can be current and still have no values to give.
    if (deleted_.count(position_) != 0) ThrowEngineError(kErrRecordDeleted, "Record is deleted.");
  }
  void CheckUpdatable() const {
    Open();
    if (!source_.writer || source_.table.empty()) {
      ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage());
    }
  }
  // Edits and deletes find their record on the server by its key.
  void CheckKeyed() const {
    // Part of a composite key is not enough, since a condition on the remaining columns could
    // match several records.
    if (key_columns_.empty() || key_columns_.size() != source_.keys.size()) {
      ThrowEngineError(kErrNotUpdatable,
                       "Cannot update. The table '" + RecordedName(source_.table) +
                           "' has no primary key, by which edits and deletes find a record.");
    }
  }
  std::string RecordedName(const std::string& name) const {
    const std::string recorded = connection_->RecordedSpelling(name);
    return recorded.empty() ? name : recorded;
  }

  // The result and row that hold the current record.
  pg_result* CurrentRow(int* row) const {
    // Each result in appended_ came from one INSERT and holds a single row, hence row 0.
    if (source_.append_only) {
      *row = 0;
      return appended_[static_cast<size_t>(position_)].get();
    }
    // An edited row takes precedence over the batch, which still holds the values from before the
    // edit. RETURNING * and SELECT * list the table's columns in the same order, so column indexes
    // fit either result.
    const auto changed = changed_.find(position_);
    if (changed != changed_.end()) {
      *row = 0;
      return changed->second.get();
    }
    *row = static_cast<int>(position_ - batch_start_);
    return batch_.get();
  }
  Value CurrentValue(int index) const {
    int row = 0;
    pg_result* result = CurrentRow(&row);
    if (Libpq().getisnull(result, row, index)) return Value();
    return ToValue(Libpq().getvalue(result, row, index), types_[static_cast<size_t>(index)]);
  }
  // " WHERE key = $n AND ..." for the current record, its key values as
  // the server wrote them appended to `parameters`.
  std::string KeyCondition(std::vector<std::string>* parameters) const {
    int row = 0;
    pg_result* result = CurrentRow(&row);
    std::string where;
    for (int column : key_columns_) {
      // The key comes from the stored row and not from the edit buffer, so an edit that changes
      // the key still finds the record under its old one. Numbering continues from what is already
      // in the list: after two assignments the first key column is $3.
      parameters->push_back(Libpq().getvalue(result, row, column));
      where += (where.empty() ? " WHERE " : " AND ") +
               QuoteIdentifier(server_names_[static_cast<size_t>(column)]) + " = $" +
               std::to_string(parameters->size());
    }
    return where;
  }
  void Insert() {
    std::string names, marks;
    std::vector<std::string> parameters;
    for (size_t i = 0; i < dirty_.size(); ++i) {
      // Columns that were not set are left out of the statement, so the server fills in their
      // defaults instead of receiving nulls.
      if (!dirty_[i]) continue;
      parameters.push_back(buffer_[i].ToText());
      if (!names.empty()) names += ", ", marks += ", ";
      names += QuoteIdentifier(server_names_[i]);
      marks += "$" + std::to_string(parameters.size());
    }
    const std::string table = QuoteIdentifier(source_.table);
    // The new row comes back with what the server made: keys, defaults.
    PgResult added = source_.writer->Write(
        names.empty()
            ? "INSERT INTO " + table + " DEFAULT VALUES RETURNING *"
            : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ") RETURNING *",
        parameters);
    // A set over existing rows does not show the new record, and its current record stays where it
    // was.
    if (!source_.append_only) return;
    // The set shows what was added through it: the new row becomes current.
    appended_.push_back(std::move(added));
    empty_ = false;
    position_ = static_cast<int64_t>(appended_.size()) - 1;
    // Go uses total_ as its upper bound, so it has to grow with appended_.
    total_ = static_cast<int64_t>(appended_.size());
  }
  void UpdateCurrent() {
    std::string assignments;
    std::vector<std::string> parameters;
    for (size_t i = 0; i < dirty_.size(); ++i) {
      if (!dirty_[i]) continue;
      parameters.push_back(buffer_[i].ToText());
      if (!assignments.empty()) assignments += ", ";
      assignments += QuoteIdentifier(server_names_[i]) + " = $" + std::to_string(parameters.size());
    }
    // An edit that set no field sends nothing to the server and counts as done.
    if (assignments.empty()) return;
    // Has to follow the loop above, because the key placeholders are numbered after those of the
    // assignments.
    const std::string where = KeyCondition(&parameters);
    PgResult changed = source_.writer->Write(
        "UPDATE " + QuoteIdentifier(source_.table) + " SET " + assignments + where + " RETURNING *",
        parameters);
    // No row comes back when the key no longer matches, for instance because the record was
    // removed after this set was opened.
    if (Libpq().ntuples(changed.get()) != 1) {
      ThrowEngineError(kErrRecordDeleted, "Record is deleted.");
    }
    if (source_.append_only) {
      appended_[static_cast<size_t>(position_)] = std::move(changed);
    } else {
      // Later reads of this position, and the key condition of a later edit or delete, take the
      // row from here.
      changed_[position_] = std::move(changed);
    }
  }
  void ReadDeclaredTypes() const {
    // The columns travel as array literals, so one query serves them all. An int8 and an int4
    // column give types "{20,23}" and modifiers "{-1,-1}", which format_type turns into "bigint"
    // and "integer". ORDER BY the ordinality keeps the answer's rows in column order.
    std::string types = "{", modifiers = "{", tables = "{", columns = "{";
    for (size_t i = 0; i < types_.size(); ++i) {
      const char* comma = i == 0 ? "" : ",";
      types += comma + std::to_string(types_[i]);
      modifiers += comma + std::to_string(modifiers_[i]);
      tables += comma + std::to_string(tables_[i]);
      columns += comma + std::to_string(table_columns_[i]);
    }
    const bool recorded = connection_->RecordsDeclaredTypes();
    // A recorded type counts while the column keeps the server type the
    // move made it with.
    PgResult named = connection_->Exec(
        recorded
            ? std::string("SELECT pg_catalog.format_type(u.t, u.m), d.declared FROM "
                          "unnest($1::oid[], $2::int4[], $3::oid[], $4::int2[]) "
                          "WITH ORDINALITY AS u(t, m, r, c, n) "
                          "LEFT JOIN pg_catalog.pg_class k ON k.oid = u.r "
                          "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = u.r AND "
                          "a.attnum = u.c LEFT JOIN ") +
                  kPgDeclaredTypesTable +
                  " d ON d.table_name = k.relname AND d.column_name = a.attname AND "
                  "d.server_type = pg_catalog.format_type(a.atttypid, a.atttypmod) ORDER BY u.n"
            : "SELECT pg_catalog.format_type(t, m) FROM unnest($1::oid[], $2::int4[]) "
              "WITH ORDINALITY AS u(t, m, n) ORDER BY n",
        recorded
            ? std::vector<std::string>{types + "}", modifiers + "}", tables + "}", columns + "}"}
            : std::vector<std::string>{types + "}", modifiers + "}"});
    std::vector<std::string> declared;
    std::vector<ColumnType> conversions;
    for (int row = 0; row < Libpq().ntuples(named.get()); ++row) {
      const std::string server = Libpq().getvalue(named.get(), row, 0);
      // Computed columns belong to no table, so the joins find nothing for them and the recorded
      // type is null. They take the server's type name, as do columns with no matching record.
      if (!recorded || Libpq().getisnull(named.get(), row, 1)) {
        declared.push_back(server);
        conversions.push_back(PgColumnType(server));
        continue;
      }
      // Writes convert as on the SQLite file; a column that declared no
      // type holds what the server's type takes.
      declared.push_back(Libpq().getvalue(named.get(), row, 1));
      const ColumnType type = ColumnTypeOf(declared.back().c_str());
      conversions.push_back(type.kind == ColumnKind::kAny ? PgColumnType(server) : type);
    }
    // Padding keeps both lists as long as the column list, so indexing by column stays within
    // bounds even if fewer rows came back.
    declared.resize(types_.size());
    conversions.resize(types_.size(), ColumnType{ColumnKind::kAny, 0});
    conversions_ = std::move(conversions);
    // The members are filled at the very end, so a query that throws leaves declared_ empty and
    // the next request tries again.
    declared_ = std::move(declared);
  }

  int64_t Rows() const {
    if (source_.append_only) return static_cast<int64_t>(appended_.size());
    return batch_ ? Libpq().ntuples(batch_.get()) : 0;
  }
  // Fetches the batch of rows that starts at row `first`.
  void Load(int64_t first) {
    connection_->ChargeSince(&batch_mark_);
    // MOVE ABSOLUTE counts rows from 1 while `first` counts from 0, so the move stops on the row
    // just before the wanted one and FETCH FORWARD begins with it. Load(500) moves to the 500th
    // row and fetches rows 500 to 999 as numbered here.
    batch_ =
        connection_->Command("MOVE ABSOLUTE " + std::to_string(first) + " IN " + cursor_ +
                             "; FETCH FORWARD " + std::to_string(kBatchRows) + " FROM " + cursor_);
    batch_start_ = first;
    // Loading an earlier part of the set again must not lower the count, hence the maximum.
    seen_ = std::max(seen_, first + Rows());
    // The fetch itself was charged as it ran.
    connection_->ChargeSince(&batch_mark_, /*spend=*/false);
  }
  // Makes row `index` current; false (nothing changed) when there is none.
  bool Go(int64_t index) {
    if (index < 0 || (total_ >= 0 && index >= total_)) return false;
    if (source_.append_only) {
      if (index >= Rows()) return false;
      position_ = index;
      return true;
    }
    if (!batch_ || index < batch_start_ || index >= batch_start_ + Rows()) {
      // Saves a round trip at the end: a batch that starts at row 500 and holds 120 rows shows
      // that there is no row 620. After a full batch the end is not known, so a set of exactly
      // 1000 rows needs one more fetch, which comes back empty.
      if (batch_ && index == batch_start_ + Rows() && Rows() < kBatchRows) return false;
      Load(index);
      if (Rows() == 0) return false;
    }
    position_ = index;
    return true;
  }

  std::shared_ptr<PgConnection> connection_;
  std::string cursor_;
  PgTableSource source_;
  std::vector<std::unique_ptr<PgField>> fields_;
  // The names used in SQL sent to the server. Those in fields_ may be spelled differently, as
  // PgResultNaming chose them for the caller.
  std::vector<std::string> server_names_;
  std::vector<Oid> types_;
  std::vector<int> modifiers_;
  std::vector<Oid> tables_;         // the table of each column, 0 for none
  std::vector<int> table_columns_;  // its column number there
  // Mutable because the const DeclaredTypeAt fills them on first use. Both are indexed by column:
  // the type name shown to callers, and the conversion applied to field writes.
  mutable std::vector<std::string> declared_;
  mutable std::vector<ColumnType> conversions_;
  std::vector<int> key_columns_;
  PgResult batch_;
  double batch_mark_ = 0;  // when the last batch came
  int64_t batch_start_ = 0;
  int64_t seen_ = 0;
  // Stays -1 until the end of the cursor has been reached or a record has been added to an
  // append-only set.
  int64_t total_ = -1;
  int64_t position_ = -1;
  // Kept apart from position_, which is -1 both for an empty set and past the last row.
  bool empty_ = true;
  bool closed_ = false;

  EditMode edit_mode_ = EditMode::kNone;
  std::vector<Value> buffer_;
  std::vector<bool> dirty_;
  // What writes through the set changed: records added (an append-only set
  // shows only those), the server's rows after an edit, records deleted.
  std::vector<PgResult> appended_;
  std::map<int64_t, PgResult> changed_;
  std::set<int64_t> deleted_;
};

Value PgField::GetValue() const { return set_->ValueAt(index_); }
std::string PgField::DeclaredType() const { return set_->DeclaredTypeAt(index_); }
void PgField::SetValue(const std::string& text) { set_->SetValueAt(index_, text); }

}  // namespace

PgDatabase::PgDatabase(std::shared_ptr<PgConnection> connection, std::shared_ptr<PgWriter> writer)
    : connection_(std::move(connection)), writer_(std::move(writer)) {}

PgDatabase::~PgDatabase() = default;

// Everything that needs the server comes through here, so use after Close raises an error and does
// not touch a null pointer.
PgConnection& PgDatabase::connection() const {
  if (!connection_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  return *connection_;
}

// An exact match sorts first: with tables "Orders" and "orders" both present, "Orders" finds the
// former. Views and foreign tables are found too, but only ordinary and partitioned tables are
// reported as writable. The output arguments are left alone when nothing is found.
bool PgDatabase::FindTable(const std::string& name, std::string* stored, std::string* oid,
                           bool* writable) {
  // The gateway's own tables are no publisher's: no form reads or writes
  // them as a table (a deleted slot row would stop every write).
  PgResult found = connection().Exec(
      "SELECT c.relname, c.oid, c.relkind IN ('r', 'p') FROM pg_catalog.pg_class c WHERE "
      "lower(c.relname) = lower($1) AND c.relname NOT IN ($2, $3, $4) "
      "AND c.relkind IN ('r', 'v', 'm', 'p', 'f') AND pg_catalog.pg_table_is_visible(c.oid) "
      "ORDER BY c.relname = $1 DESC LIMIT 1",
      {name, kPgNamesTable, kPgWriteSlotTable, kPgDeclaredTypesTable});
  if (Libpq().ntuples(found.get()) != 1) return false;
  *stored = Libpq().getvalue(found.get(), 0, 0);
  *oid = Libpq().getvalue(found.get(), 0, 1);
  if (writable != nullptr) *writable = Libpq().getvalue(found.get(), 0, 2)[0] == 't';
  return true;
}

bool PgDatabase::HasTable(const std::string& name) {
  std::string stored, oid;
  return FindTable(name, &stored, &oid);
}

std::unique_ptr<Recordset> PgDatabase::OpenRecordset(const std::string& source, int type,
                                                     int options) {
  if (type != Recordset::kTable && type != Recordset::kDynaset) {
    ThrowEngineError(kErrBadArgument, "Invalid argument.");
  }
  std::string table, oid;
  bool writable = false;
  // The source is tried as a table name before it is considered as a statement.
  if (FindTable(source, &table, &oid, &writable)) {
    // Table-type sets come in primary-key order.
    PgResult keys = connection().Exec(
        "SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_attribute a "
        "ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey::int2[]) "
        "WHERE i.indrelid = $1::oid AND i.indisprimary "
        "ORDER BY array_position(i.indkey::int2[], a.attnum)",
        {oid});
    PgTableSource written;
    // Otherwise `table` stays empty, though the keys are still filled in for the ordering, and
    // CheckUpdatable then refuses writes. A request to append is refused right here instead of at
    // the first AddNew.
    if (writable && writer_) {
      written.table = table;
      written.writer = writer_;
      written.append_only = (options & Recordset::kAppendOnly) != 0;
    } else if ((options & Recordset::kAppendOnly) != 0) {
      ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage());
    }
    std::string sql = "SELECT * FROM " + QuoteIdentifier(table);
    for (int row = 0; row < Libpq().ntuples(keys.get()); ++row) {
      written.keys.push_back(Libpq().getvalue(keys.get(), row, 0));
      sql += (row == 0 ? " ORDER BY " : ", ") + QuoteIdentifier(written.keys.back());
    }
    // An append-only set shows only what is added through it.
    if (written.append_only) sql += " LIMIT 0";
    // There is no written statement to take spellings from, so column names come from the recorded
    // spelling or the server.
    return OpenCursor(sql, {}, ScannedSql(), written);
  }
  if (type == Recordset::kTable || (options & Recordset::kAppendOnly) != 0 ||
      !LooksLikeStatement(source)) {
    ThrowEngineError(kErrTableNotFound, TableNotFoundMessage(source));
  }
  const ScannedSql scanned = ScanSql(source, false);
  return OpenCursor(scanned.statement, {}, scanned);
}

std::unique_ptr<Recordset> PgDatabase::OpenRecordset(const std::string& select,
                                                     const std::vector<std::string>& parameters) {
  const ScannedSql scanned = ScanSql(select, true);
  // The count is compared before anything is sent, so a mismatch is reported as the caller's
  // error.
  if (scanned.placeholders != static_cast<int>(parameters.size())) {
    ThrowEngineError(kErrEngine, "The statement's parameters do not match the values given.");
  }
  return OpenCursor(scanned.statement, parameters, scanned);
}

std::unique_ptr<Recordset> PgDatabase::OpenCursor(const std::string& statement,
                                                  const std::vector<std::string>& parameters,
                                                  const ScannedSql& scanned,
                                                  const PgTableSource& table) {
  // Exactly one SELECT; the read-only transaction refuses any write besides.
  if (scanned.stacked || !BeginsLikeSelect(statement)) {
    ThrowEngineError(kErrNotSelect, NotSelectMessage());
  }
  // The counter gives each cursor its own name, so several sets can be open on the one connection
  // together.
  const std::string cursor = "veltro_c" + std::to_string(++cursors_);
  connection().Exec("DECLARE " + cursor + " SCROLL CURSOR FOR " + statement, parameters);
  // Position 0 lies before the first row, so this returns no rows but does describe the columns.
  PgResult shape = connection().Command("FETCH ABSOLUTE 0 FROM " + cursor);
  return std::make_unique<PgRecordset>(connection_, cursor, shape.get(), scanned, table);
}

void PgDatabase::Close() {
  if (!connection_) return;
  // Both members are cleared before Commit runs, so the database counts as closed even if the
  // commit throws. The read connection is closed first, and a second call returns at the top
  // without committing again.
  const std::shared_ptr<PgWriter> writer = std::move(writer_);
  writer_.reset();
  connection_->Close();
  connection_.reset();
  if (writer) writer->Commit();
}

}  // namespace db
}  // namespace veltro
