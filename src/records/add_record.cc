#include "records/record_steps.h"
#include "records/records.h"
#include "report/report.h"

namespace veltro {

bool AddTBRecord(Request& request, const std::string& database_type,
                 const std::string& database_root,
                 const std::string& database_name,
                 const std::string& extension, const std::string& table,
                 const std::string& report_name) {
  if (!records::SupportedType(request, database_type, "AddTBRecord")) return false;
  if (!records::ActionAllowed(request, request.database.RecordAddAllowed, "Adding")) {
    return false;
  }

  std::unique_ptr<db::Database> database;
  try {
    database = records::OpenRequestDatabase(request, database_root, database_name,
                                            extension, /*exclusive=*/true, "");
  } catch (...) {
    // Whatever kept the database from opening, the user is told to try again.
    throw GatewayError(kErrExclusiveUse);
  }
  // Append-only: the set shows just the record added through it, which is
  // what a report of the add shows.
  std::unique_ptr<db::Recordset> rows = records::OpenNamedTable(
      *database, table, db::Recordset::kDynaset, db::Recordset::kAppendOnly);
  if (!records::WriteAccessGranted(request, *database, table)) {
    rows->Close();
    database->Close();
    return false;
  }

  rows->AddNew();
  records::FillFieldsFromForm(request, table, *rows);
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
