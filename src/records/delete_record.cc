#include "html/html.h"
#include "records/record_steps.h"
#include "records/records.h"
#include "report/report.h"

namespace veltro {

bool DeletersRecord(Request& request, const std::string& database_type,
                    const std::string& database_root,
                    const std::string& database_name,
                    const std::string& extension, const std::string& key_field,
                    const std::string& key_value,
                    const std::string& report_name) {
  if (!records::SupportedType(request, database_type, "DeletersRecord")) return false;
  if (!records::ActionAllowed(request, request.database.RecordDeleteAllowed,
                              "Deleting")) {
    return false;
  }

  records::KeyedTable target = records::OpenKeyedTable(
      request, database_root, database_name, extension, key_field, /*exclusive=*/false);
  if (!target.rows) return false;

  db::Recordset& rows = *target.rows;
  // On an empty table this move fails, and the request ends in the error page.
  rows.MoveFirst();
  if (!records::FindKeyMatch(rows, target.key.field, key_value)) {
    target.Close();
    request.Line("Requested record: " + HtmlEscape(key_field) + " = " +
                 HtmlEscape(key_value) + " was NOT found!");
    return false;
  }

  if (report_name != kNotFound) {
    // The report walks the set; the bookmark brings back the matched record.
    const int64_t matched = rows.Bookmark();
    RenderReport(request, database_root, database_name, database_type,
                 records::kDeleteQueryName, report_name, rows);
    rows.MoveToBookmark(matched);
  }
  rows.Delete();
  target.Close();
  return true;
}

}  // namespace veltro
