// Reads what the gateway stored straight from the SQLite file, with the
// SQLite library itself rather than through the gateway's own engine. It
// opens the file for writing, as the next request would, so that what a
// killed process left half-written is rolled back before it reads.
#ifndef VELTRO_TESTS_RECORDS_QUERY_LINES_H_
#define VELTRO_TESTS_RECORDS_QUERY_LINES_H_

#include <sqlite3.h>

#include <string>
#include <vector>

namespace veltro {
namespace testing {

// Each row of `sql` as one "a|b|c" line; NULL reads as "<null>". A query
// that cannot run gives the single line "ERROR: " and SQLite's message.
inline std::vector<std::string> QueryLines(const std::string& database_file,
                                           const std::string& sql) {
  std::vector<std::string> lines;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2(database_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    lines.push_back(std::string("ERROR: ") + sqlite3_errmsg(db));
    sqlite3_close(db);
    return lines;
  }
  sqlite3_busy_timeout(db, 5000);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string line;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      if (i > 0) line += "|";
      line += text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
    }
    lines.push_back(line);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return lines;
}

}  // namespace testing
}  // namespace veltro

#endif  // VELTRO_TESTS_RECORDS_QUERY_LINES_H_
