// Queries: the SELECT statement built from numbered form fields, running it,
// and the plain tabular result.
#ifndef VELTRO_QUERY_QUERY_H_
#define VELTRO_QUERY_QUERY_H_

#include <string>
#include <string_view>

#include "cgi/cgi.h"
#include "gateway/request.h"

namespace veltro {

// The NEQ, GTE, LTE, GT and LT words replaced by " <> ", " >= ", " <= ",
// " > " and " < ", each taking the character after it with it.
std::string ReplaceOperatorWords(std::string_view text);

// The joined text of the clause fields KEY0, KEY1, ... up to the first one
// missing; operator words replaced in each piece for WHERE and HAVING.
std::string CollectClauseText(const FormFieldTable& form, std::string_view key);

// The statement from the FIELDS, FROM, WHERE, GROUPBY, HAVING and ORDERBY
// clause fields; empty when the form has none.
std::string BuildSqlStatement(const FormFieldTable& form);

// Runs `statement` on the request's database and writes the result page: the
// tabular report for the report name "NOT-FOUND" or "TABULAR", the report
// file of that name otherwise. Engine errors pass to the caller.
void SQLSubmit(Request& request, const std::string& database_type,
               const std::string& data_path, const std::string& database_name,
               const std::string& extension, const std::string& query_title,
               const std::string& statement, const std::string& report_name);

}  // namespace veltro

#endif  // VELTRO_QUERY_QUERY_H_
