#include "db/postgres/pg_database.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "db/engine_errors.h"
#include "db/postgres/libpq_api.h"
#include "db/sql_text.h"

namespace veltro {
namespace db {
namespace {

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
  if (begin != std::string::npos && sql[begin] == '(') return true;
  const std::string word = FirstSqlWord(sql);
  return strcasecmp(word.c_str(), "SELECT") == 0 || strcasecmp(word.c_str(), "WITH") == 0 ||
         strcasecmp(word.c_str(), "VALUES") == 0;
}

class PgRecordset;

class PgField : public Field {
 public:
  PgField(PgRecordset* set, int index, std::string name, Oid type)
      : set_(set), index_(index), name_(std::move(name)), type_(type) {}
  const std::string& Name() const override { return name_; }
  Value GetValue() const override;
  void SetValue(const std::string&) override {
    ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage());
  }

 private:
  PgRecordset* set_;
  int index_;
  std::string name_;
  Oid type_;
};

class PgRecordset : public Recordset {
 public:
  PgRecordset(std::shared_ptr<PgConnection> connection, std::string cursor, pg_result* shape,
              const ScannedSql& scanned)
      : connection_(std::move(connection)), cursor_(std::move(cursor)) {
    for (int i = 0; i < Libpq().nfields(shape); ++i) {
      std::string name = Libpq().fname(shape, i);
      const auto written = scanned.spellings.find(name);
      if (written != scanned.spellings.end()) {
        name = written->second;
      } else if (!connection_->RecordedSpelling(name).empty()) {
        name = connection_->RecordedSpelling(name);
      }
      fields_.push_back(std::make_unique<PgField>(this, i, name, Libpq().ftype(shape, i)));
    }
    Load(0);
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
  Field* FieldByName(std::string_view name) override {
    for (auto& field : fields_) {
      if (field->Name() == name) return field.get();
    }
    return nullptr;
  }

  void MoveFirst() override {
    Open();
    if (empty_) ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    Go(0);
  }
  void MoveNext() override {
    Open();
    if (position_ < 0) ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    if (!Go(position_ + 1)) {
      total_ = position_ + 1;
      position_ = -1;
    }
  }
  void MoveLast() override {
    Open();
    if (empty_) ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    if (total_ < 0) {
      PgResult moved = connection_->Command("MOVE ABSOLUTE 0 IN " + cursor_ +
                                            "; MOVE FORWARD ALL IN " + cursor_);
      total_ = std::strtoll(Libpq().cmd_tuples(moved.get()), nullptr, 10);
      batch_.reset();
    }
    Go(total_ - 1);
  }
  bool Eof() const override { return position_ < 0; }
  bool Bof() const override { return empty_; }
  int64_t RecordCount() const override {
    if (total_ >= 0) return total_;
    return empty_ ? 0 : std::max(seen_, position_ + 1);
  }
  int64_t AbsolutePosition() const override { return position_; }

  db::Bookmark Bookmark() const override {
    if (position_ < 0) ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    return db::Bookmark(std::to_string(position_));
  }
  void MoveToBookmark(const db::Bookmark& bookmark) override {
    Open();
    const std::string& key = bookmark.key();
    const bool digits =
        !key.empty() && key.size() < 18 && key.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !Go(std::strtoll(key.c_str(), nullptr, 10))) {
      ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    }
  }

