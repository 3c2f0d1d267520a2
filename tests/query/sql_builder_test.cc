// The SELECT statement built from numbered clause fields.
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "query/query.h"

namespace veltro {
namespace {

// Checks in-process how numbered clause fields become one SELECT statement. Form fills a
// FormFieldTable in list order, and the tests compare exact text, blanks included, for the whole
// statement, for the operator words and for the joining of pieces.
FormFieldTable Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  FormFieldTable table;
  for (const auto& [name, value] : fields) table.Add(name, value);
  return table;
}

TEST(BuildSqlStatementTest, Cases) {
  // Numbering stops at the first gap: FIELDS0 and FIELDS2 give only the first, while an empty
  // FIELDS1 keeps the run going. Operator words are rewritten in WHERE and HAVING but left alone
  // in FIELDS and FROM.
  const struct {
    std::vector<std::pair<std::string, std::string>> fields;
    const char* statement;
  } cases[] = {
      {{}, ""},
      {{{"FIELDS0", "*"}, {"FROM0", "Orders"}}, "SELECT * FROM Orders"},
      {{{"FIELDS0", "a"}, {"FIELDS2", "c"}}, "SELECT a"},
      {{{"FIELDS0", "a"}, {"FIELDS1", ""}, {"FIELDS2", ", c"}}, "SELECT a, c"},
      {{{"ORDERBY0", "Name"}}, " ORDER BY Name"},
      {{{"FIELDS0", "Region, COUNT(*)"},
        {"FROM0", "T"},
        {"WHERE0", "x GT 1"},
        {"GROUPBY0", "Region"},
        {"HAVING0", "COUNT(*) GTE 2"},
        {"ORDERBY0", "Region"}},
       "SELECT Region, COUNT(*) FROM T WHERE x  > 1 GROUP BY Region HAVING COUNT(*)  >= 2 "
       "ORDER BY Region"},
      {{{"FIELDS0", "a GT b"}, {"FROM0", "LT"}}, "SELECT a GT b FROM LT"},
      {{{"WHERE0", "a"}, {"WHERE0_1", "b"}}, " WHERE a;b"},
      {{{"FIELDS0", "* "}, {"FROM0", " Orders "}}, "SELECT *  FROM  Orders "},
      {{{"FIELDS10", "x"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildSqlStatement(Form(c.fields)), c.statement);
}

TEST(ReplaceOperatorWordsTest, Cases) {
  // A match also takes the one character after the word, whatever it is: GT5 loses its 5, and
  // SALT' loses its quote. In GTGT the second G is taken, which leaves a T that matches nothing.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Age GT 30", "Age  > 30"},
      {"a NEQ b", "a  <> b"},
      {"a neq b", "a neq b"},
      {"GT5", " > "},
      {"x GTE 1 AND y LTE 2", "x  >= 1 AND y  <= 2"},
      {"Name = 'SALT'", "Name = 'SA < "},
      {"a LT", "a  < "},
      {"GTGT", " > T"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceOperatorWords(c.in), c.out) << c.in;
}

TEST(CollectClauseTextTest, PiecesAreRewrittenOneByOne) {
  // A word split across pieces is not found; a word ending a piece takes
  // nothing from the next one.
  FormFieldTable form =
      Form({{"WHERE0", "a G"}, {"WHERE1", "T b"}, {"WHERE2", "c GT"}, {"WHERE3", "1"}});
  EXPECT_EQ(CollectClauseText(form, "WHERE"), "a GT bc  > 1");
  EXPECT_EQ(CollectClauseText(form, "FIELDS"), "");
  // The joined text carried to the next page rebuilds the same clause.
  FormFieldTable next = Form({{"WHERE0", "x GT 1"}, {"WHERE1", " AND y NEQ 2"}});
  FormFieldTable carried = Form({{"WHERE0", CollectClauseText(next, "WHERE")}});
  // The second pass finds no operator words left, so the text does not change again.
  EXPECT_EQ(CollectClauseText(carried, "WHERE"), "x  > 1 AND y  <> 2");
}

}  // namespace
}  // namespace veltro
