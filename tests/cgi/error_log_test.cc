// The server's log line of each error page: its number and what was missing
// or refused, never a form's value or a password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/gateway_error.h"
#include "cgi/cgi.h"
#include "db/db.h"
#include "support/test_support.h"

namespace veltro {
namespace {

using testing::Fields;
using testing::GatewaySite;

// Checks what an error leaves in the server's log, at three levels. The first test calls
// ErrorLogLine directly on errors built by hand. The fixture's test runs the gateway on a site
// with deliberately faulty databases and reads its standard error, so it also covers the code that
// attaches the detail. The last one, built only when VELTRO_CGI_BINARY is defined, runs a copy of
// veltro-cgi that has no gateway to start.
TEST(ErrorLogLineTest, NamesTheCauseWithoutTheFormsValues) {
  // The error's number decides whether its detail is logged: a settings path or a mail field's
  // name appears, while a typed STARTREC value or a recipient's name does not. Text given through
  // WithLogDetail appears in the rows that use it.
  struct Case {
    GatewayError error;
    const char* line;
  } cases[] = {
      {GatewayError(kErrDbAction), "veltro: error 9012: the DBACTION field is invalid or missing"},
      {GatewayError(kErrGatewayIni, "/srv/veltro.ini"),
       "veltro: error 9010: the gateway settings file /srv/veltro.ini cannot be read"},
      {GatewayError(kErrReportSection).WithLogDetail("no <RECORD> line"),
       "veltro: error 9011: a section of the report file is missing: no <RECORD> line"},
      {GatewayError(kErrStartRec, "secret-typed-value"),
       "veltro: error 9015: the STARTREC field is invalid or out of range"},
      {GatewayError(kErrMail, kMailFieldInvalid, "MAIL_FROM"),
       "veltro: error 9018: the mail field MAIL_FROM is missing"},
      {GatewayError(kErrMail, kMailNameFailed, "Jo Private"),
       "veltro: error 9018: a recipient name could not be looked up"},
      {GatewayError(kErrConditional, "<IF OPERAND1=\"cookie-value\">"),
       "veltro: error 9019: an IF block of the report cannot be resolved"},
      {GatewayError(kErrFileNotFound), "veltro: error 53: File not found"},
      // An engine's description may quote the form's statement.
      {GatewayError(db::kErrSyntax, "near \"password123\": syntax error"),
       "veltro: error 3075: the database engine failed"},
      // A file's detail stays on one line of the log.
      {GatewayError(kErrDatabaseIni).WithLogDetail("/data/a\r\nveltro: forged\x1b"),
       "veltro: error 9004: the database's settings file is missing or unreadable: "
       "/data/a  veltro: forged "},
  };
  // Whole lines are compared, so any extra detail fails. In the last row each control byte becomes
  // one blank: two for the line break, one for the escape at the end.
  for (const Case& c : cases) EXPECT_EQ(ErrorLogLine(c.error), c.line);
}

// Through the real binary: the causes that the page's text leaves out.
class ErrorLogGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string shop =
        site_.AddDatabase("shop", "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\n");
    testing::ExecSql(site_.DatabaseFile("shop"), "CREATE TABLE T (x INTEGER);");
    testing::MakeDirs(shop + "/rpts");
    // The file has no GROUPHEADER, and its RECORDFOOTER is never closed. The log names GROUPHEADER
    // because RenderReport asks for that section first.
    testing::WriteFile(shop + "/rpts/Broken.rpt",
                       "<REPORTHEADER>\r\n</REPORTHEADER>\r\n<RECORDHEADER>\r\n</RECORDHEADER>\r\n"
                       "<RECORD>\r\n<FIELD NAME=\"x\">\r\n</RECORD>\r\n<RECORDFOOTER>\r\n"
                       "<REPORTFOOTER>\r\n</REPORTFOOTER>\r\n");
    // The key is misspelt on purpose: it sets nothing, so PublicAccess keeps its default of false
    // and queries are refused.
    site_.AddDatabase("closed", "DBName=Closed\r\nStatus=Online\r\nPublicAcess=1\r\n");
    testing::ExecSql(site_.DatabaseFile("closed"), "CREATE TABLE T (x INTEGER);");
  }

  GatewaySite site_;
};

