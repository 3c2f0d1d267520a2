/*
 * Checks how a mail form becomes a message: the headers and body handed to the mail client, the
 * progress lines on the page, and when the wait for the client ends. A fixture fills a request
 * with form fields, gateway host and port, and passes it to SendMailMessage with the client a test
 * chooses. The scripted client and the request share one fake clock, so a full wait costs no real
 * time. Later tests send through libcurl to a recording SMTP server and compare what arrived, in
 * one test as Python's email parser reads it.
 */
#include <gtest/gtest.h>

#include "mail/curl_mail_client.h"
#include "mail/mail.h"
#include "mail_fixture.h"
#include "support/smtp_recorder.h"

namespace veltro {
namespace {

// Holds the wall time at Sunday 20 December 2026, 13:45:30, so that Date and Message-Id can be
// compared as fixed text; tm_year counts from 1900 and tm_mon from 0. tm_wday stays 0 from the
// zeroed struct, which is Sunday and fits this date, so another date needs it set too.
class FakeClock : public Clock {
 public:
  std::tm LocalNow() override {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 20;
    t.tm_hour = 13, t.tm_min = 45, t.tm_sec = 30;
    return t;
  }
  double MonotonicSeconds() override { return now; }
  // Agrees with LocalNow: 13 * 3600 + 45 * 60 + 30 = 49530. The quarter second shows up in the
  // expected Message-Id.
  double SecondsSinceMidnight() override { return 49530.25; }
  double now = 1000;
};

// Delivers one scripted round of events per ProcessEvents call; once the
// script is spent, each call lets the asked-for time pass on the fake clock.
class ScriptedClient : public MailClient {
 public:
  // Negative, so that a script can mix them with document states, which are 0 or more in these
  // tests.
  enum { kError = -1, kTimeout = -2 };
  ScriptedClient(FakeClock& clock, std::vector<std::vector<int>> rounds)
      : clock_(clock), rounds_(std::move(rounds)) {}

  // Keeps a copy of the document for the test to inspect, but a bare pointer to the events object,
  // which has to outlive the ProcessEvents calls. This call must come before a scripted round,
  // which reports through that pointer.
  void SendDoc(const MailDocument& document, MailEvents& events) override {
    documents.push_back(document);
    events_ = &events;
  }
  void ProcessEvents(double max_seconds) override {
    ++calls;
    // A spent script plays a server gone silent: no event is raised and the time asked for passes
    // at once, so a loop that reads this clock reaches its bound without sleeping.
    if (next_ == rounds_.size()) {
      longest_wait = std::max(longest_wait, max_seconds);
      clock_.now += max_seconds;
      return;
    }
    // Scripted rounds leave the clock alone, which lets a test tell a wait ended by an event from
    // one ended by time.
    for (int event : rounds_[next_++]) {
      if (event == kError)
        events_->OnError("refused");
      else if (event == kTimeout)
        events_->OnTimeout();
      else
        events_->OnDocumentState(event);
    }
  }

  std::vector<MailDocument> documents;
  int calls = 0;
  double longest_wait = 0;

