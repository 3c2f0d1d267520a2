/*
 * Moves through a result one row at a time and writes changes back by rowid. Moves mostly record
 * just the key of the new row; its values are read by LoadRow when a field is first asked for.
 * AddNew and Edit open a buffer that SetValueAt fills and Update stores, while any move or Delete
 * throws that buffer away. Position, count and the EOF and BOF flags are kept here, not in the
 * cursor, so each operation has to leave them in step with it.
 */
#include "db/sqlite/sqlite_recordset.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>

#include "db/engine_errors.h"
#include "db/sql_text.h"

namespace veltro {
namespace db {
namespace {

[[noreturn]] void ThrowNoCurrentRecord() {
  ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
}

[[noreturn]] void ThrowDeleted() { ThrowEngineError(kErrRecordDeleted, "Record is deleted."); }

}  // namespace

Value SqliteField::GetValue() const { return set_->ValueAt(index_); }

std::string SqliteField::DeclaredType() const { return set_->DeclaredTypeAt(index_); }

void SqliteField::SetValue(const std::string& text) { set_->SetValueAt(index_, text); }

SqliteRecordset::SqliteRecordset(std::shared_ptr<SqliteConnection> connection,
                                 RecordsetSource source)
    : connection_(std::move(connection)), source_(std::move(source)) {
  for (size_t i = 0; i < source_.columns.size(); ++i) {
    fields_.emplace_back(this, static_cast<int>(i), source_.columns[i].name);
  }
  // Unlike MoveFirst, an empty result does not throw here: the set opens with EOF and BOF both
  // true and an exact count of 0.
  source_.cursor->Restart();
  if (source_.cursor->Next(&row_, &key_)) {
    has_row_ = true;
    row_loaded_ = true;
    position_ = 0;
    count_ = 1;
    bof_ = eof_ = false;
  } else {
    count_exact_ = true;
  }
  // Registering comes last: a constructor that throws runs no destructor, so an earlier
  // registration would leave the connection with a pointer to a dead set.
  connection_->Register(this);
}

SqliteRecordset::~SqliteRecordset() { Close(); }

void SqliteRecordset::CheckOpen() const {
  if (!open_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
}

void SqliteRecordset::CheckCurrent() const {
  CheckOpen();
  // Tested before has_row_, which stays true after Delete, so that the caller hears of a deleted
  // record and not of a missing one.
  if (deleted_) ThrowDeleted();
  if (!has_row_) ThrowNoCurrentRecord();
}

void SqliteRecordset::CheckUpdatable() const {
  // Has to come first, since Close releases connection_, which the next test uses.
  CheckOpen();
  if (source_.table.empty() || connection_->read_only()) {
    ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage());
  }
}

void SqliteRecordset::StandOnNothing() {
  has_row_ = false;
  deleted_ = false;
  position_ = -1;
}

void SqliteRecordset::ThrowEmptySet() {
  StandOnNothing();
  bof_ = eof_ = true;
  count_ = 0;
  count_exact_ = true;
  ThrowNoCurrentRecord();
}

Field& SqliteRecordset::FieldAt(int index) {
  CheckOpen();
  if (index < 0 || index >= FieldCount()) {
    ThrowEngineError(kErrFieldNotFound, "Item not found in this collection.");
  }
  // fields_ grows only in the constructor, so the reference stays good for as long as the set
  // exists, even after Close.
  return fields_[index];
}

// The match is exact, case included. Of two columns with the same name the first is found, and an
// unknown name gives null.
Field* SqliteRecordset::FieldByName(std::string_view name) {
  for (SqliteField& field : fields_) {
    if (field.Name() == name) return &field;
  }
  return nullptr;
}

void SqliteRecordset::MoveFirst() {
  CheckOpen();
  row_in_cursor_ = false;
  edit_mode_ = EditMode::kNone;
  source_.cursor->Restart();
  deleted_ = false;
  row_loaded_ = true;
  if (!source_.cursor->Next(&row_, &key_)) {
    ThrowEmptySet();
  }
  has_row_ = true;
  position_ = 0;
  bof_ = eof_ = false;
  // Keeps a larger count that earlier moves have already found.
  count_ = std::max<int64_t>(count_, 1);
}

// Until the end is reached, the count is just the rows seen so far: moving from position 3 to 4
// makes it at least 5. Running off the end at position 4 fixes it at 5 and sets EOF; one more call
// throws.
void SqliteRecordset::MoveNext() {
  CheckOpen();
  if (eof_) ThrowNoCurrentRecord();
  edit_mode_ = EditMode::kNone;
  deleted_ = false;
  if (source_.cursor->Next(nullptr, &key_)) {
    row_loaded_ = false;
    row_in_cursor_ = true;
    has_row_ = true;
    ++position_;
    count_ = std::max(count_, position_ + 1);
    return;
  }
  // Without a current row position_ is -1 and says nothing about the count.
  if (has_row_) {
    count_ = position_ + 1;
    count_exact_ = true;
  }
  StandOnNothing();
  eof_ = true;
}

void SqliteRecordset::Move(int64_t rows) {
  CheckOpen();
  // Only into rows known to be there, so that a pass never overshoots.
  if (rows > 1 && !eof_ && has_row_ && !deleted_ && count_exact_ && position_ + rows <= count_) {
    // The cursor is asked to pass all rows but the last, which MoveNext then takes. From position
    // 9 of 400, Move(300) skips 299 to position 308 and steps once to 309. A cursor that passes
    // none returns 0, and all 300 steps are made below.
    edit_mode_ = EditMode::kNone;
    int64_t key = 0;
    const int64_t passed = source_.cursor->Skip(rows - 1, &key);
    if (passed > 0) {
      key_ = key;
      row_loaded_ = false;
      row_in_cursor_ = true;
      position_ += passed;
      count_ = std::max(count_, position_ + 1);
      rows -= passed;
    }
  }
  for (int64_t i = 0; i < rows; ++i) MoveNext();
}

void SqliteRecordset::MoveLast() {
  CheckOpen();
  // The cursor will no longer stand on the row the set ends on, so LoadRow has to fetch that row
  // by its key.
  row_in_cursor_ = false;
  edit_mode_ = EditMode::kNone;
  int64_t count = 0, last_key = 0;
  // A cursor that can count without stepping gives the last key at once; otherwise the rows are
  // stepped through below.
  if (source_.cursor->SkipToEnd(&count, &last_key)) {
    deleted_ = false;
    count_exact_ = true;
    count_ = count;
    if (count == 0) ThrowEmptySet();
    key_ = last_key;
    row_loaded_ = false;
    has_row_ = true;
    position_ = count - 1;
    bof_ = eof_ = false;
    return;
  }
  // From the current row on, or from the start when there is none; only the
  // row in hand is kept, so memory stays flat however many rows pass.
  int64_t position = position_;
  bool found = has_row_ && !deleted_;
  if (!found) {
    source_.cursor->Restart();
    position = -1;
  }
  int64_t key = 0;
  // Next overwrites its key argument just when it is given a row, and key_ follows it, so key_
  // ends as the last row's key. From position 4 with three rows left, position ends at 7 and the
  // count is 8.
  while (source_.cursor->Next(nullptr, &key)) {
    key_ = key;
    row_loaded_ = false;
    ++position;
    found = true;
  }
  deleted_ = false;
  if (!found) {
    ThrowEmptySet();
  }
  has_row_ = true;
  position_ = position;
  count_ = position + 1;
  count_exact_ = true;
  bof_ = eof_ = false;
}

int64_t SqliteRecordset::AbsolutePosition() const { return has_row_ && !deleted_ ? position_ : -1; }

db::Bookmark SqliteRecordset::Bookmark() const {
  CheckCurrent();
  return db::Bookmark(std::to_string(key_));
}

void SqliteRecordset::MoveToBookmark(const db::Bookmark& mark) {
  CheckOpen();
  row_in_cursor_ = false;
  edit_mode_ = EditMode::kNone;
  // The bookmark's key is the record's key in decimal.
  const std::string& text = mark.key();
  int64_t bookmark = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bookmark);
  // The whole text has to be a number: "12x" is refused although its first digits parse.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    ThrowNoCurrentRecord();
  }
  // Read into a local vector, so that a key that is not found leaves row_ and key_ as they were.
  std::vector<Value> row;
  if (!source_.cursor->Fetch(bookmark, &row)) ThrowNoCurrentRecord();
  row_.swap(row);
  row_loaded_ = true;
  key_ = bookmark;
  has_row_ = true;
  deleted_ = false;
  position_ = source_.cursor->IndexOf(bookmark);
  count_ = std::max(count_, position_ + 1);
  bof_ = eof_ = false;
}

