// Running a query for a JSON or CSV answer, the page it asks for, and the
// answers of refusals and of the record actions.
#include <set>

#include "db/engines/engines.h"
#include "query/answer.h"
#include "report/report.h"

namespace veltro {
namespace {

// Shared with nothing but the 403 refusal below; it carries no markup, since it goes into a JSON
// string or a CSV field.
constexpr char kTabularDisabled[] = "Tabular reports have been disabled for this data source!";

// The reason phrase of the Status line; a code without its own case still gets a word, so 404
// would give "404 Error".
std::string ReasonOf(int status) {
  switch (status) {
    case 403: return "Forbidden";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

// Appends to `out` without clearing it and adds no line end, so callers clear the string first and
// send it through Line. Empty fields still get their comma, which keeps the column count fixed.
void AppendCsvLine(std::string* out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) out->push_back(',');
    first = false;
    AppendCsvField(out, field);
  }
}

}  // namespace

std::vector<FormField> PageRequestFields(const FormFieldTable& form, int64_t start, int64_t max) {
  std::vector<FormField> fields;
  // The set starts with the four names to leave out, so one insert test drops both these and
  // repeated names. A form of A=1, STARTREC=11, A=2 asked for 21 to 30 gives A=1, STARTREC=21,
  // MAXREC=30.
  std::set<std::string> seen = {"UID", "PWD", "STARTREC", "MAXREC"};
  for (const FormField& field : form.fields()) {
    if (seen.insert(field.name).second) fields.push_back(field);
  }
  fields.push_back({"STARTREC", std::to_string(start)});
  fields.push_back({"MAXREC", std::to_string(max)});
  return fields;
}

void WriteRefusalAnswer(Request& request, AnswerFormat format, int status,
                        const std::string& description) {
  // In CGI the Status line sets the HTTP status, so it has to come before the empty line that ends
  // the headers.
  request.Line("Status: " + std::to_string(status) + " " + ReasonOf(status));
  std::string body;
  if (format == AnswerFormat::kCsv) {
    request.Line("Content-type: " + std::string(kCsvContentType));
    request.Line("");
    request.Line("number,description,status");
    // The leading comma leaves the number column empty, the CSV counterpart of the null number in
    // JSON.
    body = ",";
    AppendCsvField(&body, description);
    body += "," + std::to_string(status);
  } else {
    request.Line("Content-type: " + std::string(kJsonContentType));
    request.Line("");
    body = "{\"error\":{\"number\":null,\"description\":";
    AppendJsonString(&body, description);
    body += ",\"status\":" + std::to_string(status) + "}}";
  }
  request.Line(body);
}

void SubmitForAnswer(Request& request, const db::DatabaseLocation& location,
                     const std::string& query_title, const std::string& statement,
                     AnswerFormat format) {
  // The request's checks let only served types through; kept for direct callers.
  if (!db::HasEngine(location.type)) {
    WriteRefusalAnswer(request, format, 501,
                       "This Database type is NOT currently supported by the SQLSubmit procedure.");
    return;
  }
  std::unique_ptr<db::Database> database =
      request.workspace->OpenDatabase(location, /*exclusive=*/false, /*read_only=*/true);
  std::unique_ptr<db::Recordset> records =
      database->OpenRecordset(statement, db::Recordset::kDynaset);
  // As for the table: the statement runs before the setting is read.
  if (!request.database.TabularReportAllowed) {
    // The set is closed before the database it was opened from, here and at the normal end.
    records->Close();
    database->Close();
    WriteRefusalAnswer(request, format, 403, kTabularDisabled);
    return;
  }

  AnswerPage page;
  // Either field alone makes the answer paged; without both, `page` keeps its defaults and the
  // writers run to the end of the set.
  page.paged = request.Field("STARTREC") != kNotFound || request.Field("MAXREC") != kNotFound;
  if (page.paged) {
    // Right after opening, Bof holds only for an empty result, which is then never moved in.
    const bool has_records = !records->Bof();
    if (has_records) records->MoveLast();
    page.total = records->RecordCount();
    // The range is read before a writer sends its first header line, so an error raised here
    // reaches the caller with no part of the answer written.
    const PageRange range = ReadPageRange(request.cgi.form, page.total);
    page.start = range.start;
    page.end = range.end;
    if (has_records) {
      records->MoveFirst();
      // The writers start at the current record and do not seek, so the set is walked to the page:
      // a start of 11 takes ten moves from the first record.
      for (int64_t i = 1; i < page.start; ++i) records->MoveNext();
    }
  }
  if (format == AnswerFormat::kCsv) {
    WriteCsvAnswer(request, query_title, *records, page);
  } else {
    WriteJsonAnswer(request, query_title, *records, page);
  }
  records->Close();
  database->Close();
}

void WriteRecordAnswer(Request& request, AnswerFormat format, const std::string& action,
                       const std::vector<RecordResult>& results, const std::string& message) {
  int changed = 0;
  // The comparison adds 1 or 0, so added, refused, updated gives 2. Only JSON reports this number.
  for (const RecordResult& r : results) changed += r.result != "refused";
  std::string line;
  if (format == AnswerFormat::kCsv) {
    request.Line("Content-type: " + std::string(kCsvContentType));
    request.Line("Content-Disposition: attachment; filename=\"" + AnswerFileName(action) +
                 ".csv\"");
    request.Line("");
    request.Line("item,table,key_field,key_value,result,message");
    for (size_t i = 0; i < results.size(); ++i) {
      const RecordResult& r = results[i];
      line.clear();
      // The views point into temporaries such as the item number's string, which live until this
      // call ends; AppendCsvLine must not keep them.
      AppendCsvLine(&line,
                    {std::to_string(i), r.table, r.key_field, r.key_value, r.result, r.message});
      request.Line(line);
    }
    if (!message.empty()) {
      line.clear();
      // The action's own message takes a last row with five empty fields before it, so it stands
      // in the message column and has no item number.
      AppendCsvLine(&line, {"", "", "", "", "", message});
      request.Line(line);
    }
    return;
  }
  request.Line("Content-type: " + std::string(kJsonContentType));
  request.Line("");
  line = "{\"database\":";
  AppendJsonString(&line, request.database.DBName);
  line += ",\"action\":";
  AppendJsonString(&line, action);
  line += ",\"changed\":" + std::to_string(changed) + ",\"message\":";
  if (message.empty()) {
    line += "null";
  } else {
    AppendJsonString(&line, message);
  }
  line += ",\"items\":[";
  request.Line(line);
  for (size_t i = 0; i < results.size(); ++i) {
    const RecordResult& r = results[i];
    line.assign(i == 0 ? "{" : ",{");
    // The action's exact name picks the members of each item; CSV has the table and key columns
    // for every action.
    if (action == "AddDBRecord") {
      line += "\"table\":";
      AppendJsonString(&line, r.table);
    } else {
      line += "\"key_field\":";
      AppendJsonString(&line, r.key_field);
      line += ",\"key_value\":";
      AppendJsonString(&line, r.key_value);
    }
    line += ",\"result\":";
    AppendJsonString(&line, r.result);
    line += ",\"message\":";
    if (r.message.empty()) {
      line += "null";
    } else {
      AppendJsonString(&line, r.message);
    }
    line += '}';
    request.Line(line);
  }
  // Closes the items array and the object opened with "database"; with no items the array is
  // empty.
  request.Line("]}");
}

}  // namespace veltro
