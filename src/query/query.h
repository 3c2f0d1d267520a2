// Queries: the SELECT statement built from numbered form fields, running it,
// and the plain tabular result.
#ifndef VELTRO_QUERY_QUERY_H_
#define VELTRO_QUERY_QUERY_H_

#include <string>
#include <string_view>

#include "cgi/answer_format.h"
#include "cgi/cgi.h"
#include "query/sql/sql_builder.h"
#include "request/request.h"

namespace veltro {

// Runs `statement` on the database at `location`, opened read-only through
// the request's workspace, and writes the result page: the tabular report
// for the report name "NOT-FOUND" or "TABULAR", the report file of that name
// otherwise. Engine errors pass to the caller. The table escapes its cells,
// field names and the title; DBName goes in as the settings file has it.
// A `format` other than HTML answers as SubmitForAnswer (query/answer.h) does.
void SQLSubmit(Request& request, const db::DatabaseLocation& location,
               const std::string& query_title, const std::string& statement,
               const std::string& report_name, AnswerFormat format = AnswerFormat::kHtml);

}  // namespace veltro

#endif  // VELTRO_QUERY_QUERY_H_