  void AddNew() override { ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage()); }
  void Edit() override { ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage()); }
  void Update() override {
    ThrowEngineError(kErrNoEditInProgress, "Update without AddNew or Edit.");
  }
  void Delete() override { ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage()); }
  void Close() override {
    closed_ = true;
    batch_.reset();
  }

  // The current record's value of column `index`.
  Value ValueAt(int index, Oid type) const {
    if (closed_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
    if (position_ < 0) ThrowEngineError(kErrNoCurrentRecord, NoCurrentRecordMessage());
    const int row = static_cast<int>(position_ - batch_start_);
    if (Libpq().getisnull(batch_.get(), row, index)) return Value();
    return ToValue(Libpq().getvalue(batch_.get(), row, index), type);
  }

 private:
  void Open() const {
    if (closed_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  }
  int64_t Rows() const { return batch_ ? Libpq().ntuples(batch_.get()) : 0; }
  // Fetches the batch of rows that starts at row `first`.
  void Load(int64_t first) {
    batch_ =
        connection_->Command("MOVE ABSOLUTE " + std::to_string(first) + " IN " + cursor_ +
                             "; FETCH FORWARD " + std::to_string(kBatchRows) + " FROM " + cursor_);
    batch_start_ = first;
    seen_ = std::max(seen_, first + Rows());
  }
  // Makes row `index` current; false (nothing changed) when there is none.
  bool Go(int64_t index) {
    if (index < 0 || (total_ >= 0 && index >= total_)) return false;
    if (!batch_ || index < batch_start_ || index >= batch_start_ + Rows()) {
      if (batch_ && index == batch_start_ + Rows() && Rows() < kBatchRows) return false;
      Load(index);
      if (Rows() == 0) return false;
    }
    position_ = index;
    return true;
  }

  std::shared_ptr<PgConnection> connection_;
  std::string cursor_;
  std::vector<std::unique_ptr<PgField>> fields_;
  PgResult batch_;
  int64_t batch_start_ = 0;
  int64_t seen_ = 0;
  int64_t total_ = -1;
  int64_t position_ = -1;
  bool empty_ = true;
  bool closed_ = false;
};

Value PgField::GetValue() const { return set_->ValueAt(index_, type_); }

}  // namespace

PgDatabase::PgDatabase(std::shared_ptr<PgConnection> connection)
    : connection_(std::move(connection)) {}

PgDatabase::~PgDatabase() = default;

PgConnection& PgDatabase::connection() const {
  if (!connection_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  return *connection_;
}

bool PgDatabase::FindTable(const std::string& name, std::string* stored, std::string* oid) {
  PgResult found = connection().Exec(
      "SELECT c.relname, c.oid FROM pg_catalog.pg_class c WHERE lower(c.relname) = lower($1) "
      "AND c.relkind IN ('r', 'v', 'm', 'p', 'f') AND pg_catalog.pg_table_is_visible(c.oid) "
      "ORDER BY c.relname = $1 DESC LIMIT 1",
      {name});
  if (Libpq().ntuples(found.get()) != 1) return false;
  *stored = Libpq().getvalue(found.get(), 0, 0);
  *oid = Libpq().getvalue(found.get(), 0, 1);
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
  if (FindTable(source, &table, &oid)) {
    // Table-type sets come in primary-key order.
    PgResult keys = connection().Exec(
        "SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_attribute a "
        "ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey::int2[]) "
        "WHERE i.indrelid = $1::oid AND i.indisprimary "
        "ORDER BY array_position(i.indkey::int2[], a.attnum)",
        {oid});
    std::string sql = "SELECT * FROM " + QuoteIdentifier(table);
    for (int row = 0; row < Libpq().ntuples(keys.get()); ++row) {
      sql +=
          (row == 0 ? " ORDER BY " : ", ") + QuoteIdentifier(Libpq().getvalue(keys.get(), row, 0));
    }
    return OpenCursor(sql, {}, ScannedSql());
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
  if (scanned.placeholders != static_cast<int>(parameters.size())) {
    ThrowEngineError(kErrEngine, "The statement's parameters do not match the values given.");
  }
  return OpenCursor(scanned.statement, parameters, scanned);
}

std::unique_ptr<Recordset> PgDatabase::OpenCursor(const std::string& statement,
                                                  const std::vector<std::string>& parameters,
                                                  const ScannedSql& scanned) {
  // Exactly one SELECT; the read-only transaction refuses any write besides.
  if (scanned.stacked || !BeginsLikeSelect(statement)) {
    ThrowEngineError(kErrNotSelect, NotSelectMessage());
  }
  const std::string cursor = "veltro_c" + std::to_string(++cursors_);
  connection().Exec("DECLARE " + cursor + " SCROLL CURSOR FOR " + statement, parameters);
  PgResult shape = connection().Command("FETCH ABSOLUTE 0 FROM " + cursor);
  return std::make_unique<PgRecordset>(connection_, cursor, shape.get(), scanned);
}

void PgDatabase::Close() {
  if (!connection_) return;
  connection_->Close();
  connection_.reset();
}

}  // namespace db
}  // namespace veltro
