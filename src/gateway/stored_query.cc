#include "gateway/gateway.h"
#include "html/html.h"
#include "platform/platform.h"
#include "query/query.h"

namespace veltro {
namespace {

// The text after the first `marker` of `line`, when the line has one.
bool TakeAfter(const std::string& line, std::string_view marker, std::string* out) {
  size_t at = line.find(marker);
  if (at == std::string::npos) return false;
  *out = line.substr(at + marker.size());
  return true;
}

}  // namespace

bool ServeStoredQuery(Request& request) {
  const RequestParameters& p = request.params;
  const std::string query_name = request.Field("QUERYNAME");
  request.Caption(request.database.DBName + "(Retrieving SQL)");

  // A name that would leave the "sql" folder names no file there.
  std::vector<std::string> lines;
  const std::string path = ResolveFileName(p.DatabaseRoot + p.DBNAME + "/sql/" + query_name);
  if (!IsPlainFileName(query_name) || !ReadTextLines(path, &lines)) {
    throw GatewayError(kErrFileNotFound)
        .WithLogDetail(IsPlainFileName(query_name) ? "no stored query file " + path
                                                   : "QUERYNAME names no file of the sql folder");
  }

  std::string statement, report_name, title = query_name, piece;
  bool immediate_query = false, immediate_show = false, names_report = false;
  for (const std::string& line : lines) {
    if (line == "QUERYTYPE=IMMEDIATEQUERY") immediate_query = true;
    if (line == "QUERYTYPE=IMMEDIATESHOW") immediate_show = true;
    // Kept quirk: "SQL=" anywhere, in a title too, adds to the statement; stored files rely on it.
    if (TakeAfter(line, "SQL=", &piece)) statement += piece;
    if (TakeAfter(line, "REPORTNAME=", &report_name)) names_report = true;
    TakeAfter(line, "QUERYTITLE=", &title);
  }

  if (immediate_query) {
    request.Caption(request.database.DBName + "(Submitting Query)");
    // A file that names no report answers with the table, as a query form does.
    if (!names_report) report_name = std::string(kNotFound);
    const AnswerFormat format = ChooseAnswerFormat(request.cgi);
    SQLSubmit(request, p.Location(), title, statement, report_name, format);
    return format != AnswerFormat::kHtml;
  } else if (immediate_show) {
    WriteStatementPage(request, title, statement);
  } else {
    WritePageHeader(*request.out, "", "", request.gateway.VELTROSTYLE);
    WriteFormStart(*request.out, request.gateway.VELTRONAME);
    WriteHiddenField(*request.out, "ACTION", "SubmitExternalQuery");
    WriteHiddenField(*request.out, "DBTYPE", p.DBTYPE);
    WriteHiddenField(*request.out, "DBNAME", p.DBNAME);
    WriteHiddenField(*request.out, "QUERYNAME", title);
    // The publisher wrote the form file: its lines go out as they stand.
    for (const std::string& line : lines) request.Line(line);
    WriteFormButtons(*request.out, "Submit", "Reset");
  }
  return false;
}

}  // namespace veltro
