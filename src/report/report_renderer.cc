// RenderReport: one page of a record set through a report file.
#include <sys/stat.h>

#include <string>

#include "base/ascii_case.h"
#include "base/gateway_error.h"
#include "html/html.h"
#include "platform/platform.h"
#include "report/field_template.h"
#include "report/report.h"

namespace veltro {
namespace {

// Writes one page of a result as HTML by passing the sections of a report file through fixed
// stages. Cookies go into the section text first, then field values, then ResolveReportTags
// settles record numbers and conditional blocks, so a condition can compare field values. The
// record set's cursor is shared by the last two stages: filling takes the current record and the
// number comes from its position. Each move therefore has to stand exactly where it does between
// the writes.
ReportLines OpenReportFile(const std::string& path) {
  const std::string found = ResolveFileName(path);
  ReportLines lines;
  if (!ReadTextLines(found, &lines)) {
    // A file that is there but cannot be read is an access error.
    struct stat st;
    throw GatewayError(::stat(found.c_str(), &st) == 0 ? kErrPathAccess : kErrFileNotFound);
  }
  return lines;
}

std::string SectionWithCookies(const Request& request, const ReportLines& lines,
                               std::string_view section) {
  return ApplyCookies(request.cgi.form, ReadReportSection(lines, section));
}

// The group column's index: the last column of exactly that name; -1 for none.
int GroupColumn(db::Recordset& records, const std::string& name) {
  // Searching from the end makes the last duplicate win: with columns Id, Name, Id the name "Id"
  // gives 2. The comparison is exact, so "ID" gives -1.
  for (int i = records.FieldCount() - 1; i >= 0; --i) {
    if (records.FieldAt(i).Name() == name) return i;
  }
  return -1;
}

}  // namespace

void RenderReport(Request& request, const std::string& database_root,
                  const std::string& database_name, const std::string& database_type,
                  const std::string& query_name, const std::string& report_name,
                  db::Recordset& records) {
  // No separator is added after the root, so database_root must already end in one.
  const std::string folder = ResolveFileName(database_root + database_name + "/rpts");
  // The name is checked before it becomes part of a path. An unlisted one is answered with a line
  // of text, escaped because it is echoed into the page, and no exception.
  if (!IsListedReport(ListReportFiles(folder), report_name)) {
    request.Line("Could NOT find the selected report: " + HtmlEscape(report_name));
    return;
  }
  const ReportLines lines = OpenReportFile(folder + "/" + report_name + ".rpt");

  ReportTemplate report;
  report.group_header = SectionWithCookies(request, lines, "GROUPHEADER");
  // This is a column name to compare, not HTML to write, so cookie values go in raw; an escaped
  // "&" would no longer match the column's.
  report.group_name = ApplyCookies(request.cgi.form, ReadGroupFieldName(lines), CookieValues::kRaw);
  report.group_footer = SectionWithCookies(request, lines, "GROUPFOOTER");
  report.record_header = SectionWithCookies(request, lines, "RECORDHEADER");
  report.record_footer = SectionWithCookies(request, lines, "RECORDFOOTER");
  report.record = SectionWithCookies(request, lines, "RECORD");

  const bool has_records = records.RecordCount() != 0;
  if (has_records) records.MoveLast();
  // The count is read again once the last record has been visited; the reading above only tells an
  // empty result from a filled one.
  const int64_t count = records.RecordCount();
  const PageRange page = ReadPageRange(request.cgi.form, count);
  if (has_records) {
    records.MoveFirst();
    // Record numbers start at 1 and Move is relative: for start 11 it steps 10 on from the first
    // record.
    records.Move(page.start - 1);
  }

  report.report_header = SectionWithCookies(request, lines, "REPORTHEADER");
  // An empty result has no current record to fill from, so its header skips that stage. Otherwise
  // the header shows the page's first record.
  request.Line(ResolveReportTags(
      records, has_records ? FillFieldTags(report.report_header, records) : report.report_header));

  if (!has_records) {
    request.Line(ResolveReportTags(records, report.group_header));
    request.Line("<FONT size=+1>No records found!</FONT>");
    request.Line(ResolveReportTags(records, report.group_footer));
  } else {
    // The sections filled for every record are bound to the columns once.
    const FieldTemplate record(report.record, records);
    const FieldTemplate record_header(report.record_header, records);
    const FieldTemplate record_footer(report.record_footer, records);
    const FieldTemplate group_header(report.group_header, records);
    const FieldTemplate group_footer_in_page(ApplyCookies(request.cgi.form, report.group_footer),
                                             records);
    const int group_column = GroupColumn(records, report.group_name);
    std::string group_value;
    // Differs from the empty group_value, so without a group column the header is still written
    // once, at the page's first record, and not again.
    std::string previous_group_value = " ";
    for (int64_t number = page.start; !records.Eof() && number <= page.end; ++number) {
      std::string filled_record = record.Fill(records);
      if (group_column >= 0) group_value = records.FieldAt(group_column).GetValue().ToText();
      // For the values A, A, B from record 1 on, record 1 writes a header, record 2 neither, and
      // record 3 a footer and then a header.
      if (group_value != previous_group_value) {
        // The number counts from the start of the result, not of the page.
        if (number > 1) {
          request.Line(ResolveReportTags(records, group_footer_in_page.Fill(records)));
        }
        request.Line(ResolveReportTags(records, group_header.Fill(records)));
        previous_group_value = group_value;
      }
      request.Line(ResolveReportTags(records, record_header.Fill(records)));
      request.Line(ResolveReportTags(records, std::move(filled_record)));
      request.Line(ResolveReportTags(records, record_footer.Fill(records)));
      // Must stay last in the loop, since the fills and record numbers above read the current
      // record.
      records.MoveNext();
    }
    // The closing footer shows the result's last record; when nothing in it
    // depends on the record, the walk to the end of a large result is saved.
    const FieldTemplate group_footer(report.group_footer, records);
    if (group_footer.has_fields() ||
        FindNoCase(report.group_footer, "<CurrentRecordNumber>") != std::string::npos) {
      records.MoveLast();
      request.Line(ResolveReportTags(records, group_footer.Fill(records)));
    } else {
      // Total numbers need only the count. The 0 is never shown, as this branch runs only when the
      // footer has no current-number tag.
      request.Line(ResolveReportTags(report.group_footer, 0, count));
    }
    // The report footer below takes its fields from the record left current here, not from the end
    // of the page.
    if (!records.Bof()) records.MoveFirst();
  }

  report.report_footer = SectionWithCookies(request, lines, "REPORTFOOTER");
  if (has_records) report.report_footer = FillFieldTags(report.report_footer, records);
  // The paging table follows the footer, so the text is cut before the body closes:
  // "Total</BODY></HTML>" leaves "Total".
  const size_t body_end = report.report_footer.find("</BODY>");
  if (body_end != std::string::npos) report.report_footer.resize(body_end);
  request.Line(ResolveReportTags(records, std::move(report.report_footer)));

  WritePagingTable(request, page, count, database_name, database_type, query_name);
}

}  // namespace veltro
