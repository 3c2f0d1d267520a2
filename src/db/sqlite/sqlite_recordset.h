// The record set of the SQLite engine: one current row read on demand from
// a row cursor, an edit buffer, and writes that address rows by rowid.
#ifndef VELTRO_DB_SQLITE_RECORDSET_H_
#define VELTRO_DB_SQLITE_RECORDSET_H_

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/sqlite/row_cursor.h"
#include "db/sqlite/sqlite_connection.h"

namespace veltro {
namespace db {

class SqliteRecordset;

class SqliteField : public Field {
 public:
  SqliteField(SqliteRecordset* set, int index, std::string name)
      : set_(set), index_(index), name_(std::move(name)) {}
  const std::string& Name() const override { return name_; }
  std::string DeclaredType() const override;
  Value GetValue() const override;
  void SetValue(const std::string& text) override;

 private:
  SqliteRecordset* set_;
  int index_;
  std::string name_;
};

struct RecordsetSource {
  std::unique_ptr<RowCursor> cursor;
  std::vector<Column> columns;
  std::string table;  // the table written to; empty for a read-only set
  std::string rowid;  // the rowid's name in that table
  bool append_only = false;
};

class SqliteRecordset : public Recordset, public ConnectionUser {
 public:
  // Stands on the first row. Closed by itself or when its database closes.
  SqliteRecordset(std::shared_ptr<SqliteConnection> connection, RecordsetSource source);
  ~SqliteRecordset() override;

  int FieldCount() const override { return static_cast<int>(fields_.size()); }
  Field& FieldAt(int index) override;
  Field* FieldByName(std::string_view name) override;

  void MoveFirst() override;
  void MoveNext() override;
  void MoveLast() override;
  void Move(int64_t rows) override;
  bool Eof() const override { return eof_; }
  bool Bof() const override { return bof_; }
  int64_t RecordCount() const override { return count_; }
  int64_t AbsolutePosition() const override;
  db::Bookmark Bookmark() const override;
  void MoveToBookmark(const db::Bookmark& mark) override;

  void AddNew() override;
  void Edit() override;
  void Update() override;
  void Delete() override;
  void Close() override;

  // The field values behind SqliteField.
  // Reads the current row when MoveLast left it unread.
  void LoadRow() const;
  Value ValueAt(int index) const;
  const std::string& DeclaredTypeAt(int index) const { return source_.columns[index].declared; }
  void SetValueAt(int index, const std::string& text);

 private:
  enum class EditMode { kNone, kAdd, kEdit };

  void CheckOpen() const;
  void CheckCurrent() const;
  void CheckUpdatable() const;
  void StandOnNothing();
  // A move that found the set empty: EOF and BOF, count 0, then 3021.
  [[noreturn]] void ThrowEmptySet();
  int64_t Insert();
  int64_t UpdateCurrent();

  std::shared_ptr<SqliteConnection> connection_;
  RecordsetSource source_;
  std::vector<SqliteField> fields_;
  bool open_ = true;

  // The current row. After MoveLast it is read only when asked for
  // (LoadRow): counting a result reads no values.
  mutable std::vector<Value> row_;
  mutable bool row_loaded_ = true;
  // MoveNext reads no values either: while nothing else has moved the
  // cursor, the row it stands on is read from there when first asked for.
  mutable bool row_in_cursor_ = false;
  int64_t key_ = 0;  // its key: a rowid, or an index for a SELECT
  bool has_row_ = false;
  bool deleted_ = false;  // the current row was deleted through the set
  int64_t position_ = -1;
  int64_t count_ = 0;
  bool count_exact_ = false;
  bool bof_ = true;
  bool eof_ = true;

  EditMode edit_mode_ = EditMode::kNone;
  std::vector<Value> buffer_;
  std::vector<bool> dirty_;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_SQLITE_RECORDSET_H_
