/*
 * Runs a statement read-only and writes its result as an HTML table or hands it to a report file;
 * JSON and CSV requests are passed on before anything is written. The page header goes out first,
 * then the database is opened and the statement run, and only then is it decided what the body
 * shows. In the table the number of records stands above rows that are read one by one, so the
 * output either holds the rows back until they are counted or the set is walked to its end
 * beforehand.
 */
#include "db/engines/engines.h"
#include "html/html.h"
#include "query/answer.h"
#include "query/query.h"
#include "report/report.h"

namespace veltro {
namespace {

// The lines from the number of records to the column heads.
std::vector<std::string> CountedLines(db::Recordset& records, const std::string& wide,
                                      const std::string& count) {
  // Both size estimates and the lines finally sent are built here, so they differ only in the
  // length of `count`.
  std::vector<std::string> lines;
  lines.push_back("<TH ALIGN=RIGHT>Number of Records:</TH><TD ALIGN=RIGHT COLSPAN=" + wide +
                  "> <I>" + count + "</I></TD></TR>");
  for (int i = 0; i < records.FieldCount(); ++i) {
    lines.push_back("<TH ALIGN=CENTER>" + HtmlEscape(records.FieldAt(i).Name()));
  }
  return lines;
}

// The 2 is the CR LF that ends each line.
uint64_t BytesOf(const std::vector<std::string>& lines) {
  uint64_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size() + 2;
  return bytes;
}

// Rows go out through one buffer, since a large result is the common case
// and a line per cell would otherwise cost a write each.
void WriteRows(Request& request, db::Recordset& records, int64_t* count) {
  // Starts at the current record and leaves the set at its end; `count` is raised, not set, so the
  // caller passes it as zero.
  const int n = records.FieldCount();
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
    ++*count;
    records.MoveNext();
  }
}

// SQLSubmit calls this only for a set that has records, so the count is at least 1 and the moves
// below have a record to go to.
void WriteTabularReport(Request& request, const std::string& query_title, db::Recordset& records) {
  const int n = records.FieldCount();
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
  // The count stands before the rows. Where the output can hold the rows
  // back, they are counted as they are written and the statement runs once;
  // otherwise it is counted first.
  const uint64_t least = BytesOf(CountedLines(records, wide, "1"));
  // "1" is the shortest count and the lowest int64_t, with 20 characters, the longest, so the real
  // lines lie between `least` and `most`, which are 19 bytes apart.
  const uint64_t most = BytesOf(CountedLines(records, wide, "-9223372036854775808"));
  int64_t count = 0;
  if (request.out->HoldBack(least, most)) {
    WriteRows(request, records, &count);
    // Only now is `count` final; the lines go in ahead of the rows held back since HoldBack.
    request.out->PutAhead(CountedLines(records, wide, std::to_string(count)));
  } else {
    // The count is taken at the last record, then the set returns to the first, or WriteRows would
    // start at the end.
    records.MoveLast();
    const int64_t total = records.RecordCount();
    records.MoveFirst();
    for (const std::string& line : CountedLines(records, wide, std::to_string(total))) {
      request.Line(line);
    }
    WriteRows(request, records, &count);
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
  // Any other name is taken as a report file, which gets its own header lines instead of the page
  // header.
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
    // A report file is rendered even for an empty set and whatever TabularReportAllowed says; both
    // tests below concern the table only.
    RenderReport(request, location.root, location.name, location.type, query_title, report_name,
                 *records);
  } else if (!request.database.TabularReportAllowed) {
    // The statement has already run by now, so a faulty one raises its engine error even where
    // tabular reports are off.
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