void SqliteRecordset::AddNew() {
  CheckUpdatable();
  edit_mode_ = EditMode::kAdd;
  buffer_.assign(source_.columns.size(), Value());
  // Columns that stay unmarked are left out of the INSERT, so the table's own defaults fill them.
  dirty_.assign(source_.columns.size(), false);
}

void SqliteRecordset::Edit() {
  CheckUpdatable();
  CheckCurrent();
  // After a move row_ may still hold an earlier row's values, so it is loaded before it is copied
  // into the buffer.
  LoadRow();
  edit_mode_ = EditMode::kEdit;
  buffer_ = row_;
  dirty_.assign(source_.columns.size(), false);
}

// Tries the row under the cursor first, which needs no search, then looks it up by key. A key that
// is no longer found means the record is gone; row_loaded_ then stays false, so the next read
// looks again.
void SqliteRecordset::LoadRow() const {
  if (row_loaded_) return;
  if (!(row_in_cursor_ && source_.cursor->ReadCurrent(&row_))) {
    row_in_cursor_ = false;
    if (!source_.cursor->Fetch(key_, &row_)) ThrowDeleted();
  }
  row_loaded_ = true;
}

Value SqliteRecordset::ValueAt(int index) const {
  CheckOpen();
  // While a record is being added or edited, reads show the buffer, including values not yet
  // stored.
  if (edit_mode_ != EditMode::kNone) return buffer_[index];
  CheckCurrent();
  LoadRow();
  return row_[index];
}

