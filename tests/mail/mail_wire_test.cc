#include "mail/mail_wire.h"

#include <gtest/gtest.h>

namespace veltro {
namespace {

TEST(EnvelopeTest, AddressesComeFromFromToAndCc) {
  struct Case {
    const char* value;
    const char* address;
  } cases[] = {
      {"jo@example.org", "jo@example.org"},
      {"  jo@example.org ", "jo@example.org"},
      {"Jo Smith <jo@example.org>", "jo@example.org"},
      {"<jo@example.org> trailing", "jo@example.org"},
      {"Jo <unclosed", "Jo <unclosed"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EnvelopeAddress(c.value), c.address) << c.value;

  std::vector<MailHeader> headers = {
      {"To", ", a@x.org, , Bee <b@y.org>"}, {"CC", ""},        {"From", "Jo <jo@example.org>"},
      {"Subject", "c@not-a-recipient.org"}, {"cc", "c@z.org"},
  };
  EXPECT_EQ(EnvelopeSender(headers), "jo@example.org");
  EXPECT_EQ(EnvelopeRecipients(headers),
            (std::vector<std::string>{"a@x.org", "b@y.org", "c@z.org"}));
  EXPECT_EQ(EnvelopeSender({{"To", "a@x.org"}}), "");
}

TEST(WireMessageTest, HeadersInOrderThenBodyWithCrLfLineEnds) {
  std::vector<MailHeader> headers = {{"To", "a@x.org"}, {"CC", ""}, {"Content-Length", " 12"}};
  EXPECT_EQ(WireMessage(headers, "one\ntwo\r\nthree\rfour\n\r"),
            "To: a@x.org\r\nCC: \r\nContent-Length:  12\r\n\r\n"
            "one\r\ntwo\r\nthree\r\nfour\r\n");
  // Two line ends in a row stay two, whatever their form.
  EXPECT_EQ(WireMessage({}, "a\n\nb\r\n\r\nc\n\r\n\rd"), "\r\na\r\n\r\nb\r\n\r\nc\r\n\r\nd");
}

TEST(WireMessageTest, HeaderValuesNeverBreakTheLine) {
  EXPECT_EQ(WireMessage({{"Subject", "Hi\r\nBcc: victim@x.org"}}, ""),
            "Subject: Hi  Bcc: victim@x.org\r\n\r\n");
  EXPECT_EQ(EnvelopeAddress("jo@x.org\r\nRCPT TO: v@x.org"), "jo@x.org  RCPT TO: v@x.org");
}

}  // namespace
}  // namespace veltro