TEST_F(ErrorLogGatewayTest, EachErrorPageLeavesOneLineNamingItsCause) {
  // The expected text may be a whole log line or only its end, since it is searched for and not
  // compared. The last two cases share one cause, with and without a sign-on.
  struct Case {
    const char* name;
    Fields fields;
    std::string line;
  } cases[] = {
      {"report without a section",
       GatewaySite::Form("shop", {{"DBACTION", "Query"},
                                  {"QUERYNAME", "q"},
                                  {"REPORTNAME", "Broken"},
                                  {"FIELDS0", "x"},
                                  {"FROM0", "T"}}),
       "veltro: error 9011: a section of the report file is missing: no <GROUPHEADER> line\n"},
      {"stored query not found",
       {{"ACTION", "GetQueryForm"},
        {"DBPATH", ""},
        {"DBTYPE", "ACCESS"},
        {"DBNAME", "shop"},
        {"QUERYNAME", "Nope"}},
       "veltro: error 53: File not found: no stored query file " + site_.data_root() +
           "shop/sql/Nope\n"},
      {"database without settings", GatewaySite::Form("ghost", {{"DBACTION", "Query"}}),
       "veltro: error 9004: the database's settings file is missing or unreadable: " +
           site_.data_root() + "ghost/ghost.ini\n"},
      {"misspelt PublicAccess",
       GatewaySite::Form("closed", {{"DBACTION", "Query"}, {"FIELDS0", "x"}, {"FROM0", "T"}}),
       "the database's settings file has no PublicAccess=1 line\n"},
      {"refused password",
       GatewaySite::Form("closed", {{"DBACTION", "Query"},
                                    {"UID", "pat-the-user"},
                                    {"PWD", "s3cret-word"},
                                    {"FIELDS0", "x"},
                                    {"FROM0", "T"}}),
       "the database's settings file has no PublicAccess=1 line\n"},
  };
  // Each case is a separate run of the gateway, so its standard error holds that request's output
  // alone.
  for (const Case& c : cases) {
    testing::VeltroRun run = site_.Run(c.fields);
    EXPECT_EQ(run.output.rfind("HTTP/1.0 500 Internal Error\r\n", 0), 0u) << c.name;
    EXPECT_NE(run.error_text.find(c.line), std::string::npos) << c.name << "\n" << run.error_text;
    // Also fails on an empty log, which the next check by itself would let through.
    EXPECT_EQ(run.error_text.rfind("veltro: error ", 0), 0u) << c.name << "\n" << run.error_text;
    // The first line break must be the last character, which means exactly one line. On empty text
    // both sides would be npos and agree.
    EXPECT_EQ(run.error_text.find('\n'), run.error_text.size() - 1) << c.name;
    // Only the refused sign-on sends these two values, but they are looked for after every case.
    EXPECT_EQ(run.error_text.find("s3cret"), std::string::npos) << c.name;
    EXPECT_EQ(run.error_text.find("pat-the-user"), std::string::npos) << c.name;
  }
}

#ifdef VELTRO_CGI_BINARY
// Without the gateway beside it, veltro-cgi answers 500 and tells the log why.
TEST(ErrorLogCgiTest, AGatewayThatCannotStartIsLogged) {
  // The new folder receives the copied program and nothing named veltro, so the start has to fail.
  testing::TempDir tmp;
  const std::string cgi = tmp.path() + "/veltro-cgi";
  testing::WriteFile(cgi, testing::ReadFile(VELTRO_CGI_BINARY));
  // Only the bytes were copied, so the permission to execute is set here.
  chmod(cgi.c_str(), 0755);
  std::string out, err;
  // With "env -i" the program sees just the variables listed, whatever the test itself was started
  // with.
  testing::RunProgram(
      {"/usr/bin/env", "-i", "TMPDIR=" + tmp.path(), "REQUEST_METHOD=GET",
       "SERVER_PROTOCOL=HTTP/1.1", "SCRIPT_NAME=/cgi-bin/veltro-cgi", "QUERY_STRING=ACTION=x", cgi},
      "", &out, &err);
  // As a CGI program it reports the failure in a Status header, unlike the gateway's pages above,
  // which begin with a full HTTP status line.
  EXPECT_EQ(out.rfind("Status: 500", 0), 0u) << out;
  // Compared whole: the path is the copy's own folder plus "/veltro", and nothing else may be
  // logged.
  EXPECT_EQ(err,
            "veltro-cgi: the gateway program " + tmp.path() + "/veltro could not be started\n");
}
#endif

}  // namespace
}  // namespace veltro
