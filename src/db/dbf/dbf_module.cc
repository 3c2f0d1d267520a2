/*
 * Presents .dbf files as SQLite virtual tables through callbacks that SQLite calls. Connect picks
 * a catalog entry by number, checks the file and declares its columns. BestIndex chooses between a
 * full scan and a lookup of one row, and Filter carries that choice out. A cursor holds a copy of
 * its current record, which Filter and Next load through SkipDeleted and Column then decodes. The
 * open file belongs to the table object, so cursors on one table share it while each keeps its own
 * position.
 */
#include "db/dbf/dbf_module.h"

#include <sqlite3.h>

#include <charconv>
#include <string_view>

#include "db/dbf/dbf_values.h"
#include "db/sql_text.h"

namespace veltro {
namespace db {
namespace {

using Catalog = std::vector<DbfTableFiles>;

struct DbfVtab {
  sqlite3_vtab base;  // first, so that SQLite's pointer is ours
  DbfTable table;
};

// base must stay first here too, because the callbacks cast SQLite's cursor pointer back to
// DbfCursor.
struct DbfCursor {
  sqlite3_vtab_cursor base;
  int64_t index = 0;  // the current record, from 0
  int64_t end = 0;    // one past the last record this scan may visit
  std::string record;
};

constexpr char kModuleName[] = "dbf";
// Values of idxNum that BestIndex hands to Filter; the two must agree on them.
constexpr int kScanAll = 0;
constexpr int kScanRowid = 1;

DbfVtab* VtabOf(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<DbfVtab*>(cursor->pVtab); }

// SQLite frees zErrMsg itself, so the text must come from sqlite3_mprintf. The old text is
// released first so that repeated errors do not leak; freeing null does nothing.
void SetVtabError(DbfVtab* vtab, const std::string& message) {
  sqlite3_free(vtab->base.zErrMsg);
  vtab->base.zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** result,
            char** error) {
  const Catalog& catalog = *static_cast<const Catalog*>(aux);
  size_t index = catalog.size();
  if (argc == 4) {
    std::string_view arg = argv[3];
    auto [end, failure] = std::from_chars(arg.data(), arg.data() + arg.size(), index);
    // The whole argument must be a number: for "2x" from_chars stores 2 but stops at the x. The
    // index then goes back to catalog.size(), which is no valid entry and is refused below.
    if (failure != std::errc() || end != arg.data() + arg.size()) index = catalog.size();
  }
  if (index >= catalog.size()) {
    *error = sqlite3_mprintf("no such table file");
    return SQLITE_ERROR;
  }

  auto* vtab = new DbfVtab();
  std::string problem;
  if (!vtab->table.Open(catalog[index], &problem)) {
    *error = sqlite3_mprintf("%s", problem.c_str());
    delete vtab;
    return SQLITE_ERROR;
  }
  std::string schema = "CREATE TABLE x(";
  const auto& fields = vtab->table.layout().fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) schema += ", ";
    schema += QuoteIdentifier(fields[i].name) + " " + DbfDeclaredType(fields[i]);
  }
  schema += ")";
  // SQLite parses the schema here and can refuse it, for example when two fields share a name.
  const int rc = sqlite3_declare_vtab(db, schema.c_str());
  if (rc != SQLITE_OK) {
    *error = sqlite3_mprintf("The table file '%s' is damaged: its fields cannot be read.",
                             vtab->table.files().name.c_str());
    delete vtab;
    return rc;
  }
  *result = &vtab->base;
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* base) {
  delete reinterpret_cast<DbfVtab*>(base);
  return SQLITE_OK;
}

int BestIndex(sqlite3_vtab* base, sqlite3_index_info* info) {
  const double records =
      static_cast<double>(reinterpret_cast<DbfVtab*>(base)->table.layout().record_count);
  info->idxNum = kScanAll;
  info->estimatedCost = records + 1;
  info->estimatedRows = static_cast<sqlite3_int64>(records);
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.usable && constraint.iColumn == -1 &&
        constraint.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      info->idxNum = kScanRowid;
      // argvIndex 1 makes the compared value argv[0] in Filter. omit tells SQLite that it need not
      // check the comparison again, so Filter must let through exact matches only.
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->estimatedCost = 1;
      info->estimatedRows = 1;
      info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
      break;
    }
  }
  // Every scan runs in record order, which is rowid order.
  if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == -1 && !info->aOrderBy[0].desc) {
    // A descending order is left to SQLite, which then sorts the rows itself.
    info->orderByConsumed = 1;
  }
  return SQLITE_OK;
}

