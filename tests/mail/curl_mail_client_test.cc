/*
 * Runs CurlMailClient against a recording SMTP server on the loopback address and compares both
 * what the client reports and what the server received. A test builds a mail with Document and
 * passes it to Send, which starts the transfer and keeps calling ProcessEvents until the EventLog
 * holds a closing word. The word "5" closes a completed send, while "error" and "timeout" close a
 * failed one.
 */
#include "mail/curl_mail_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "mail/mail_wire.h"
#include "support/smtp_recorder.h"

namespace veltro {
namespace {

using testing::ClosedPort;
using testing::SmtpRecorder;

// Keeps every report of the client as a short word.
class EventLog : public MailEvents {
 public:
  void OnDocumentState(int state) override { events.push_back(std::to_string(state)); }
  void OnError(const std::string&) override { events.push_back("error"); }
  void OnTimeout() override { events.push_back("timeout"); }
  // Only the last report decides, so progress states such as "1" or "3" keep the loop in Send
  // going. The empty check comes first because back() on an empty vector is undefined.
  bool Ended() const {
    return !events.empty() &&
           (events.back() == "5" || events.back() == "error" || events.back() == "timeout");
  }
  std::vector<std::string> events;
};

// Runs the send until the client reports its end (bounded, so that a client
// that never ends fails the test instead of hanging it).
std::vector<std::string> Send(MailClient& client, const MailDocument& document) {
  EventLog log;
  client.SendDoc(document, log);
  // The log is tested before the first round, so an error reported from within SendDoc ends the
  // loop without any ProcessEvents call.
  for (int round = 0; round < 300 && !log.Ended(); ++round) client.ProcessEvents(0.2);
  return log.events;
}

MailDocument Document(const std::string& port, const std::string& to) {
  MailDocument document;
  document.host = "127.0.0.1";
  document.port = port;
  // CC has to stay at index 1, because the test without recipients blanks it by position. The
  // value " 27" brings its own space, which is why the wire shows two after the colon.
  document.headers = {{"To", to},
                      {"CC", "Cee <c@example.org>"},
                      {"From", "Jo Smith <jo@example.org>"},
                      {"Subject", "Greetings"},
                      {"Content-Length", " 27"}};
  // A line of one dot would end the data early unless the client stuffs it.
  document.body = "Line one\n.\n..two\nlast\n\r";
  return document;
}

TEST(CurlMailClientTest, SendsEnvelopeHeadersAndBodyToARealServer) {
  SmtpRecorder server;
  CurlMailClient client;
  // The blank item between the commas must yield no recipient, while the To header itself is sent
  // unchanged.
  MailDocument document = Document(server.port(), "a@example.org, , b@example.org");

  EXPECT_EQ(Send(client, document), (std::vector<std::string>{"1", "2", "3", "5"}));

  std::vector<testing::ReceivedMail> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "jo@example.org");
  EXPECT_EQ(messages[0].recipients,
            (std::vector<std::string>{"a@example.org", "b@example.org", "c@example.org"}));
  EXPECT_EQ(testing::HeaderLines(messages[0].data),
            (std::vector<std::string>{"To: a@example.org, , b@example.org",
                                      "CC: Cee <c@example.org>", "From: Jo Smith <jo@example.org>",
                                      "Subject: Greetings", "Content-Length:  27"}));
  // Stuffing puts one more dot before a line that starts with a dot, so "." travels as ".." and
  // "..two" as "...two". Equality with WireMessage shows that the recorded data has those dots
  // taken off again.
  EXPECT_EQ(messages[0].data, WireMessage(document.headers, document.body));
  EXPECT_NE(messages[0].data.find("\r\n\r\nLine one\r\n.\r\n..two\r\nlast\r\n"), std::string::npos);

  // The client can send again after a completed send.
  EXPECT_EQ(Send(client, document).back(), "5");
  EXPECT_EQ(server.Messages().size(), 2u);
}

TEST(CurlMailClientTest, FailedSendsReportAnErrorAndNeverComplete) {
  SmtpRecorder server;
  struct Case {
    const char* name;
    std::string host, port, to;
  } cases[] = {
      {"refused recipient", "127.0.0.1", server.port(), "a@example.org, refuse@example.org"},
      {"nothing listening", "127.0.0.1", ClosedPort(), "a@example.org"},
      {"no host", "", server.port(), "a@example.org"},
      {"no port", "127.0.0.1", "", "a@example.org"},
      {"port that is no number", "127.0.0.1", "25/x", "a@example.org"},
      {"host that would add a user", "x@127.0.0.1", server.port(), "a@example.org"},
  };
  for (const Case& c : cases) {
    CurlMailClient client;
    MailDocument document = Document(c.port, c.to);
    document.host = c.host;
    std::vector<std::string> events = Send(client, document);
    ASSERT_FALSE(events.empty()) << c.name;
    // Progress states may come before the failure, so only the last word is fixed here, and the
    // count below rules out a "5" anywhere in the list.
    EXPECT_EQ(events.back(), "error") << c.name;
    EXPECT_EQ(std::count(events.begin(), events.end(), "5"), 0) << c.name;
  }
  EXPECT_TRUE(server.Messages().empty());
}

TEST(CurlMailClientTest, IgnoresProxiesNamedInTheEnvironment) {
  SmtpRecorder server;
  // libcurl reads ALL_PROXY by itself. The proxy named here has nothing listening, so a client
  // that followed it could not reach the server and would not end with "5".
  setenv("ALL_PROXY", ("socks5://127.0.0.1:" + ClosedPort()).c_str(), 1);
  CurlMailClient client;
  std::vector<std::string> events = Send(client, Document(server.port(), "a@example.org"));
  // Cleared before the check, so that the variable does not leak into later tests of the same
  // process.
  unsetenv("ALL_PROXY");
  EXPECT_EQ(events.back(), "5");
}

TEST(CurlMailClientTest, NoRecipientIsAnErrorBeforeAnyConnection) {
  SmtpRecorder server;
  CurlMailClient client;
  MailDocument document = Document(server.port(), ", ,");
  document.headers[1].value = "";
  EXPECT_EQ(Send(client, document), (std::vector<std::string>{"error"}));
}

}  // namespace
}  // namespace veltro
