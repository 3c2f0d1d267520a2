// DBACTION "SendMail" through the real binary, to a real SMTP server.
#include <gtest/gtest.h>

#include "support/smtp_recorder.h"
#include "support/test_support.h"

namespace veltro {
namespace {

using testing::Fields;
using testing::GatewaySite;

// Runs the gateway as a separate program, so a test steers it only through the site's files and
// the form, and judges it by exit status, output, standard error and the mail the recorder holds.
// The SMTP settings have to be written before Send, because the program is started there.
class SendMailGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.AddDatabase("club", "DBName=Club\r\nDBAName=Pat\r\nStatus=Online\r\nPublicAccess=1\r\n");
    // Ann's address is one the recorder turns down, whether as recipient or as sender; John's is
    // accepted.
    testing::ExecSql(site_.DatabaseFile("club"), R"(
      CREATE TABLE Members (FirstName TEXT, LastName TEXT, Email TEXT);
      INSERT INTO Members VALUES ('John', 'Smith', 'john@example.org'),
                                 ('Ann', 'Lee', 'refuse@example.org');
      CREATE TABLE Membership (GroupName TEXT, FirstName TEXT, LastName TEXT);
      INSERT INTO Membership VALUES ('Board', 'John', 'Smith');)");
  }
  void UseServer(const std::string& host, const std::string& port) {
    // Starts from the default text each time, so a second call replaces the earlier server
    // settings and does not add to them.
    site_.WriteGatewayIni(site_.DefaultGatewayIni() + "SMTPHOST=" + host + "\r\nSMTPPORT=" + port +
                          "\r\n");
  }
  // The To value is a list of member or group names to be looked up in the club database, while
  // the From value is already an address.
  testing::VeltroRun Send(const std::string& to, const std::string& from = "jo@example.org") {
    return site_.Run(GatewaySite::Form("club", {{"DBACTION", "SendMail"},
                                                {"MAIL_TO", to},
                                                {"MAIL_FROM", from},
                                                {"MAIL_SUBJECT", "Board meeting"},
                                                {"MAIL_MESSAGE", "Thursday at 8."}}));
  }

  GatewaySite site_;
  testing::SmtpRecorder server_;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(SendMailGatewayTest, SendsAndReportsEachStep) {
  UseServer("127.0.0.1", server_.port());
  // "Board" is a group, so this run goes through the group lookup before any mail is sent.
  testing::VeltroRun run = Send("Board");
  EXPECT_EQ(run.exit_status, 0) << run.error_text;
  std::string body = testing::ResponseBody(run.output);
  // The second part is one long string on purpose: it proves that the progress lines follow each
  // other in this order with nothing in between.
  for (const char* line :
       {"<TITLE>Veltro SMTP Module</TITLE>",
        "<DL><DT>Addressing mail to the following:</DT><DD>john@example.org</DD></DL>\r\n"
        "SMTP: Send Start.\r\nSMTP: Sending Headers...\r\nSMTP: Sending Data...\r\n"
        "SMTP: Send Complete.\r\n"
        "<FONT SIZE=+1><B>Veltro Message:</B> <I>E-mail Sent Successfully</I></FONT>\r\n"}) {
    EXPECT_TRUE(Has(body, line)) << line << "\n" << body;
  }
  std::vector<testing::ReceivedMail> messages = server_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "jo@example.org");
  EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"john@example.org"});
  // The leading line end pins Subject to the start of a line. In the next check the doubled line
  // end pins the text to the start of the body, right after the headers.
  EXPECT_TRUE(Has(messages[0].data, "\r\nSubject: Board meeting\r\n"));
  EXPECT_TRUE(Has(messages[0].data, "\r\n\r\nThursday at 8.\r\n"));
}