void SqliteRecordset::SetValueAt(int index, const std::string& text) {
  CheckOpen();
  if (edit_mode_ == EditMode::kNone) {
    ThrowEngineError(kErrNoEditInProgress, "Update or CancelUpdate without AddNew or Edit.");
  }
  const Column& column = source_.columns[index];
  try {
    buffer_[index] = ConvertText(text, column.type, column.name);
  } catch (const GatewayError&) {
    // The whole record is dropped, so that no part of it can be stored.
    edit_mode_ = EditMode::kNone;
    throw;
  }
  dirty_[index] = true;
}

int64_t SqliteRecordset::Insert() {
  std::string names, marks;
  // This loop and the binding loop below must pass the columns in the same order: with columns 0
  // and 2 set there are two marks, and buffer_[2] goes to parameter 2.
  for (size_t i = 0; i < dirty_.size(); ++i) {
    if (!dirty_[i]) continue;
    if (!names.empty()) names += ", ", marks += ", ";
    names += QuoteIdentifier(source_.columns[i].name);
    marks += "?";
  }
  const std::string table = QuoteIdentifier(source_.table);
  const std::string sql =
      names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES RETURNING " + source_.rowid
                    : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks +
                          ") RETURNING " + source_.rowid;
  Statement stmt = connection_->Prepare(sql, source_.table);
  int parameter = 1;
  for (size_t i = 0; i < dirty_.size(); ++i) {
    if (dirty_[i]) BindValue(stmt.get(), parameter++, buffer_[i]);
  }
  int64_t rowid = 0;
  if (!connection_->Write(stmt.get(), source_.table, &rowid)) {
    rowid = sqlite3_last_insert_rowid(connection_->db());
  }
  return rowid;
}

