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

  std::unique_ptr<db::Database> database =
      records::OpenRequestDatabase(request, database_root, database_name, extension,
                                   /*exclusive=*/true, request.connect_string);
  const records::KeyField key = records::SplitKeyField(key_field);
  std::unique_ptr<db::Recordset> rows =
      records::OpenNamedTable(*database, key.table, db::Recordset::kTable);
  if (!records::WriteAccessGranted(request, *database, key.table)) {
    rows->Close();
    database->Close();
    return false;
  }

  if (!records::FindKeyMatch(*rows, key.field, key_value)) {
    request.Line("The requested record: " + HtmlEscape(key_field) + " = " +
                 HtmlEscape(key_value) + " was NOT found in database: " +
                 request.database.DBName + ".");
    rows->Close();
    database->Close();
    return false;
  }

  rows->Edit();
  records::FillFieldsFromForm(request, key.table, *rows);
  rows->Update();
  if (report_name != kNotFound) {
    RenderReport(request, database_root, database_name, database_type,
                 records::kAddQueryName, report_name, *rows);
  }
  rows->Close();
  database->Close();
  return true;
}

}  // namespace veltro
