// The Previous and Next forms: each posts the same query back with the
// neighbouring page's STARTREC and MAXREC, since no state survives a request.
#include <string>

#include "html/html.h"
#include "query/sql/sql_builder.h"
#include "report/report.h"

namespace veltro {
namespace {

// The paging forms' own hidden field tag; `value` is escaped here.
void WriteHidden(Request& request, std::string_view name, std::string_view value) {
  // Only the value is escaped. The name goes in as it is, which holds because callers here pass
  // fixed names or ones built from a counter.
  std::string line = "<INPUT TYPE=hidden NAME=\"";
  line += name;
  line += "\" VALUE=\"";
  line += HtmlEscape(value);
  line += "\">";
  request.Line(line);
}

}  // namespace

void WriteCookieFields(Request& request) {
  for (int n = 0;; ++n) {
    // Counting stops at the first missing number, as ApplyCookies does: with COOKIE0 and COOKIE2
    // sent, only COOKIE0 is carried to the next page.
    const std::string name = "COOKIE" + std::to_string(n);
    const std::string value = request.Field(name);
    if (value == kNotFound) return;
    WriteHidden(request, name, value);
  }
}

void WriteQueryCarryOver(Request& request) {
  static constexpr std::string_view kKeys[] = {"FIELDS",  "FROM",   "WHERE",
                                               "GROUPBY", "HAVING", "ORDERBY"};
  for (std::string_view key : kKeys) {
    // Each clause travels as one text under the suffix 0, and an empty clause gets no field at
    // all.
    const std::string text = CollectClauseText(request.cgi.form, key);
    if (!text.empty()) WriteHidden(request, std::string(key) + "0", text);
  }
}

void WritePagingForm(Request& request, std::string_view word, int64_t start, int64_t max,
                     int64_t page_span, const std::string& database_name,
                     const std::string& database_type, const std::string& query_name) {
  request.Line("<TD><FORM ACTION=\"" + request.gateway.VELTRONAME + "\" METHOD=POST>");
  request.Line("<INPUT TYPE=hidden NAME=\"ACTION\" VALUE=\"SubmitExternalQuery\">");
  WriteHidden(request, "DBNAME", database_name);
  WriteHidden(request, "DBTYPE", database_type);
  WriteHidden(request, "DBPATH", request.Field("DBPATH"));
  WriteHidden(request, "REPORTNAME", request.Field("REPORTNAME"));
  WriteHidden(request, "QUERYNAME", query_name);
  request.Line("<INPUT TYPE=hidden NAME=\"DBACTION\" VALUE=\"Query\">");
  WriteCookieFields(request);
  WriteQueryCarryOver(request);
  WriteHidden(request, "STARTREC", std::to_string(start));
  WriteHidden(request, "MAXREC", std::to_string(max));
  std::string button = "<INPUT TYPE=submit VALUE=\"";
  button += word;
  button += " (" + std::to_string(page_span);
  // The label shows the page size, as in "Next (10)". The Previous button's tag has an extra space
  // before its closing bracket.
  button += word == "Previous" ? ")\" >" : ")\">";
  request.Line(button);
  request.Line("</FORM></TD>");
}

void WritePagingTable(Request& request, const PageRange& page, int64_t record_count,
                      const std::string& database_name, const std::string& database_type,
                      const std::string& query_name) {
  request.Line("<TABLE NOBORDER CELLSPACING=0 CELLPADDING=0><TR>");
  if (record_count != 0) {
    // Both ends are inclusive, so records 11 to 20 give a span of 10.
    const int64_t span = page.end - page.start + 1;
    // For records 11 to 20 the test gives 11 - 10 = 1, so Previous asks for 1 to 10. The test also
    // keeps STARTREC at 1 or above, which ReadPageRange demands.
    if (page.start - span > 0) {
      WritePagingForm(request, "Previous", page.start - span, page.start - 1, span, database_name,
                      database_type, query_name);
    }
    // The end may pass the last record: with 25 records, the page after 11 to 20 asks for 21 to
    // 30. ReadPageRange accepts that, the span stays 10, and there 25 > 30 fails, so no further
    // Next appears. Without a MAXREC the page ends at the record count, and Next is likewise left
    // out.
    if (record_count > page.end) {
      WritePagingForm(request, "Next", page.end + 1, page.end + span, span, database_name,
                      database_type, query_name);
    }
  }
  request.Line("</TR></TABLE>");
}

}  // namespace veltro
