// The report file readers, the tags, the conditional blocks and the paging
// through RenderReport, on a real SQLite record set. Input: the report
// file, "%%", form fields (COOKIEn, STARTREC, MAXREC), "%%", two operands
// and an operator for a condition on their own. A database value never
// reaches the page unescaped.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "common/form_input.h"
#include "common/scratch_folder.h"
#include "db/db.h"
#include "db/sqlite/sqlite_engine.h"
#include "report/report.h"
#include "request/request.h"

namespace {

// Stored in the table; escaping turns its "<" into "&lt;".
constexpr std::string_view kRawMarker = "<veltro-raw>";

// Ends with "/", since paths are appended to it directly.
std::string root;
// Made once in MakeSite and shared by every input; the database and record set are opened anew for
// each.
std::unique_ptr<veltro::db::Workspace> workspace;

// Builds the site once, before the first input. A failed step aborts, as no input could be tested
// without it.
void MakeSite() {
  root = veltro::fuzz::MakeScratchFolder() + "/";
  std::string folder = root + "shop";
  if (mkdir(folder.c_str(), 0700) != 0 || mkdir((folder + "/rpts").c_str(), 0700) != 0) {
    std::abort();
  }
  sqlite3* db = nullptr;
  if (sqlite3_open((folder + "/shop.MDB").c_str(), &db) != SQLITE_OK) std::abort();
  // The 24 rows fall into three town groups: 7 in Ayr, 8 in Bree and 9 with NULL. The note cycles
  // through the marker, a text with & and quotes, and NULL, so each group meets all three.
  std::string sql =
      "CREATE TABLE People(name TEXT, town TEXT, age INTEGER, note TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24)"
      " INSERT INTO People SELECT 'P' || i, CASE WHEN i < 8 THEN 'Ayr' WHEN i < 16"
      " THEN 'Bree' ELSE NULL END, i * 3, CASE i % 3 WHEN 0 THEN '" +
      std::string(kRawMarker) + "' WHEN 1 THEN 'a&b \"q\"' ELSE NULL END FROM n;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close(db);
  veltro::db::SqliteEngine engine;
  workspace = engine.CreateWorkspace("WS1", "Admin", "");
}

void Render(std::string_view report_text, std::string_view form_text, std::string* page) {
  // The unnamed stream closes at the end of this statement, so the report is fully on disk before
  // RenderReport reads it.
  std::ofstream(root + "shop/rpts/People.rpt", std::ios::binary | std::ios::trunc) << report_text;
  veltro::Request request;
  veltro::StringOutput out;
  request.out = &out;
  request.cgi.form = veltro::fuzz::FormFromLines(form_text);
  request.gateway.VELTRONAME = "/cgi-bin/veltro";
  std::unique_ptr<veltro::db::Database> database =
      workspace->OpenDatabase(root + "shop/shop.MDB", false, true);
  std::unique_ptr<veltro::db::Recordset> records =
      database->OpenRecordset("SELECT name, town, age, note FROM People ORDER BY town, name",
                              veltro::db::Recordset::kDynaset);
  // A GatewayError is a valid answer to a bad report. Whatever was written before it still goes to
  // the page and is checked by the caller.
  try {
    veltro::RenderReport(request, root, "shop", "ACCESS", "people", "People", *records);
  } catch (const veltro::GatewayError&) {
  }
  records->Close();
  database->Close();
  *page = out.text();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeSite();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = veltro::fuzz::InputText(data, size);
  auto parts = veltro::fuzz::SplitParts(text, 3);
  std::string page;
  Render(parts[0], parts[1], &page);
  // An input that holds the marker itself could put it on the page as template text, so only a
  // marker that must have come from the table counts.
  if (page.find(kRawMarker) != std::string::npos &&
      text.find(kRawMarker) == std::string_view::npos) {
    std::abort();
  }

  auto condition = veltro::fuzz::SplitLines(parts[2]);
  // Pads missing lines with empty strings and drops extra ones, so the three indexes below always
  // exist.
  condition.resize(3);
  // The result is not used. This call and the next stand outside the try block, so an exception
  // from either ends the run as a crash.
  veltro::EvaluateCondition(condition[0], condition[1], condition[2]);
  veltro::ReadPageNumber(condition[0]);
  try {
    veltro::ResolveReportTags(std::string(parts[0]), 3, 24);
  } catch (const veltro::GatewayError&) {
  }
  return 0;
}
