#include "db/engines/engines.h"
#include "html/html.h"
#include "query/answer.h"
#include "query/query.h"
#include "report/report.h"

namespace veltro {
namespace {

// Rows go out through one buffer, since a large result is the common case
// and a line per cell would otherwise cost a write each.
void WriteTabularReport(Request& request, const std::string& query_title, db::Recordset& records) {
  const int n = records.FieldCount();
  records.MoveLast();
  const int64_t total = records.RecordCount();
  records.MoveFirst();
  const std::string narrow = std::to_string(n - 4), wide = std::to_string(n);
  const std::string today =
      request.clock != nullptr ? ShortDate(request.clock->LocalNow()) : std::string();
  request.Line("<TABLE BORDER>");
  request.Line("<TR><TH ALIGN=RIGHT>Database Name:<TD ALIGN=LEFT COLSPAN=" + narrow + "> <I>" +
               request.database.DBName + "</I></TD>");
  request.Line("<TH ALIGN=RIGHT>Date:</TH><TD ALIGN=CENTER COLSPAN=" + wide + "> <I>" + today +
               "</I></TD></TR>");
  request.Line("<TR><TH ALIGN=RIGHT>Query Name:</TH><TD ALIGN=LEFT COLSPAN=" + narrow + "> <I>" +
               HtmlEscape(query_title) + "</I></TD>");
  request.Line("<TH ALIGN=RIGHT>Number of Records:</TH><TD ALIGN=RIGHT COLSPAN=" + wide + "> <I>" +
               std::to_string(total) + "</I></TD></TR>");
  for (int i = 0; i < n; ++i) {
    request.Line("<TH ALIGN=CENTER>" + HtmlEscape(records.FieldAt(i).Name()));
  }
  std::string row;
  while (!records.Eof()) {
    row.assign("<TR>");
    for (int i = 0; i < n; ++i) {
      row += "\r\n<TD ALIGN=CENTER>";
      AppendHtmlEscaped(&row, records.FieldAt(i).GetValue().ToText());
      row += "</TD>";
    }
    row += "\r\n</TR>";
    request.Line(row);
    records.MoveNext();
  }
  request.Line("</TABLE>");
}

}  // namespace

void SQLSubmit(Request& request, const db::DatabaseLocation& location,
               const std::string& query_title, const std::string& statement,
               const std::string& report_name, AnswerFormat format) {
  if (format != AnswerFormat::kHtml) {
    SubmitForAnswer(request, location, query_title, statement, format);
    return;
  }
  const bool tabular = report_name == kNotFound || report_name == "TABULAR";
  if (tabular) {
    WritePageHeader(*request.out,
                    HtmlEscape(query_title) + " Query Response for " + request.database.DBName, "",
                    request.gateway.VELTROSTYLE);
  } else {
    WriteReportHeaderLines(*request.out);
  }

  // The request's checks let only served types through; kept for direct callers.
  if (!db::HasEngine(location.type)) {
    request.Line("This Database type is NOT currently supported by the SQLSubmit procedure.");
    return;
  }
  std::unique_ptr<db::Database> database =
      request.workspace->OpenDatabase(location, /*exclusive=*/false, /*read_only=*/true);
  std::unique_ptr<db::Recordset> records =
      database->OpenRecordset(statement, db::Recordset::kDynaset);

  const std::string title_line =
      "<HTML><HEAD><TITLE>" + request.database.DBName + "</TITLE></HEAD>";
  if (!tabular) {
    RenderReport(request, location.root, location.name, location.type, query_title, report_name,
                 *records);
  } else if (!request.database.TabularReportAllowed) {
    request.Line(title_line);
    request.Line("<FONT SIZE=+1>Tabular reports have been disabled for this data source!</FONT>");
  } else if (records->Bof()) {
    request.Line(title_line);
    request.Line("<FONT SIZE=+1>No matching records were found!</FONT>");
  } else {
    WriteTabularReport(request, query_title, *records);
  }
  records->Close();
  database->Close();
}

}  // namespace veltro
