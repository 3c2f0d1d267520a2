#include <string>

#include "records/records.h"

namespace veltro {
namespace {

// The text form of a column of the current row; throws when the table has
// no such column, so that the caller's failure rule applies.
db::Value ColumnValue(db::Recordset& rules, const char* column) {
  db::Field* field = rules.FieldByName(column);
  if (field == nullptr) throw GatewayError(db::kErrFieldNotFound, column);
  return field->GetValue();
}

// A Null column equals nothing, not even the empty text.
bool TextEquals(const db::Value& value, const std::string& text) {
  return !value.IsNull() && value.ToText() == text;
}

// Bytes that may stand inside a user name, so that they never bound one.
// Bytes of non-ASCII characters count too: without Unicode tables a letter
// there cannot be told from punctuation, and a name must never list its prefix.
bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '@' || c == '\\' || c >= 0x80;
}

// Administrators separate names as they like, so a listed user is one whose
// name occurs in the list as a whole name: "bob" is listed in "alice bob",
// not in "bobby".
bool UserListed(const std::string& user, const db::Value& list) {
  if (user.empty() || list.IsNull()) return false;
  const std::string names = list.ToText();
  for (size_t at = names.find(user); at != std::string::npos; at = names.find(user, at + 1)) {
    const size_t end = at + user.size();
    if ((at == 0 || !IsNameByte(names[at - 1])) &&
        (end == names.size() || !IsNameByte(names[end]))) {
      return true;
    }
  }
  return false;
}

bool Decide(const Request& request, db::Recordset& rules, const std::string& mode) {
  const char* public_column;
  const char* list_column;
  if (mode == "READ") {
    public_column = "RecReadPublic";
    list_column = "PrivateRecReadList";
  } else if (mode == "WRITE") {
    public_column = "RecWritePublic";
    list_column = "PrivateRecWriteList";
  } else {
    return false;
  }
  if (TextEquals(ColumnValue(rules, public_column), "Yes")) return true;
  return UserListed(request.cgi.request.AuthenticatedUsername, ColumnValue(rules, list_column));
}

bool Check(const Request& request, db::Database& database, const std::string& table,
           const std::string& record_id, const std::string& mode) {
  std::unique_ptr<db::Recordset> rules =
      database.OpenRecordset("WWWSecurity", db::Recordset::kTable);
  bool granted = false;
  while (!rules->Eof()) {
    // Both columns are read for every row: a table lacking either one is a
    // failure even when the table name alone would not match.
    const db::Value row_table = ColumnValue(*rules, "TableName");
    const db::Value row_id = ColumnValue(*rules, "RecID");
    if (TextEquals(row_table, table) && (record_id == "NEW" || TextEquals(row_id, record_id))) {
      granted = Decide(request, *rules, mode);
      break;
    }
    rules->MoveNext();
  }
  rules->Close();
  return granted;
}

}  // namespace

bool CheckRecordSecurity(const Request& request, db::Database& database, const std::string& table,
                         const std::string& record_id, const std::string& mode) {
  try {
    return Check(request, database, table, record_id, mode);
  } catch (const GatewayError&) {
    // Unreadable rules: a database without rules is readable by everybody
    // and writable by nobody.
    return mode == "READ";
  }
}

}  // namespace veltro
