// Report templates: finding a report file in a database's "rpts" folder,
// reading its sections, filling FIELD, COOKIE and record-number tags,
// resolving conditional blocks, and writing a page of records with its
// Previous and Next forms.
#ifndef VELTRO_REPORT_REPORT_H_
#define VELTRO_REPORT_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/cgi.h"
#include "db/db.h"
#include "request/request.h"

namespace veltro {

// Writes one page of `records` through the report `report_name` of the
// database `database_name` under `database_root`. `database_type` and
// `query_name` travel in the paging forms. Moves `records`, never closes it.
// Throws 9011, 9015, 9016, 9019 and the engine's and file system's errors.
void RenderReport(Request& request, const std::string& database_root,
                  const std::string& database_name, const std::string& database_type,
                  const std::string& query_name, const std::string& report_name,
                  db::Recordset& records);

// What one rendering holds of a report file: the group column name and the
// section texts, each already through ApplyCookies.
struct ReportTemplate {
  std::string group_name;
  std::string report_header, group_header, record_header, record, record_footer, group_footer,
      report_footer;
};

// An open report file: its lines, without their line ends.
using ReportLines = std::vector<std::string>;

// ---- Report files ----

// The names of the folder's files ending in ".rpt" (letter case ignored),
// each followed by ";", in directory order; ";" alone when there are none or
// the folder cannot be read.
std::string ListReportFiles(const std::string& folder);

// True when `report_name` names a file of the listing: a plain name (no
// "/", "\", ":" or "..") that occurs in `listing`, letter case ignored.
bool IsListedReport(std::string_view listing, std::string_view report_name);

// The body of section `section` ("RECORD", ...): each line after the start
// line, up to the end line, preceded by CR. Throws 9011 when the start or
// the end line is missing.
std::string ReadReportSection(const ReportLines& lines, std::string_view section);

// The NAME value on the first line holding "GROUPHEADER". Throws 5 when the
// value has no closing quote or the line no NAME=, 9011 when no line holds
// the word.
std::string ReadGroupFieldName(const ReportLines& lines);

// How ApplyCookies puts values in: escaped for a page, or as sent where the
// text is no page text (the group column name).
enum class CookieValues { kEscaped, kRaw };

// `text` with the first <COOKIEn> (any letter case) replaced by the form's
// COOKIEn value, for n = 0, 1, ... up to the first field missing. Never fails.
std::string ApplyCookies(const FormFieldTable& form, std::string_view text,
                         CookieValues values = CookieValues::kEscaped);

// ---- Tags ----

// `text` with the FIELD tags of the current record filled, column by column,
// values HTML-escaped; Null columns leave their tags. When `group_column` is
// given, `*group_value` becomes that column's text (empty for Null, left as
// it was when no column has that exact name).
// REQUIRES: `records` has a current record.
std::string FillFieldTags(std::string_view text, db::Recordset& records,
                          const std::string* group_column = nullptr,
                          std::string* group_value = nullptr);

// `text` with <CurrentRecordNumber> and <TotalRecordNumber> (any letter case)
// replaced and its conditional blocks resolved. Throws 9019, whose text
// quotes the failed block (escaped, at most 200 characters).
std::string ResolveReportTags(std::string text, int64_t current_number, int64_t total_records);
// The same with the numbers from the set's position and count; never moves it.
std::string ResolveReportTags(const db::Recordset& records, std::string text);

// True when the condition of a block holds: the operands, entities decoded,
// compared as byte strings by `op` ("=", "<>", "<", ">", "<=", ">=");
// any other operator is false.
bool EvaluateCondition(std::string_view operand1, std::string_view operand2, std::string_view op);

// ---- Page numbers and paging forms ----

// A STARTREC or MAXREC value as a whole number: a decimal number (sign,
// point and exponent allowed) with blanks around it, rounded half to even.
// Gives nothing when the text is no such number; a number outside the
// 32-bit range is given as it is, for the caller to refuse.
std::optional<double> ReadPageNumber(std::string_view text);

// The first and last record numbers the form asks for (StartRecord,
// EndRecord), checked against `record_count`. Throws 9015 and 9016.
struct PageRange {
  int64_t start = 1;
  int64_t end = 0;
};
PageRange ReadPageRange(const FormFieldTable& form, int64_t record_count);

// The hidden fields that carry the request's COOKIEn values, gap-free from 0.
void WriteCookieFields(Request& request);
// The hidden FIELDS0 ... ORDERBY0 fields holding the request's clause texts.
void WriteQueryCarryOver(Request& request);
// One Previous or Next form (`word`) asking for records `start` to `max`.
void WritePagingForm(Request& request, std::string_view word, int64_t start, int64_t max,
                     int64_t page_span, const std::string& database_name,
                     const std::string& database_type, const std::string& query_name);
// The one-row table with the Previous and Next forms that are due; no form
// when `record_count` is 0.
void WritePagingTable(Request& request, const PageRange& page, int64_t record_count,
                      const std::string& database_name, const std::string& database_type,
                      const std::string& query_name);

}  // namespace veltro

#endif  // VELTRO_REPORT_REPORT_H_
