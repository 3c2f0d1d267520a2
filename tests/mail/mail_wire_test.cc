/*
 * Checks the functions that turn mail headers and text into what goes over an SMTP connection:
 * envelope addresses, the message with its line ends, encoded header words, quoted-printable text
 * and the date. They are called directly with literal input, without a server or a database. Most
 * checks compare whole strings, so a change of a single space or line end in the output shows up
 * here.
 */
#include "mail/mail_wire.h"

#include <gtest/gtest.h>

namespace veltro {
namespace {

// Text between angle brackets wins over what surrounds it, and an unclosed bracket leaves the
// value whole. Recipients follow header order, blank items drop out, and header names match in
// either case, as "cc" shows.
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
  // A "\n\r" pair counts as one line end, so the text finishes with a single CRLF after "four".
  // The empty CC header is still written.
  EXPECT_EQ(WireMessage(headers, "one\ntwo\r\nthree\rfour\n\r"),
            "To: a@x.org\r\nCC: \r\nContent-Length:  12\r\n\r\n"
            "one\r\ntwo\r\nthree\r\nfour\r\n");
  // Two line ends in a row stay two, whatever their form.
  EXPECT_EQ(WireMessage({}, "a\n\nb\r\n\r\nc\n\r\n\rd"), "\r\na\r\n\r\nb\r\n\r\nc\r\n\r\nd");
}

// CR and LF each turn into one space, so "\r\n" leaves two and the text after it stays part of the
// same header value.
TEST(WireMessageTest, HeaderValuesNeverBreakTheLine) {
  EXPECT_EQ(WireMessage({{"Subject", "Hi\r\nBcc: victim@x.org"}}, ""),
            "Subject: Hi  Bcc: victim@x.org\r\n\r\n");
  EXPECT_EQ(EnvelopeAddress("jo@x.org\r\nRCPT TO: v@x.org"), "jo@x.org  RCPT TO: v@x.org");
}

TEST(WireMessageTest, KeepsOnlyTheFoldsOfEncodedWords) {
  EXPECT_EQ(WireMessage({{"Subject", "=?UTF-8?B?YQ==?=\r\n =?UTF-8?B?Yg==?="}}, ""),
            "Subject: =?UTF-8?B?YQ==?=\r\n =?UTF-8?B?Yg==?=\r\n\r\n");
  // No encoded words surround these breaks, so each CR or LF becomes a space: "b\n c" gives two
  // spaces, one from the break and one that was already there.
  EXPECT_EQ(WireMessage({{"Subject", "a\r\nb\n c\r\n"}}, ""), "Subject: a  b  c  \r\n\r\n");
}

TEST(EncodedWordsTest, WordsStayShortAndNeverSplitACharacter) {
  EXPECT_EQ(EncodedWords("Łódź"), "=?UTF-8?B?xYHDs2TFug==?=");
  // "ab" and 20 "ł": byte 39 is the second byte of a letter, so the first
  // word stops one byte short.
  std::string text = "ab";
  // The text is 2 + 40 = 42 bytes. The first word takes 38 of them, "ab" and 18 letters, and the
  // second takes the last 4 bytes, which are two letters.
  for (int i = 0; i < 20; ++i) text += "ł";
  EXPECT_EQ(EncodedWords(text),
            "=?UTF-8?B?YWLFgsWCxYLFgsWCxYLFgsWCxYLFgsWCxYLFgsWCxYLFgsWCxYI=?=\r\n"
            " =?UTF-8?B?xYLFgg==?=");
  EXPECT_EQ(EncodedWords(""), "");
  std::string words = EncodedWords(std::string(500, 'x'));
  // Words are joined by the three characters "\r\n ", so the next one starts at end + 3. After the
  // last word that sum wraps around, which does no harm because the condition on end stops the
  // loop first.
  for (size_t start = 0, end = 0; end != std::string::npos; start = end + 3) {
    end = words.find("\r\n ", start);
    EXPECT_LE((end == std::string::npos ? words.size() : end) - start, 75u);
  }
}

// A space or tab is encoded only where it would end a line or the text, and the three forms of
// line end all come out as CRLF.
TEST(QuotedPrintableTest, EncodesWhatPlainLinesCannotCarry) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"plain text", "plain text"},
      {"a=b", "a=3Db"},
      {"ład", "=C5=82ad"},
      {"end \nnext\t\r\nlast ", "end=20\r\nnext=09\r\nlast=20"},
      {"one\rtwo\n\rthree", "one\r\ntwo\r\nthree"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedPrintable(c.text), c.encoded) << c.text;

  std::string encoded = QuotedPrintable(std::string(200, 'x') + "ł");
  EXPECT_LE(LongestLine(encoded), 76u);
  // A full line is 75 characters and the "=" that marks a soft break, 76 in all; the CRLF makes it
  // 78. The last line holds the remaining 50 letters and "=C5=82", which must not be split.
  EXPECT_EQ(encoded.substr(0, 78), std::string(75, 'x') + "=\r\n");
  EXPECT_EQ(encoded.substr(encoded.size() - 6), "=C5=82");
  // The lines measure 2, 4 and 3 characters: line ends are not counted, and "\n\r" separates lines
  // too.
  EXPECT_EQ(LongestLine("ab\r\nabcd\n\rabc"), 4u);
}

TEST(MailDateTest, NamesTheDayAndTheOffset) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 5 January 2026. tm_wday stays 0, which
  // means Sunday, so the expected "Mon" has to be worked out from the date.
  t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 5;
  t.tm_hour = 9, t.tm_min = 7, t.tm_sec = 3;
  // The offset is in seconds east of UTC: -12600 is three and a half hours west and prints as
  // -0330.
  t.tm_gmtoff = -(3 * 3600 + 30 * 60);
  EXPECT_EQ(MailDate(t), "Mon, 5 Jan 2026 09:07:03 -0330");
  t.tm_gmtoff = 3600;
  EXPECT_EQ(MailDate(t), "Mon, 5 Jan 2026 09:07:03 +0100");
}

}  // namespace
}  // namespace veltro
