// The SELECT statement built from the clause fields, and a table named by
// TABLENAME0, each opened as a record set on a real SQLite file opened for
// writing, as the record actions open it. Whatever the form says, the source may only read: the
// file's bytes and the folder's listing must stay as they were.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/form_input.h"
#include "common/scratch_folder.h"
#include "db/db.h"
#include "db/sqlite/sqlite_engine.h"
#include "query/query.h"

namespace {

std::string folder;
std::string database_file;
std::string database_bytes;
std::unique_ptr<veltro::db::Workspace> workspace;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

size_t FolderEntries() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++count;
  }
  return count;
}

void MakeDatabase() {
  folder = veltro::fuzz::MakeScratchFolder();
  database_file = folder + "/shop.MDB";
  sqlite3* db = nullptr;
  if (sqlite3_open(database_file.c_str(), &db) != SQLITE_OK) std::abort();
  const char* sql =
      "CREATE TABLE Orders(id INTEGER PRIMARY KEY, customer TEXT, total REAL,"
      " placed DATE, paid BOOLEAN);"
      "INSERT INTO Orders VALUES(1,'Ann',12.5,'2024-01-02',1),(2,'Bob',7,'2024-02-03',0),"
      "(3,'O''Neil',NULL,NULL,1);"
      "CREATE TABLE Items(order_id INTEGER, name TEXT, qty INTEGER);"
      "INSERT INTO Items VALUES(1,'pen',2),(1,'ink',1),(2,'pad',5);"
      "CREATE VIEW Big AS SELECT * FROM Orders WHERE total > 10;";
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close(db);
  database_bytes = FileBytes(database_file);
  veltro::db::SqliteEngine engine;
  workspace = engine.CreateWorkspace("WS1", "Admin", "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = veltro::fuzz::InputText(data, size);
  veltro::FormFieldTable form = veltro::fuzz::FormFromLines(text);
  std::string where = veltro::ReplaceOperatorWords(text);
  // Replacements hold no letters, so no operator word can survive or form.
  for (std::string_view word : {"NEQ", "GT", "LT"}) {
    if (where.find(word) != std::string::npos) std::abort();
  }
  std::string statement = veltro::BuildSqlStatement(form);
  // A record action's TABLENAME names a table, and only ever a table.
  std::string table = veltro::FormFieldValue(form, "TABLENAME0");
  const size_t entries = FolderEntries();
  auto read = [](const std::string& source, int type) {
    std::unique_ptr<veltro::db::Database> database =
        workspace->OpenDatabase(database_file, false, false);
    try {
      std::unique_ptr<veltro::db::Recordset> records = database->OpenRecordset(source, type);
      for (int row = 0; row < 50 && !records->Eof(); ++row) {
        for (int i = 0; i < records->FieldCount(); ++i) records->FieldAt(i).GetValue().ToText();
        records->MoveNext();
      }
      records->Close();
    } catch (const veltro::GatewayError&) {
    }
    database->Close();
  };
  if (!statement.empty()) read(statement, veltro::db::Recordset::kDynaset);
  if (table != veltro::kNotFound) read(table, veltro::db::Recordset::kTable);
  if (FileBytes(database_file) != database_bytes || FolderEntries() != entries) std::abort();
  return 0;
}
