#include "html/html.h"
#include "records/record_steps.h"
#include "records/records.h"
#include "report/report.h"

namespace veltro {

bool DeletersRecord(Request& request, const db::DatabaseLocation& location,
                    const std::string& key_field, const std::string& key_value,
                    const std::string& report_name) {
  if (!records::SupportedType(request, "DeletersRecord")) return false;
  if (!records::ActionAllowed(request, request.database.RecordDeleteAllowed, "Deleting")) {
    return false;
  }

  records::KeyedTable target =
      records::OpenKeyedTable(request, location, key_field, /*exclusive=*/false);
  if (!target.rows) return false;

  db::Recordset& rows = *target.rows;
  // On an empty table this move fails, and the request ends in the error page.
  rows.MoveFirst();
  if (!records::FindKeyMatch(rows, target.key.field, key_value)) {
    target.Close();
    request.Line("Requested record: " + HtmlEscape(key_field) + " = " + HtmlEscape(key_value) +
                 " was NOT found!");
    return false;
  }

  if (report_name != kNotFound) {
    // The report walks the set; the bookmark brings back the matched record.
    const db::Bookmark matched = rows.Bookmark();
    RenderReport(request, location.root, location.name, location.type, records::kDeleteQueryName,
                 report_name, rows);
    rows.MoveToBookmark(matched);
  }
  rows.Delete();
  target.Close();
  return true;
}

}  // namespace veltro
