#include "records/record_steps.h"
#include "records/records.h"
#include "report/report.h"

namespace veltro {

bool AddTBRecord(Request& request, const db::DatabaseLocation& location, const std::string& table,
                 const std::string& report_name) {
  if (!records::SupportedType(request, "AddTBRecord")) return false;
  if (!records::ActionAllowed(request, request.database.RecordAddAllowed, "Adding")) {
    return false;
  }

  std::unique_ptr<db::Database> database;
  try {
    database = records::OpenRequestDatabase(request, location, /*exclusive=*/true);
  } catch (const GatewayError&) {
    // Kept quirk: whatever the engine reported, a missing file too, reads as exclusive use;
    // forms rely on it.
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
    RenderReport(request, location.root, location.name, location.type, records::kAddQueryName,
                 report_name, *rows);
  }
  rows->Close();
  database->Close();
  return true;
}

}  // namespace veltro