 private:
  FakeClock& clock_;
  std::vector<std::vector<int>> rounds_;
  size_t next_ = 0;
  MailEvents* events_ = nullptr;
};

class SendMailTest : public MailFixture {
 protected:
  void SetUp() override {
    MailFixture::SetUp();
    request_.clock = &clock_;
    request_.gateway.SMTPHOST = "127.0.0.1";
    request_.gateway.SMTPPORT = "25";
  }
  void AddMailFields() {
    AddField("MAIL_TO", "John Smith;Sales");
    AddField("MAIL_FROM", "Jo <jo@example.org>");
    AddField("MAIL_SUBJECT", "Meeting");
    AddField("MAIL_MESSAGE", "0123456789");
  }
  bool Send(MailClient& client) {
    request_.mail = &client;
    return SendMailMessage(request_, location());
  }
  // The page lines that the client's reports wrote.
  std::vector<std::string> SmtpLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : Lines()) {
      // Matches without a colon, because the timeout line reads "SMTP Timeout received..." and has
      // none.
      if (line.rfind("SMTP", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  FakeClock clock_;
};

TEST_F(SendMailTest, HandsTheClientTheHeadersInOrderAndStopsWaitingAtCompletion) {
  AddMailFields();
  // States 1, 2, 3 and 5 write the four progress lines in turn, and 5 ends the wait. The 0 would
  // add a line of its own if the loop asked for one round too many.
  ScriptedClient client(clock_, {{1}, {2}, {3}, {5}, {0}});
  EXPECT_TRUE(Send(client));

  ASSERT_EQ(client.documents.size(), 1u);
  const MailDocument& document = client.documents[0];
  EXPECT_EQ(document.host, "127.0.0.1");
  EXPECT_EQ(document.port, "25");
  std::tm now = clock_.LocalNow();
  // Repeated addresses are kept, CC is present even when empty, and Message-Id embeds the whole
  // MAIL_FROM value, brackets included. Content-Length is 12 after a leading blank: ten digits
  // plus the line feed and carriage return that end the body.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"To", "john@example.org, john@example.org, ann1@example.org, ann2@example.org"},
      {"CC", ""},
      {"From", "Jo <jo@example.org>"},
      {"Subject", "Meeting"},
      {"Message-Id", "<Veltro." + ShortDate(now) + ".49530.25.Jo <jo@example.org>>"},
      {"Content-Type", "TEXT/PLAIN; charset=US-ASCII"},
      {"Content-Length", " 12"},
      {"Date", "Sun, 20 Dec 2026 13:45:30 +0000"},
  };
  std::vector<std::pair<std::string, std::string>> headers;
  for (const MailHeader& header : document.headers) headers.push_back({header.name, header.value});
  EXPECT_EQ(headers, expected);
  EXPECT_EQ(document.body, "0123456789\n\r");

  EXPECT_EQ(SmtpLines(),
            (std::vector<std::string>{"SMTP: Send Start.", "SMTP: Sending Headers...",
                                      "SMTP: Sending Data...", "SMTP: Send Complete."}));
  EXPECT_EQ(client.calls, 4);  // the fifth round is never asked for
}

// CR and LF each become one blank, so the pair in MAIL_FROM turns into two and the text after it
// stays inside From instead of starting a Bcc header. Message-Id is checked as well because it
// carries MAIL_FROM. The length is 3: one character and the two that end the body.
TEST_F(SendMailTest, CcIsResolvedAndLineBreaksNeverReachAHeader) {
  AddField("MAIL_TO", "Tom O'Brien");
  AddField("MAIL_CC", "Ann Lee");
  AddField("MAIL_FROM", "jo@example.org\r\nBcc: everyone@example.org");
  AddField("MAIL_SUBJECT", "Hi\nthere");
  AddField("MAIL_MESSAGE", "x");
  ScriptedClient client(clock_, {{5}});
  EXPECT_TRUE(Send(client));
  const std::vector<MailHeader>& headers = client.documents.at(0).headers;
  EXPECT_EQ(headers[1].value, "ann1@example.org, ann2@example.org");
  EXPECT_EQ(headers[2].value, "jo@example.org  Bcc: everyone@example.org");
  EXPECT_EQ(headers[3].value, "Hi there");
  EXPECT_EQ(headers[4].value.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(headers[6].value, " 3");
}

// Each script ends in a failure: OnError, OnTimeout or document state 4. An unmoved clock and as
// many calls as rounds show that the loop stopped on the report itself. The second case puts two
// states in one round, since several events may arrive during one call.
TEST_F(SendMailTest, AReportedFailureEndsTheWaitAtOnce) {
  struct Case {
    std::vector<std::vector<int>> rounds;
    const char* line;
  } cases[] = {
      {{{1}, {ScriptedClient::kError}}, "SMTP: Error encountered..."},
      {{{1, 2}, {ScriptedClient::kTimeout}}, "SMTP Timeout received..."},
      {{{1}, {4}}, "SMTP: icDocError reported..."},
  };
  for (const Case& c : cases) {
    out_.clear();
    request_.cgi.form = FormFieldTable();
    AddMailFields();
    ScriptedClient client(clock_, c.rounds);
    double start = clock_.now;
    EXPECT_FALSE(Send(client)) << c.line;
    EXPECT_EQ(SmtpLines().back(), c.line);
    EXPECT_EQ(clock_.now, start) << c.line;
    EXPECT_EQ(client.calls, static_cast<int>(c.rounds.size())) << c.line;
  }
}

// State 1 starts the send, 0 writes a line without ending the wait, and 7 does neither. Then the
// script is spent and the clock moves by what the loop asks for, so the requests must add up to
// exactly kMailWaitSeconds. The page gets no line about the wait running out.
TEST_F(SendMailTest, ASilentClientIsWaitedForSixtySecondsAtMost) {
  AddMailFields();
  ScriptedClient client(clock_, {{1}, {0}, {7}});
  double start = clock_.now;
  EXPECT_FALSE(Send(client));
  EXPECT_EQ(clock_.now - start, kMailWaitSeconds);
  EXPECT_LE(client.longest_wait, kMailWaitSeconds);
  EXPECT_EQ(SmtpLines(),
            (std::vector<std::string>{"SMTP: Send Start.", "SMTP: icDocNone reported..."}));
}

// The first missing field in the order To, From, Subject, Message is the one named: the third case
// lacks both From and Message and reports From. An empty value counts as missing. Recipients are
// resolved once MAIL_TO passes, so the page already holds "Addressing" when a later field fails.
TEST_F(SendMailTest, AMissingFieldIsReportedInFieldOrderAndNothingIsSent) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> fields;
    const char* detail;
    bool addressed;  // the recipients were resolved before the field was missed
  } cases[] = {
      {{{"MAIL_FROM", "jo@example.org"}, {"MAIL_MESSAGE", "x"}},
       "<P>ERROR:(SMTP Module) Invalid MAIL_TO Parameter specified</P>",
       false},
      {{{"MAIL_TO", ""}, {"MAIL_FROM", "a"}, {"MAIL_SUBJECT", "s"}, {"MAIL_MESSAGE", "x"}},
       "<P>ERROR:(SMTP Module) Invalid MAIL_TO Parameter specified</P>",
       false},
      {{{"MAIL_TO", "John Smith"}, {"MAIL_CC", "Ann Lee"}, {"MAIL_SUBJECT", "s"}},
       "<P>ERROR:(SMTP Module) Invalid MAIL_FROM Parameter specified</P>",
       true},
      {{{"MAIL_TO", "John Smith"}, {"MAIL_FROM", "a"}, {"MAIL_SUBJECT", ""}, {"MAIL_MESSAGE", "x"}},
       "<P>ERROR:(SMTP Module) Invalid MAIL_SUBJECT Parameter specified</P>",
       true},
      {{{"MAIL_TO", "John Smith"}, {"MAIL_FROM", "a"}, {"MAIL_SUBJECT", "s"}},
       "<P>ERROR:(SMTP Module) Invalid MAIL_MESSAGE Parameter specified</P>",
       true},
  };
  for (const Case& c : cases) {
    out_.clear();
    request_.cgi.form = FormFieldTable();
    for (const auto& [name, value] : c.fields) AddField(name, value);
    // This script would complete a send, so an empty document list shows that the field check came
    // first.
    ScriptedClient client(clock_, {{5}});
    EXPECT_EQ(MailErrorText([&] { Send(client); }), c.detail);
    EXPECT_TRUE(client.documents.empty()) << c.detail;
    EXPECT_EQ(out_.text().find("Addressing") != std::string::npos, c.addressed) << c.detail;
  }
}

// Through the libcurl client to a real server on 127.0.0.1.
TEST_F(SendMailTest, DeliversToARealServer) {
  testing::SmtpRecorder server;
  request_.gateway.SMTPPORT = server.port();
  // Ghosts yields no address. That leaves a separator at the end of the To header, while the
  // envelope gets no blank recipient.
  AddField("MAIL_TO", "John Smith;Ghosts");
  AddField("MAIL_CC", "Ann Lee");
  AddField("MAIL_FROM", "Jo Smith <jo@example.org>");
  AddField("MAIL_SUBJECT", "Meeting");
  // A line holding a single dot ends the data in SMTP, so this body arrives whole only if the
  // client escapes the dot on the way.
  AddField("MAIL_MESSAGE", "Hello\r\n.\r\nBye");
  CurlMailClient client;
  EXPECT_TRUE(Send(client));
  EXPECT_EQ(SmtpLines(),
            (std::vector<std::string>{"SMTP: Send Start.", "SMTP: Sending Headers...",
                                      "SMTP: Sending Data...", "SMTP: Send Complete."}));

  std::vector<testing::ReceivedMail> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "jo@example.org");
  EXPECT_EQ(messages[0].recipients,
            (std::vector<std::string>{"john@example.org", "ann1@example.org", "ann2@example.org"}));
  std::vector<std::string> headers = testing::HeaderLines(messages[0].data);
  ASSERT_EQ(headers.size(), 8u);
  EXPECT_EQ(headers[0], "To: john@example.org, ");
  EXPECT_EQ(headers[1], "CC: ann1@example.org, ann2@example.org");
  EXPECT_EQ(headers[2], "From: Jo Smith <jo@example.org>");
  EXPECT_EQ(headers[3], "Subject: Meeting");
  EXPECT_EQ(headers[4].rfind("Message-Id: <Veltro.", 0), 0u);
  EXPECT_EQ(headers[5], "Content-Type: TEXT/PLAIN; charset=US-ASCII");
  // The message is 5 + 2 + 1 + 2 + 3 = 13 bytes and its ending adds 2. One blank follows the colon
  // and the value brings the other.
  EXPECT_EQ(headers[6], "Content-Length:  15");
  EXPECT_EQ(headers[7].rfind("Date: ", 0), 0u);
  std::string data = messages[0].data;
  EXPECT_EQ(data.substr(data.find("\r\n\r\n") + 4), "Hello\r\n.\r\nBye\r\n");
}

// What a mail reader makes of a received message (tests/mail/mail_check.py,
// Python's email parser): the decoded subject and body, and the longest line
// as it travelled.
struct ReadMail {
  std::string subject, body;
  size_t longest_line = 0;
};

// The checker writes subject and body to files in the folder and prints the longest line's length.
// If it fails, an empty result is returned early, because std::stoul throws on output without a
// number.
ReadMail ReadAsAMailReaderDoes(const std::string& data) {
  testing::TempDir folder;
  testing::WriteFile(folder.path() + "/message", data);
  std::string out, err;
  int status = testing::RunProgram(
      {"/usr/bin/python3", std::string(VELTRO_SOURCE_DIR) + "/tests/mail/mail_check.py",
       folder.path() + "/message", folder.path()},
      "", &out, &err);
  EXPECT_EQ(status, 0) << err;
  if (status != 0) return {};
  return {testing::ReadFile(folder.path() + "/subject"), testing::ReadFile(folder.path() + "/body"),
          std::stoul(out)};
}

// Text beyond ASCII, and lines past SMTP's 998 bytes, arrive as they were
// typed; an ASCII message keeps its plain header list.
TEST_F(SendMailTest, ReadersGetUtf8TextAndLongLinesWhole) {
  // One server takes the mail of all the cases, so its list grows by one per send and case n is
  // messages[n].
  testing::SmtpRecorder server;
  request_.gateway.SMTPPORT = server.port();
  request_.clock = nullptr;
  const std::string long_line(1500, 'x');
  // The words take 27 bytes in UTF-8, the run of y 700 and the last letter 2: 729, under the limit
  // of 998 that the 1,500-character ASCII line exceeds. The message built from it adds a
  // blank-only line, a leading equals sign and a trailing blank, which quoted-printable has to
  // encode.
  const std::string long_utf8 = "Zażółć gęślą jaźń " + std::string(700, 'y') + "ł";
  struct Case {
    const char* name;
    std::string subject, message;
    std::vector<std::string> mime_headers;  // between Message-Id and Content-Length
  } cases[] = {
      {"ASCII", "Meeting", "Hello\nBye", {"Content-Type: TEXT/PLAIN; charset=US-ASCII"}},
      {"UTF-8 subject only",
       "Spotkanie: Stanisław Lem, Kraków, źdźbło trawy i żółw — €5",
       "Hello",
       {"MIME-Version: 1.0", "Content-Type: text/plain; charset=UTF-8"}},
      {"UTF-8 body with a long line",
       "Stanisław",
       "Cześć,\n" + long_utf8 + "\n \n=trailing blank \nend",
       {"MIME-Version: 1.0", "Content-Type: text/plain; charset=UTF-8",
        "Content-Transfer-Encoding: quoted-printable"}},
      {"ASCII body with a line of 1,500",
       "Long",
       "a\n" + long_line + "\nb",
       {"MIME-Version: 1.0", "Content-Type: TEXT/PLAIN; charset=US-ASCII",
        "Content-Transfer-Encoding: quoted-printable"}},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    request_.cgi.form = FormFieldTable();
    AddField("MAIL_TO", "John Smith");
    AddField("MAIL_FROM", "jo@example.org");
    AddField("MAIL_SUBJECT", c.subject);
    AddField("MAIL_MESSAGE", c.message);
    CurlMailClient client;
    ASSERT_TRUE(Send(client)) << c.name;
    std::vector<testing::ReceivedMail> messages = server.Messages();
    ASSERT_EQ(messages.size(), n + 1) << c.name;
    const std::string& data = messages[n].data;

    std::vector<std::string> headers;
    for (const std::string& line : testing::HeaderLines(data)) {
      // Folded lines of the Subject go with it.
      if (line[0] == ' ' || line.rfind("Subject: ", 0) == 0 || line.rfind("Date: ", 0) == 0 ||
          line.rfind("Message-Id: ", 0) == 0 || line.rfind("Content-Length: ", 0) == 0) {
        continue;
      }
      if (line.rfind("To: ", 0) == 0 || line.rfind("CC: ", 0) == 0 ||
          line.rfind("From: ", 0) == 0) {
        continue;
      }
      headers.push_back(line);
    }
    EXPECT_EQ(headers, c.mime_headers) << c.name;
    EXPECT_NE(data.find("\r\nDate: "), std::string::npos) << c.name;

    ReadMail read = ReadAsAMailReaderDoes(data);
    EXPECT_EQ(read.subject, c.subject) << c.name;
    EXPECT_EQ(read.body, c.message + "\n") << c.name;
    EXPECT_LE(read.longest_line, 998u) << c.name;
    // A single MIME header marks the plain ASCII case, whose subject has to travel unencoded on
    // one line.
    if (c.mime_headers.size() == 1) {
      EXPECT_NE(data.find("\r\nSubject: " + c.subject + "\r\n"), std::string::npos) << c.name;
    }
  }
}

// John Smith is a good recipient in the first case, yet the refusal of the other address fails the
// whole send: the server has recorded no message at the end.
TEST_F(SendMailTest, ASendTheServerRefusesFailsWithoutWaiting) {
  testing::SmtpRecorder server;
  struct Case {
    const char* name;
    std::string host, port, to;
  } cases[] = {
      {"refused recipient", "127.0.0.1", server.port(), "John Smith;Tom O'Brien"},
      {"nothing listening", "127.0.0.1", testing::ClosedPort(), "John Smith"},
      {"no SMTPHOST or SMTPPORT", "", "", "John Smith"},
  };
  testing::ExecSql(file(),
                   "UPDATE Members SET Email = 'refuse@example.org' WHERE FirstName = 'Tom';");
  for (const Case& c : cases) {
    out_.clear();
    request_.cgi.form = FormFieldTable();
    AddField("MAIL_TO", c.to);
    AddField("MAIL_FROM", "jo@example.org");
    AddField("MAIL_SUBJECT", "s");
    AddField("MAIL_MESSAGE", "x");
    request_.gateway.SMTPHOST = c.host;
    request_.gateway.SMTPPORT = c.port;
    // The real clock: a wait to the bound would show as a test of a minute.
    request_.clock = nullptr;
    CurlMailClient client;
    EXPECT_FALSE(Send(client)) << c.name;
    EXPECT_EQ(SmtpLines().back(), "SMTP: Error encountered...") << c.name;
  }
  EXPECT_TRUE(server.Messages().empty());
}

}  // namespace
}  // namespace veltro
