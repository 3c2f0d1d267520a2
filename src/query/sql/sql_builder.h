// The SQL statement builder: a SELECT from the numbered clause fields of a
// form. Pure functions of the form, used by the query and by the report's
// paging forms, which carry the clauses over.
#ifndef VELTRO_QUERY_SQL_SQL_BUILDER_H_
#define VELTRO_QUERY_SQL_SQL_BUILDER_H_

#include <string>
#include <string_view>

#include "cgi/cgi.h"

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

}  // namespace veltro

#endif  // VELTRO_QUERY_SQL_SQL_BUILDER_H_
