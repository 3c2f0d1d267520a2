#include "html/html.h"
#include "records/record_steps.h"
#include "records/records.h"
#include "report/report.h"

namespace veltro {

bool EditTBRecord(Request& request, const std::string& database_type,
                  const std::string& database_root,
                  const std::string& database_name,
                  const std::string& extension, const std::string& key_field,
                  const std::string& key_value, const std::string& report_name) {
  if (!records::SupportedType(request, database_type, "EditTBRecord")) return false;
  if (!records::ActionAllowed(request, request.database.RecordEditAllowed, "Editing")) {
    return false;
  }

  records::KeyedTable target = records::OpenKeyedTable(
      request, database_root, database_name, extension, key_field, /*exclusive=*/true);
  if (!target.rows) return false;

  db::Recordset& rows = *target.rows;
  if (!records::FindKeyMatch(rows, target.key.field, key_value)) {
    request.Line("The requested record: " + HtmlEscape(key_field) + " = " +
                 HtmlEscape(key_value) + " was NOT found in database: " +
                 request.database.DBName + ".");
    target.Close();
    return false;
  }

  rows.Edit();
  records::FillFieldsFromForm(request, target.key.table, rows);
  rows.Update();
  if (report_name != kNotFound) {
    RenderReport(request, database_root, database_name, database_type,
                 records::kAddQueryName, report_name, rows);
  }
  target.Close();
  return true;
}

}  // namespace veltro