int Open(sqlite3_vtab* base, sqlite3_vtab_cursor** result) {
  auto* vtab = reinterpret_cast<DbfVtab*>(base);
  std::string problem;
  if (!vtab->table.StartReading(&problem)) {
    SetVtabError(vtab, problem);
    return SQLITE_ERROR;
  }
  auto* cursor = new DbfCursor();
  *result = &cursor->base;
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* base) {
  delete reinterpret_cast<DbfCursor*>(base);
  return SQLITE_OK;
}

// Moves to the first record at or after the cursor's index that is not
// marked deleted.
int SkipDeleted(DbfCursor* cursor) {
  // Filter and Next both end here, so after SQLITE_OK either the cursor holds a live record or its
  // index has reached the end and Eof is true. With records 0 live, 1 deleted and 2 live, Next
  // goes from 0 to 2.
  DbfVtab* vtab = VtabOf(&cursor->base);
  for (; cursor->index < cursor->end; ++cursor->index) {
    if (!vtab->table.ReadRecord(cursor->index, &cursor->record)) {
      SetVtabError(vtab, "The table file '" + vtab->table.files().name +
                             "' is damaged: a record cannot be read.");
      return SQLITE_ERROR;
    }
    if (cursor->record[0] != '*') break;
  }
  return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* base, int index_number, const char*, int argc,
           sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<DbfCursor*>(base);
  const int64_t count = VtabOf(base)->table.layout().record_count;
  cursor->index = 0;
  cursor->end = count;
  if (index_number == kScanRowid && argc == 1) {
    // A lookup starts from an empty range, so null, text that is no number, 2.5 and rowids out of
    // range match nothing.
    cursor->end = 0;
    const int type = sqlite3_value_numeric_type(argv[0]);
    int64_t rowid = 0;
    bool whole = type == SQLITE_INTEGER;
    if (whole) {
      rowid = sqlite3_value_int64(argv[0]);
    } else if (type == SQLITE_FLOAT) {
      const double real = sqlite3_value_double(argv[0]);
      // The range test comes before the cast, because converting a double that does not fit
      // int64_t is undefined. With enough records, 3.0 passes as rowid 3.
      whole = real >= 1 && real <= static_cast<double>(count) &&
              real == static_cast<double>(static_cast<int64_t>(real));
      if (whole) rowid = static_cast<int64_t>(real);
    }
    if (whole && rowid >= 1 && rowid <= count) {
      // Rowids start at 1 and records at 0: rowid 3 gives index 2 and end 3, a scan of one record.
      // If that record is deleted, SkipDeleted moves on to 3 and the result is empty.
      cursor->index = rowid - 1;
      cursor->end = rowid;
    }
  }
  return SkipDeleted(cursor);
}

int Next(sqlite3_vtab_cursor* base) {
  auto* cursor = reinterpret_cast<DbfCursor*>(base);
  ++cursor->index;
  return SkipDeleted(cursor);
}

int Eof(sqlite3_vtab_cursor* base) {
  const auto* cursor = reinterpret_cast<DbfCursor*>(base);
  return cursor->index >= cursor->end;
}

