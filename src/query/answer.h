// Answers for programs: a query's rows as JSON or CSV, written beside the
// tabular report from the same record set, and the item-by-item results of
// the record actions. Every text is escaped for its format where it is written.
#ifndef VELTRO_QUERY_ANSWER_H_
#define VELTRO_QUERY_ANSWER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cgi/answer_format.h"
#include "db/db.h"
#include "request/request.h"

namespace veltro {

// The rows a JSON or CSV answer holds: all of them, or one page of them.
struct AnswerPage {
  bool paged = false;  // the form gave STARTREC or MAXREC
  int64_t start = 1;   // first record number, from 1
  int64_t end = 0;     // last record number asked for
  int64_t total = 0;   // records of the whole result, when paged
};

// Writes the whole JSON answer for `records`, header lines included: the
// database's and the query's names, the columns (name and declared type),
// the rows of `page` as arrays of values, the number of records and, when
// paged, where the page starts and the form fields of the next and previous
// pages (null where there is none). Rows go out as they are read.
// REQUIRES: `records` stands on the page's first record (or is at its end).
void WriteJsonAnswer(Request& request, const std::string& query_title, db::Recordset& records,
                     const AnswerPage& page);

// The same rows as RFC 4180 CSV: a header row of the column names, then one
// line per record; Null is empty, Yes/No 1 or 0. Offered for download under
// a file name made of the query title's safe characters.
void WriteCsvAnswer(Request& request, const std::string& query_title, db::Recordset& records,
                    const AnswerPage& page);

// `title` as a download's file name: letters, digits, "-", "_" and "." kept,
// every other byte "_", no leading "."; "query" when no letter or digit is left.
std::string AnswerFileName(const std::string& title);

// The form fields that ask for records `start` to `max` of the same query:
// the request's own, first of each name, with STARTREC and MAXREC replaced
// and the sign-on's UID and PWD left out (they are never shown).
std::vector<FormField> PageRequestFields(const FormFieldTable& form, int64_t start, int64_t max);

// Runs `statement` as SQLSubmit does and answers in `format` (JSON or CSV)
// in place of the tabular report or the report file: where tabular reports
// are off, a refusal with status 403 and the disabled message. STARTREC
// and MAXREC page it as they page a report (9015, 9016). Engine errors pass
// to the caller.
void SubmitForAnswer(Request& request, const db::DatabaseLocation& location,
                     const std::string& query_title, const std::string& statement,
                     AnswerFormat format);

// A refusal that is no numbered error, in `format`: its header lines with
// `status` and a body with the description.
void WriteRefusalAnswer(Request& request, AnswerFormat format, int status,
                        const std::string& description);

// What one record action did with one item of its form.
struct RecordResult {
  std::string table;      // the add's TABLENAMEn
  std::string key_field;  // the edit's and delete's KEYFIELDn and KEYVALUEn
  std::string key_value;
  std::string result;   // "added", "updated", "deleted" or "refused"
  std::string message;  // why it was refused, as plain text; empty otherwise
};

// The answer of AddDBRecord, EditDBRecord or DeleteDBRecord in `format`:
// the action, the number of records changed, each item's result and the
// action's own message (empty for none).
void WriteRecordAnswer(Request& request, AnswerFormat format, const std::string& action,
                       const std::vector<RecordResult>& results, const std::string& message);

}  // namespace veltro

#endif  // VELTRO_QUERY_ANSWER_H_
