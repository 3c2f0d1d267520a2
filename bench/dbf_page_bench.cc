// Memory of a FoxPro query that shows one page of 10 records, for a table of
// any size: writes FOLDER/big.dbf with RECORDS records (through shapelib)
// when it is not there yet, runs one query on the folder and prints the
// process's peak resident memory.
//   dbf_page_bench FOLDER RECORDS first|last|where
#include <shapefil.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/gateway_error.h"
#include "db/dbf/dbf.h"

namespace {

bool WriteTable(const std::string& path, long records) {
  DBFHandle dbf = DBFCreate(path.c_str());
  if (dbf == nullptr) return false;
  DBFAddField(dbf, "ID", FTInteger, 9, 0);
  DBFAddField(dbf, "NAME", FTString, 30, 0);
  DBFAddField(dbf, "PRICE", FTDouble, 10, 2);
  for (long i = 0; i < records; ++i) {
    const int row = static_cast<int>(i);
    DBFWriteIntegerAttribute(dbf, row, 0, row + 1);
    DBFWriteStringAttribute(dbf, row, 1, ("customer number " + std::to_string(i + 1)).c_str());
    DBFWriteDoubleAttribute(dbf, row, 2, (i % 1000) / 4.0);
  }
  DBFClose(dbf);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dbf_page_bench FOLDER RECORDS first|last|where\n");
    return 2;
  }
  const std::string folder = argv[1];
  const long records = std::atol(argv[2]);
  const std::string mode = argv[3];
  const std::string table = folder + "/big.dbf";
  struct stat info;
  if (stat(table.c_str(), &info) != 0 && !WriteTable(table, records)) {
    std::fprintf(stderr, "cannot write %s\n", table.c_str());
    return 1;
  }

  // A page of 10: the first, the last (every record passed on the way), or
  // 10 records picked by a condition that every record is tested against.
  std::string sql = "SELECT * FROM big LIMIT 10";
  if (mode == "last") sql += " OFFSET " + std::to_string(records - 10);
  if (mode == "where")
    sql = "SELECT * FROM big WHERE ID % " + std::to_string(records / 10) + " = 0";

  const auto start = std::chrono::steady_clock::now();
  int rows = 0;
  try {
    sqlite3* db = veltro::db::OpenDbfFolder(folder);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) sqlite3_column_text(statement, i);
      ++rows;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
  } catch (const veltro::GatewayError& error) {
    std::fprintf(stderr, "error %d: %s\n", error.number(), error.text().c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%-6s %9ld records  %2d rows  %7.3f s  peak RSS %6ld KiB\n", mode.c_str(), records,
              rows, seconds, usage.ru_maxrss);
  return 0;
}
