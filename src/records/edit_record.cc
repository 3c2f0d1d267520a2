/*
 * Changes one record, found by its key, to the values in the form and can then render a report
 * from the same open set. Type and permission are checked before the database is opened, and the
 * result is true only once the update is done.
 */
#include "html/html.h"
#include "records/record_steps.h"
#include "records/records.h"
#include "report/report.h"

namespace veltro {

bool EditTBRecord(Request& request, const db::DatabaseLocation& location,
                  const std::string& key_field, const std::string& key_value,
                  const std::string& report_name) {
  if (!records::SupportedType(request, "EditTBRecord")) return false;
  if (!records::ActionAllowed(request, request.database.RecordEditAllowed, "Editing")) {
    return false;
  }

  records::KeyedTable target =
      records::OpenKeyedTable(request, location, key_field, /*exclusive=*/true);
  if (!target.rows) return false;

  db::Recordset& rows = *target.rows;
  if (!records::FindKeyMatch(rows, target.key.field, key_value)) {
    request.Line("The requested record: " + HtmlEscape(key_field) + " = " + HtmlEscape(key_value) +
                 " was NOT found in database: " + request.database.DBName + ".");
    target.Close();
    return false;
  }

  // Edit, filling and Update must keep this order: the form's values are set between the two, and
  // Update stores them before the report reads the set.
  rows.Edit();
  records::FillFieldsFromForm(request, target.key.table, rows);
  rows.Update();
  if (report_name != kNotFound) {
    // Kept quirk: an edit reports under the add's query name; stored report files rely on it.
    RenderReport(request, location.root, location.name, location.type, records::kAddQueryName,
                 report_name, rows);
  }
  target.Close();
  return true;
}

}  // namespace veltro
