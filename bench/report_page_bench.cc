// Time and memory of one report page of 10 records from a result of any
// size: writes FOLDER/shop/shop.MDB with RECORDS rows when it is not there
// yet, renders records START to START+9 through a report whose RECORD
// section is about SECTION bytes, and prints the time and the process's
// peak resident memory.
//   report_page_bench FOLDER RECORDS START SECTION
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/gateway_error.h"
#include "db/db.h"
#include "db/sqlite/sqlite_engine.h"
#include "report/report.h"

namespace {

// Counts the bytes written and keeps none of them.
class CountingOutput : public veltro::ResponseOutput {
 public:
  // Adds 2 for the line end of each line, so "<TR>" counts as 6 bytes.
  void WriteOutputLine(std::string_view text) override { bytes += text.size() + 2; }
  size_t bytes = 0;
};

// Row i gets its region by integer division: row 250 is in 'Region 2' with an amount of 312.5.
// Region 0 holds rows 1 to 99 and later regions up to 100 each, so a page of ten can cross a group
// border, as rows 95 to 104 do.
bool WriteDatabase(const std::string& path, long records) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  std::string sql =
      "CREATE TABLE Orders (Id INTEGER, Region TEXT, Customer TEXT, Amount REAL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(records) +
      ") INSERT INTO Orders SELECT i, 'Region ' || (i / 100), "
      "'Customer number ' || i, i * 1.25 FROM n;";
  bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Repeats a 48-byte line until the filler reaches the size asked for: 100 gives three lines, 144
// bytes. Zero or less gives no filler, and the fixed tags of the section come on top.
void WriteReport(const std::string& path, long section_bytes) {
  std::string filler;
  while (static_cast<long>(filler.size()) < section_bytes) {
    filler += "<TD>static template text of the record row</TD>\n";
  }
  // The report is rewritten on each run, so SECTION may change between runs while the database is
  // kept.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << "<REPORTHEADER>\n<HTML><BODY><H1>Orders <TotalRecordNumber></H1>\n</REPORTHEADER>\n"
       "<GROUPHEADER NAME=\"Region\">\n<H2><FIELD NAME=\"Region\"></H2><TABLE>\n"
       "</GROUPHEADER>\n<RECORDHEADER>\n<TR>\n</RECORDHEADER>\n<RECORD>\n"
       "<TD><CurrentRecordNumber></TD><TD><FIELD NAME=\"Customer\"></TD>"
       "<TD><FIELD NAME=\"Amount\"></TD>\n"
    << filler
    << "<IF OPERAND1=\"<FIELD NAME=\"Region\">\" OPERAND2=\"Region 5\" OPERATOR=\">\">"
       "late<ELSE>early</IF>\n</RECORD>\n<RECORDFOOTER>\n</TR>\n</RECORDFOOTER>\n"
       "<GROUPFOOTER>\n</TABLE>\n</GROUPFOOTER>\n"
       "<REPORTFOOTER>\n<P>End</P></BODY></HTML>\n</REPORTFOOTER>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FOLDER RECORDS START SECTION\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const long records = std::atol(argv[2]);
  const long start = std::atol(argv[3]);
  const long section = std::atol(argv[4]);
  const std::string database = folder + "/shop/shop.MDB";
  struct stat st;
  ::mkdir((folder + "/shop").c_str(), 0755);
  ::mkdir((folder + "/shop/rpts").c_str(), 0755);
  // The folders must exist before SQLite can create the file. The mkdir results are ignored
  // because a second run finds them already there; a folder that is really missing shows up here
  // as a failed write.
  if (::stat(database.c_str(), &st) != 0 && !WriteDatabase(database, records)) {
    std::fprintf(stderr, "cannot write %s\n", database.c_str());
    return 1;
  }
  WriteReport(folder + "/shop/rpts/Orders.rpt", section);

  try {
    veltro::Request request;
    CountingOutput out;
    // The request holds a plain pointer, so the output object must live until RenderReport has
    // returned.
    request.out = &out;
    request.gateway.VELTRONAME = "/cgi-bin/veltro";
    request.cgi.form.Add("STARTREC", std::to_string(start));
    // Both ends are inclusive: START 41 asks for records 41 to 50.
    request.cgi.form.Add("MAXREC", std::to_string(start + 9));
    // The engine is a temporary that is gone after this statement, so the workspace must work
    // without it.
    auto workspace = veltro::db::SqliteEngine().CreateWorkspace("WS1", "Admin", "");
    auto db = workspace->OpenDatabase(database, false, true);
    auto set = db->OpenRecordset("SELECT * FROM Orders", veltro::db::Recordset::kDynaset);
    // Started after the record set is open, so the time is that of rendering alone, while the peak
    // memory printed below also includes opening and any writing of the database.
    const auto begin = std::chrono::steady_clock::now();
    veltro::RenderReport(request, folder + "/", "shop", "ACCESS", "Orders", "Orders", *set);
    const auto end = std::chrono::steady_clock::now();
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "records %8ld  start %8ld  section %7ld B  render %8.2f ms  page %7zu B  "
        "peak RSS %6ld KiB\n",
        records, start, section, std::chrono::duration<double, std::milli>(end - begin).count(),
        out.bytes, usage.ru_maxrss);
  } catch (const veltro::GatewayError& e) {
    std::fprintf(stderr, "error %d: %s\n", e.number(), e.text().c_str());
    return 1;
  }
  return 0;
}