// The page keeps its text whatever went wrong; the server's log says what.
TEST_F(SendMailGatewayTest, FailuresEndInTheErrorPage) {
  // Expected for each delivery failure in the table, including an outright refusal by the server.
  // Only the unknown group shows another text, because it fails before any sending begins.
  const std::string timed_out =
      "<P>ERROR:(SMTP Module) Mail server timed out during send. Mail was NOT delivered.</P>";
  const std::string not_delivered = "veltro: error 9018: the mail was not delivered\n";
  struct Case {
    // The detail is looked for on the page and the log parts in standard error, so a case can show
    // that the reason reaches the log while the page stays general.
    const char* name;
    std::string host, port, to, from, detail;
    std::vector<std::string> log;  // parts of standard error
  } cases[] = {
      {"refused recipient",
       "127.0.0.1",
       server_.port(),
       "John Smith;Ann Lee",
       "jo@example.org",
       timed_out,
       {"veltro: mail not sent: ", "\"550 5.1.1 Recipient refused\"\n", not_delivered}},
      {"refused sender",
       "127.0.0.1",
       server_.port(),
       "John Smith",
       "refuse@example.org",
       timed_out,
       {"veltro: mail not sent: ", "\"553 5.7.1 Sender refused\"\n", not_delivered}},
      {"nothing listening",
       "127.0.0.1",
       testing::ClosedPort(),
       "John Smith",
       "jo@example.org",
       timed_out,
       {"veltro: mail not sent: Failed to connect to 127.0.0.1 port ", not_delivered}},
      {"no SMTPHOST",
       "",
       "",
       "John Smith",
       "jo@example.org",
       timed_out,
       {"veltro: mail not sent: no valid SMTP host and port\n", not_delivered}},
      {"unknown group",
       "127.0.0.1",
       server_.port(),
       "John Smith;Nobody",
       "jo@example.org",
       "ERROR(NAME2ADDR): Encountered error while processing user name: Nobody",
       {"veltro: error 9018: a recipient name could not be looked up\n"}},
  };
  for (const Case& c : cases) {
    if (c.host.empty()) {
      // The previous case left its SMTPHOST and SMTPPORT lines in the file, so the default text is
      // written back to run without them.
      site_.WriteGatewayIni(site_.DefaultGatewayIni());
    } else {
      UseServer(c.host, c.port);
    }
    testing::VeltroRun run = Send(c.to, c.from);
    for (const std::string& part : c.log) {
      EXPECT_TRUE(Has(run.error_text, part)) << c.name << ": " << part << "\n" << run.error_text;
    }
    // The unknown group is named on the page, as its detail shows, but must stay out of the log.
    EXPECT_FALSE(Has(run.error_text, "Nobody")) << c.name;  // a form's value
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the output begins with the status line.
    EXPECT_EQ(run.output.rfind("HTTP/1.0 500 Internal Error\r\n", 0), 0u) << c.name;
    EXPECT_TRUE(Has(run.output, "<PRE>" + c.detail)) << c.name << "\n" << run.output;
    // The error page replaces the progress lines.
    EXPECT_FALSE(Has(run.output, "Addressing mail")) << c.name;
  }
  // Covers the whole table, since the cases that reach a server share this one. John's address is
  // acceptable in the first case, yet no mail is recorded for him either.
  EXPECT_TRUE(server_.Messages().empty());
}

// Every request would pay for loading libcurl and what it pulls in.
TEST(GatewayBinaryTest, DoesNotLinkTheMailLibrary) {
  std::string out;
  std::string err;
  // ldd lists the shared libraries that are loaded at program start. A library opened later with
  // dlopen does not appear, so loading libcurl on demand still passes.
  const int status = testing::RunProgram({"/usr/bin/ldd", VELTRO_BINARY}, "", &out, &err);
  // ldd did read the binary: it names libc, or the binary is linked whole.
  if (Has(err, "not a dynamic executable")) return;
  // Comes after the return for a fully linked binary, because ldd exits with a failure status for
  // one.
  ASSERT_EQ(status, 0) << out;
  // Guards the next check: empty or unrelated output would contain no "libcurl" either and would
  // pass without proving anything.
  EXPECT_TRUE(Has(out, "libc.so")) << out;
  EXPECT_FALSE(Has(out, "libcurl")) << out;
}

}  // namespace
}  // namespace veltro
