/*
 * These steps run in sequence ahead of a change to a record, and a refusal is told apart from a
 * failure by how it leaves. The boolean gates write their own line to the page and give false,
 * while bad form input and engine errors leave as exceptions. OpenKeyedTable chains the opening
 * steps (database, key split, table, write check), and FindKeyMatch can then place its rows on the
 * wanted record.
 */
#include "records/record_steps.h"

#include "base/ascii_case.h"
#include "html/html.h"
#include "records/records.h"

namespace veltro {
namespace records {

bool SupportedType(Request& request, const char* procedure) {
  if (request.engine != nullptr && request.engine->WritesRecords()) return true;
  request.Line(std::string("This Database type is NOT currently supported by the ") + procedure +
               " procedure.");
  return false;
}

bool ActionAllowed(Request& request, bool allowed, const char* verb) {
  if (allowed) return true;
  request.Line(std::string(verb) +
               " records is not allowed for database: " + request.database.DBName + ".");
  return false;
}

KeyField SplitKeyField(const std::string& key_field) {
  // "Orders.Line.No" gives table "Orders" and field "Line.No". An empty half, as in ".ID", is not
  // refused here.
  const size_t dot = key_field.find('.');
  if (dot == std::string::npos) throw GatewayError(kErrInvalidArgument);
  return {key_field.substr(0, dot), key_field.substr(dot + 1)};
}

std::unique_ptr<db::Recordset> OpenNamedTable(db::Database& database, const std::string& table,
                                              int type, int options) {
  if (!database.HasTable(table)) {
    throw GatewayError(db::kErrTableNotFound,
                       "The database engine cannot find the input table or query '" + table +
                           "'. Make sure it exists and that its name is spelled "
                           "correctly.");
  }
  return database.OpenRecordset(table, type, options);
}

bool WriteAccessGranted(Request& request, db::Database& database, const std::string& table) {
  // With "NEW" the check skips the RecID comparison, so the first WWWSecurity row for this table
  // decides. A table without such a row is refused.
  if (CheckRecordSecurity(request, database, table, "NEW", "WRITE")) return true;
  request.Line("You do NOT have write access to table: " + HtmlEscape(table) +
               " in database: " + request.database.DBName + ". No record was added");
  return false;
}

void FillFieldsFromForm(const Request& request, const std::string& table, db::Recordset& records) {
  for (int i = 0; i < records.FieldCount(); ++i) {
    db::Field& field = records.FieldAt(i);
    const std::string value = request.Field(table + "." + field.Name());
    // An empty form value leaves the column untouched, so a form cannot blank a column through
    // this step.
    if (value != kNotFound && !value.empty()) field.SetValue(value);
  }
}

bool FindKeyMatch(db::Recordset& records, const std::string& field, const std::string& value) {
  // Found among the set's own fields, with case ignored as field names are
  // elsewhere; the form's text never reaches the engine.
  db::Field* key = nullptr;
  for (int i = 0; i < records.FieldCount() && key == nullptr; ++i) {
    if (EqualsNoCase(records.FieldAt(i).Name(), field)) key = &records.FieldAt(i);
  }
  if (key == nullptr) return false;
  for (; !records.Eof(); records.MoveNext()) {
    // The field is looked up once and read again after each MoveNext, so it must follow the set's
    // current row. The comparison is exact: a stored text "07" is not matched by "7".
    const db::Value current = key->GetValue();
    if (!current.IsNull() && current.ToText() == value) return true;
  }
  return false;
}

std::unique_ptr<db::Database> OpenRequestDatabase(Request& request,
                                                  const db::DatabaseLocation& location,
                                                  bool exclusive) {
  return request.workspace->OpenDatabase(location, exclusive, /*read_only=*/false);
}

KeyedTable OpenKeyedTable(Request& request, const db::DatabaseLocation& location,
                          const std::string& key_field, bool exclusive) {
  KeyedTable target;
  target.database = OpenRequestDatabase(request, location, exclusive);
  target.key = SplitKeyField(key_field);
  target.rows = OpenNamedTable(*target.database, target.key.table, db::Recordset::kTable);
  if (!WriteAccessGranted(request, *target.database, target.key.table)) {
    // Close goes through `rows`, so it must run before the reset; the null pointer left behind is
    // what tells the caller of the refusal.
    target.Close();
    target.rows.reset();
  }
  return target;
}

}  // namespace records
}  // namespace veltro