int64_t SqliteRecordset::UpdateCurrent() {
  std::string assignments;
  for (size_t i = 0; i < dirty_.size(); ++i) {
    if (!dirty_[i]) continue;
    if (!assignments.empty()) assignments += ", ";
    assignments += QuoteIdentifier(source_.columns[i].name) + " = ?";
  }
  // Nothing was set, so no statement is run and the row keeps its key.
  if (assignments.empty()) return key_;
  Statement stmt =
      connection_->Prepare("UPDATE " + QuoteIdentifier(source_.table) + " SET " + assignments +
                               " WHERE " + source_.rowid + " = ? RETURNING " + source_.rowid,
                           source_.table);
  int parameter = 1;
  for (size_t i = 0; i < dirty_.size(); ++i) {
    if (dirty_[i]) BindValue(stmt.get(), parameter++, buffer_[i]);
  }
  // The key takes the mark after the assignments: with two columns set it is parameter 3.
  sqlite3_bind_int64(stmt.get(), parameter, key_);
  int64_t rowid = key_;
  // Changing an INTEGER PRIMARY KEY column moves the row to a new rowid.
  if (!connection_->Write(stmt.get(), source_.table, &rowid)) ThrowDeleted();
  return rowid;
}

// Does not test again whether the set can be written: only AddNew and Edit start an edit, and both
// have checked it.
void SqliteRecordset::Update() {
  CheckOpen();
  row_in_cursor_ = false;
  if (edit_mode_ == EditMode::kNone) {
    ThrowEngineError(kErrNoEditInProgress, "Update or CancelUpdate without AddNew or Edit.");
  }
  const EditMode mode = edit_mode_;
  // Whatever happens, the buffer is gone: a failed write stores nothing.
  edit_mode_ = EditMode::kNone;
  source_.cursor->BeforeWrite();
  if (mode == EditMode::kAdd) {
    const int64_t rowid = Insert();
    source_.cursor->Added(rowid);
    if (source_.append_only) {
      // The set shows what was added through it: the new row becomes current.
      std::vector<Value> row;
      if (source_.cursor->Fetch(rowid, &row)) {
        row_.swap(row);
        row_loaded_ = true;
        key_ = rowid;
        has_row_ = true;
        deleted_ = false;
        position_ = source_.cursor->IndexOf(rowid);
        bof_ = eof_ = false;
      }
      ++count_;
    } else if (count_exact_) {
      ++count_;
    }
    return;
  }
  const int64_t rowid = UpdateCurrent();
  std::vector<Value> row;
  if (source_.cursor->Fetch(rowid, &row)) {
    row_.swap(row);
    row_loaded_ = true;
    // Compared before key_ is overwritten: a row that kept its rowid also keeps its position.
    if (rowid != key_) position_ = source_.cursor->IndexOf(rowid);
    key_ = rowid;
  }
}

void SqliteRecordset::Delete() {
  CheckUpdatable();
  CheckCurrent();
  row_in_cursor_ = false;
  edit_mode_ = EditMode::kNone;
  source_.cursor->BeforeWrite();
  Statement stmt = connection_->Prepare(
      "DELETE FROM " + QuoteIdentifier(source_.table) + " WHERE " + source_.rowid + " = ?",
      source_.table);
  sqlite3_bind_int64(stmt.get(), 1, key_);
  int64_t unused = 0;
  connection_->Write(stmt.get(), source_.table, &unused);
  source_.cursor->Removed(key_);
  // The next MoveNext takes the row after it, at the index it had.
  deleted_ = true;
  // Deleting at position 2 of 5 leaves position 1 and count 4, so the next MoveNext arrives at 2
  // again. Until then AbsolutePosition gives -1.
  --position_;
  if (count_ > 0) --count_;
}

// Can be called more than once; the destructor calls it too.
void SqliteRecordset::Close() {
  if (!open_) return;
  open_ = false;
  edit_mode_ = EditMode::kNone;
  StandOnNothing();
  // The cursor goes before the connection, because its statements belong to that connection and
  // this set may hold the last reference to it.
  source_.cursor.reset();
  connection_->Unregister(this);
  connection_.reset();
}

}  // namespace db
}  // namespace veltro
