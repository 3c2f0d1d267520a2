// JSON and CSV answers: the negotiation and escapers alone, the error answer
// in a real output file, and the real gateway read back by Python's json and
// csv modules against sqlite3 (answer_check.py).
#include "query/answer.h"

#include <gtest/gtest.h>

#include <ctime>

#include "cgi/answer_format.h"
#include "cgi/output.h"
#include "test_support.h"

namespace veltro {
namespace {

using testing::Fields;
using testing::GatewaySite;
using testing::ReadFile;
using testing::ResponseBody;
using testing::RunProgram;
using testing::TempDir;

// The higher q value wins, and a type without one outranks q=0.9. Equal claims go to HTML before
// JSON and to JSON before CSV. A q of 0 or one that is no number rules the type out, and HTML is
// the answer when nothing else fits.
TEST(AnswerFormatTest, AcceptSectionChoosesTheFormat) {
  const struct {
    NameValueTable accept;
    AnswerFormat format;
  } kCases[] = {
      {{}, AnswerFormat::kHtml},
      {{{"*/*", "Yes"}}, AnswerFormat::kHtml},
      {{{"application/json", "Yes"}}, AnswerFormat::kJson},
      {{{"Application/JSON", "q=0.4"}, {"text/*", "q=0.3"}}, AnswerFormat::kJson},
      {{{"text/csv", "Yes"}, {"*/*", "q=0.1"}}, AnswerFormat::kCsv},
      {{{"text/html", "Yes"}, {"application/json", "Yes"}}, AnswerFormat::kHtml},
      {{{"text/html", "level=1;q=0.5"}, {"application/json", "q=0.6"}}, AnswerFormat::kJson},
      {{{"text/csv", "Yes"}, {"application/json", "Yes"}}, AnswerFormat::kJson},
      {{{"application/json", "q=0"}}, AnswerFormat::kHtml},
      {{{"application/json", "q=abc"}}, AnswerFormat::kHtml},
      {{{"application/*", "Yes"}, {"text/html", "q=0.9"}}, AnswerFormat::kJson},
      // A browser's own header keeps today's page.
      {{{"text/html", "Yes"}, {"application/xhtml+xml", "Yes"}, {"*/*", "q=0.8"}},
       AnswerFormat::kHtml},
      {{{"image/png", "Yes"}}, AnswerFormat::kHtml},
  };
  for (const auto& c : kCases) {
    // Prints only the number of Accept entries, which narrows down the failing row but does not
    // name it.
    EXPECT_EQ(NegotiateAnswerFormat(c.accept), c.format) << c.accept.size();
  }
}

TEST(AnswerFormatTest, FormFieldWinsOverTheAcceptSection) {
  CgiData data;
  data.accept = {{"application/json", "Yes"}};
  EXPECT_EQ(ChooseAnswerFormat(data), AnswerFormat::kJson);
  // The blanks and capitals are deliberate: the field's value is matched without regard to either.
  data.form.Add(std::string(kAnswerField), " CSV ");
  EXPECT_EQ(ChooseAnswerFormat(data), AnswerFormat::kCsv);
  // Keeps the JSON Accept entry, so the HTML result can come only from the form field.
  CgiData html;
  html.accept = data.accept;
  html.form.Add(std::string(kAnswerField), "html");
  EXPECT_EQ(ChooseAnswerFormat(html), AnswerFormat::kHtml);
}

TEST(AnswerFormatTest, EscapersKeepTheirFormats) {
  std::string json;
  AppendJsonString(&json, std::string("a\"b\\c\r\n\x01 \xC3\xA6 \xFF \xE6\x97\xA5", 17));
  EXPECT_EQ(json, "\"a\\\"b\\\\c\\r\\n\\u0001 \xC3\xA6 \\ufffd \xE6\x97\xA5\"");
  std::string truncated;
  // The first two bytes of a three-byte character: each is replaced separately, giving two marks.
  AppendJsonString(&truncated, "\xE6\x97");
  EXPECT_EQ(truncated, "\"\\ufffd\\ufffd\"");
  std::string csv;
  AppendCsvField(&csv, "plain");
  csv += ',';
  AppendCsvField(&csv, "say \"hi\", then\r\nleave");
  EXPECT_EQ(csv, "plain,\"say \"\"hi\"\", then\r\nleave\"");
  // The leading dot, the slash, blanks, the semicolon and quotes each become one underscore, while
  // later dots stay. A name of dots alone falls back to "query".
  EXPECT_EQ(AnswerFileName("../My Query; \"x\".sql"), "_._My_Query___x_.sql");
  EXPECT_EQ(AnswerFileName(".."), "query");
  // Tags are dropped before entities are decoded; the other way round, the decoded "<x>" would be
  // lost as a tag.
  EXPECT_EQ(PlainText("The <I>DBACTION</I> &lt;x&gt; &amp; more"), "The DBACTION <x> & more");
}

// Begins an ordinary page and then reports an error, so callers can check that the error answer
// replaces what was already written instead of following it.
std::string ErrorAnswerFor(AnswerFormat format, const GatewayError& error) {
  TempDir dir;
  const std::string path = dir.path() + "/out";
  OutputFile out;
  out.Open(path);
  out.WriteOutputLine("half a page");
  CgiRequest request;
  request.ServerSoftware = "test/1";
  request.answer = format;
  std::tm now{};
  // The clock is fixed. tm_mday counts from 1, so the zeroed struct would not hold a valid day
  // without the next line.
  now.tm_year = 126;
  now.tm_mday = 1;
  WriteErrorPage(out, request, ErrorMessage(error), now);
  // The output file is still open here, so WriteErrorPage itself must have brought the answer to
  // disk.
  return ReadFile(path);
}

TEST(AnswerFormatTest, ErrorsAnswerWithNumberDescriptionAndThePagesStatus) {
  const std::string json = ErrorAnswerFor(AnswerFormat::kJson, GatewayError(kErrDbAction));
  EXPECT_EQ(json.substr(0, json.find("\r\n")), "HTTP/1.0 500 Internal Error");
  EXPECT_NE(json.find("\r\nContent-type: application/json; charset=utf-8\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(json.find("{\"error\":{\"number\":9012,\"description\":\"The DBACTION parameter for "
                      "the submitted form was either invalid or missing.\",\"status\":500}}"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("half a page"), std::string::npos);
  // The number 3075 goes into the answer unchanged. The comma and quotes in the text force a
  // quoted field with its inner quotes doubled.
  const std::string csv =
      ErrorAnswerFor(AnswerFormat::kCsv, GatewayError(3075, "near \"x\", <here>"));
  EXPECT_NE(csv.find("number,description,status\r\n3075,\"near \"\"x\"\", <here>\",500\r\n"),
            std::string::npos)
      << csv;
  // HTML stays the error page itself.
  EXPECT_NE(ErrorAnswerFor(AnswerFormat::kHtml, GatewayError(kErrDbAction))
                .find("<H1>Gateway Error Message"),
            std::string::npos);
}

// The script makes the comparisons; this test sees only its exit status, and prints its output
// when that is not 0.
TEST(AnswerGatewayTest, PythonReadsTheRowsSqliteGives) {
  GatewaySite site;
  TempDir work;
  std::string out, err;
  const int status =
      RunProgram({"/usr/bin/python3", VELTRO_SOURCE_DIR "/tests/query/answer_check.py",
                  site.executable(), site.data_root(), work.path()},
                 "", &out, &err);
  EXPECT_EQ(status, 0) << out << err;
}

TEST(AnswerGatewayTest, FoxProFoldersAnswerTheSameWay) {
  GatewaySite site;
  const std::string folder = site.AddDatabase(
      "fox", "DBName=Fox\r\nStatus=Online\r\nPublicAccess=1\r\nTabularReportAllowed=1\r\n");
  // The file name is in capitals while the query asks for "customer", so the table must be found
  // whatever its case.
  const std::string table = folder + "/CUSTOMER.DBF";
  // Creates a numeric column 4 wide with no decimals and a text column 16 wide; both names have to
  // fit the rows added below.
  ASSERT_EQ(RunProgram({"/usr/bin/dbfcreate", table, "-n", "CUSTID", "4", "0", "-s", "NAME", "16"},
                       "", nullptr, nullptr),
            0);
  for (const auto& [id, name] : {std::pair{"1", "Ann, \"A\""}, std::pair{"2", "Bob & Co"}}) {
    ASSERT_EQ(RunProgram({"/usr/bin/dbfadd", table, id, name}, "", nullptr, nullptr), 0);
  }
  const Fields query = {{"ACTION", "SubmitExternalQuery"},
                        {"DBPATH", ""},
                        {"DBTYPE", "FoxPro 2.6"},
                        {"DBNAME", "fox"},
                        {"DBACTION", "Query"},
                        {"FIELDS0", "CUSTID, NAME"},
                        {"FROM0", "customer"},
                        {"ORDERBY0", "CUSTID"}};
  Fields json = query, csv = query;
  json.emplace_back(std::string(kAnswerField), "json");
  csv.emplace_back(std::string(kAnswerField), "csv");
  // The request has no QUERYNAME, and the answer says NOT-FOUND for it. CUSTID comes back as a
  // bare number, and the comma between rows stands at the start of the next line.
  EXPECT_EQ(ResponseBody(site.Run(json).output),
            "{\"database\":\"Fox\",\"query\":\"NOT-FOUND\",\"columns\":[{\"name\":\"CUSTID\","
            "\"type\":\"INTEGER\"},{\"name\":\"NAME\",\"type\":\"TEXT\"}],\"rows\":[\r\n"
            "[1,\"Ann, \\\"A\\\"\"]\r\n,[2,\"Bob & Co\"]\r\n],\"records\":2,\"paging\":null}\r\n");
  // Only the name with a comma and quotes is quoted; "Bob & Co" stays bare, with its "&"
  // unescaped.
  EXPECT_EQ(ResponseBody(site.Run(csv).output),
            "CUSTID,NAME\r\n1,\"Ann, \"\"A\"\"\"\r\n2,Bob & Co\r\n");
}

}  // namespace
}  // namespace veltro
