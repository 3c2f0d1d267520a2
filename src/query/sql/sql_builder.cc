#include "query/sql/sql_builder.h"

namespace veltro {
namespace {

struct OperatorWord {
  std::string_view word;
  std::string_view replacement;
};

// Three-letter words first, so that GTE is never read as GT and a letter.
constexpr OperatorWord kOperatorWords[] = {
    {"NEQ", " <> "}, {"GTE", " >= "}, {"LTE", " <= "}, {"GT", " > "}, {"LT", " < "}};

struct Clause {
  std::string_view key;
  std::string_view word;
};

constexpr Clause kClauses[] = {{"FIELDS", "SELECT "},  {"FROM", " FROM "},
                               {"WHERE", " WHERE "},   {"GROUPBY", " GROUP BY "},
                               {"HAVING", " HAVING "}, {"ORDERBY", " ORDER BY "}};

}  // namespace

std::string ReplaceOperatorWords(std::string_view text) {
  // Kept quirk: the words are replaced inside quoted text and names too; stored forms rely on it.
  std::string result(text);
  for (const OperatorWord& op : kOperatorWords) {
    // The replacements hold no letters, so a search may go on after each one.
    std::string rebuilt;
    size_t from = 0;
    for (size_t at; (at = result.find(op.word, from)) != std::string::npos;) {
      rebuilt.append(result, from, at - from);
      rebuilt.append(op.replacement);
      from = std::min(result.size(), at + op.word.size() + 1);
    }
    rebuilt.append(result, from, std::string::npos);
    result = std::move(rebuilt);
  }
  return result;
}

std::string CollectClauseText(const FormFieldTable& form, std::string_view key) {
  const bool replace = key == "WHERE" || key == "HAVING";
  std::string text;
  for (size_t index = 0;; ++index) {
    std::string value = FormFieldValue(form, std::string(key) + std::to_string(index));
    if (value == kNotFound) return text;
    text += replace ? ReplaceOperatorWords(value) : value;
  }
}

std::string BuildSqlStatement(const FormFieldTable& form) {
  std::string statement;
  for (const Clause& clause : kClauses) {
    std::string text = CollectClauseText(form, clause.key);
    if (!text.empty()) {
      statement += clause.word;
      statement += text;
    }
  }
  return statement;
}

}  // namespace veltro