// Block 0 means that the record has no memo and gives Null. A failure is set on the context, which
// makes the query fail even though Column returns SQLITE_OK.
void ResultMemo(DbfVtab* vtab, std::string_view bytes, sqlite3_context* context) {
  const int64_t block = DecodeMemoBlock(bytes);
  if (block == 0) {
    sqlite3_result_null(context);
    return;
  }
  std::string memo;
  bool is_text = false;
  std::string problem;
  if (block < 0) {
    problem = "The table file '" + vtab->table.files().name +
              "' is damaged: a memo field holds no block number.";
  } else if (!vtab->table.memo().Read(block, &memo, &is_text, &problem)) {
    problem = "The memo file '" + vtab->table.files().memo_name + "' is damaged: " + problem + ".";
  }
  if (!problem.empty()) {
    sqlite3_result_error(context, problem.c_str(), -1);
  } else if (is_text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because memo is destroyed on
    // return.
    sqlite3_result_text(context, memo.data(), static_cast<int>(memo.size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_result_blob(context, memo.data(), static_cast<int>(memo.size()), SQLITE_TRANSIENT);
  }
}

int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  auto* cursor = reinterpret_cast<DbfCursor*>(base);
  DbfVtab* vtab = VtabOf(base);
  const auto& fields = vtab->table.layout().fields;
  if (column < 0 || static_cast<size_t>(column) >= fields.size()) {
    sqlite3_result_null(context);
    return SQLITE_OK;
  }
  const DbfField& field = fields[static_cast<size_t>(column)];
  // The header check keeps every field inside the record.
  const std::string_view bytes =
      std::string_view(cursor->record)
          .substr(static_cast<size_t>(field.offset), static_cast<size_t>(field.width));
  if (IsMemoType(field.type)) {
    ResultMemo(vtab, bytes, context);
    return SQLITE_OK;
  }
  const DbfValue value = DecodeDbfField(field, bytes);
  switch (value.kind) {
    case DbfValue::Kind::kNull: sqlite3_result_null(context); break;
    case DbfValue::Kind::kInteger: sqlite3_result_int64(context, value.integer); break;
    case DbfValue::Kind::kReal: sqlite3_result_double(context, value.real); break;
    case DbfValue::Kind::kText:
      sqlite3_result_text(context, value.text.data(), static_cast<int>(value.text.size()),
                          SQLITE_TRANSIENT);
      break;
    case DbfValue::Kind::kBlob:
      sqlite3_result_blob(context, value.text.data(), static_cast<int>(value.text.size()),
                          SQLITE_TRANSIENT);
      break;
  }
  return SQLITE_OK;
}

// Deleted records keep their numbers, so rowids may have gaps but do not shift.
int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<DbfCursor*>(base)->index + 1;
  return SQLITE_OK;
}

void DeleteCatalog(void* catalog) { delete static_cast<Catalog*>(catalog); }

sqlite3_module MakeModule() {
  sqlite3_module module = {};
  module.iVersion = 1;
  module.xCreate = Connect;
  module.xConnect = Connect;
  module.xBestIndex = BestIndex;
  module.xDisconnect = Disconnect;
  module.xDestroy = Disconnect;
  module.xOpen = Open;
  module.xClose = Close;
  module.xFilter = Filter;
  module.xNext = Next;
  module.xEof = Eof;
  module.xColumn = Column;
  module.xRowid = Rowid;
  // No xUpdate: SQLite refuses every change to these tables.
  return module;
}

// SQLite keeps a pointer to the module for as long as it is registered, so the object needs static
// lifetime.
const sqlite3_module kModule = MakeModule();

}  // namespace

std::string DbfCreateTableSql(const std::string& name, size_t index) {
  return "CREATE VIRTUAL TABLE " + QuoteIdentifier(name) + " USING " + kModuleName + "(" +
         std::to_string(index) + ")";
}

int RegisterDbfModule(sqlite3* db, std::vector<DbfTableFiles> catalog) {
  // SQLite owns the new catalog from here and calls DeleteCatalog when the module goes away, also
  // when the registration fails.
  return sqlite3_create_module_v2(db, kModuleName, &kModule, new Catalog(std::move(catalog)),
                                  DeleteCatalog);
}

}  // namespace db
}  // namespace veltro
