// Peak memory of counting (MoveLast) and walking a record set of ROWS rows:
// writes FOLDER/big.MDB with ROWS rows when it is not there yet, opens it
// through the engine, runs one pass and prints the process's peak resident
// memory and the time the pass took.
//   db_memory_bench FOLDER ROWS count|walk table|select
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/db.h"
#include "db/sqlite/sqlite_engine.h"

namespace {

// Builds the table in one sqlite3_exec call. The recursive query counts x from 1 up to ROWS, and
// its first SELECT yields 1 before any test, so a ROWS of 0 still gives one row. False means that
// the file could not be opened or a statement failed.
bool WriteDatabase(const std::string& path, long rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // Values derive from x, so each build is the same: row 100 gets 'town 3' (100 % 97), Qty 0 and
  // Price 25.0. Towns repeat every 97 rows, which is why the sorted select adds Id to settle ties.
  const std::string sql =
      "CREATE TABLE Big (Id INTEGER PRIMARY KEY, Name TEXT, Town TEXT, Qty INTEGER, Price REAL);"
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
      std::to_string(rows) +
      ") INSERT INTO Big SELECT x, 'customer number ' || x, 'town ' || (x % 97), x % 50,"
      " (x % 1000) / 4.0 FROM n;";
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: db_memory_bench FOLDER ROWS count|walk table|select\n");
    return 2;
  }
  const std::string file = std::string(argv[1]) + "/big.MDB";
  const long rows = std::atol(argv[2]);
  const std::string mode = argv[3];
  const bool table = std::string(argv[4]) == "table";
  struct stat info;
  // Only presence is checked: an existing file keeps the row count it was made with, so remove it
  // before trying another ROWS.
  if (stat(file.c_str(), &info) != 0 && !WriteDatabase(file, rows)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  try {
    veltro::db::SqliteEngine engine;
    auto workspace = engine.CreateWorkspace("WS1", "Admin", "");
    // The clock covers opening, the pass and both closes, but not the writing of the file.
    const auto start = std::chrono::steady_clock::now();
    auto database = workspace->OpenDatabase(file, false, true);
    auto set = database->OpenRecordset(
        table ? "Big" : "SELECT * FROM Big ORDER BY Town, Id",
        table ? veltro::db::Recordset::kTable : veltro::db::Recordset::kDynaset);
    int64_t seen = 0;
    size_t bytes = 0;
    if (mode == "count") {
      // The count is read after the move to the end, so the pass has reached the last record by
      // then.
      set->MoveLast();
      seen = set->RecordCount();
    } else {
      // Any mode other than "count" walks. Turning each field into text makes the pass fetch the
      // values and not just step over rows.
      for (; !set->Eof(); set->MoveNext(), ++seen) {
        for (int i = 0; i < set->FieldCount(); ++i)
          bytes += set->FieldAt(i).GetValue().ToText().size();
      }
    }
    set->Close();
    database->Close();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The peak is for the whole life of the process, so a run that also wrote the file includes
    // that work.
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-7s %-6s %8ld rows: %8lld records, peak RSS %6ld KiB, %.3f s\n", argv[3], argv[4],
                rows, static_cast<long long>(seen), usage.ru_maxrss, seconds);
    (void)bytes;
  } catch (const veltro::GatewayError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
