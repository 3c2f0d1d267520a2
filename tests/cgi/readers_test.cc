// The data file reader, the form field look-up and the small formatters.
#include <algorithm>
#include <string>

#include "cgi/cgi.h"
#include "cgi/numbers.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "test_support.h"

namespace veltro {
namespace {

// Section and key names match whatever their case, and blanks around section names, keys and
// values are dropped. The text mixes CRLF and LF endings, so both must end a line. The two
// spellings of one key differ only in case: a look-up stops at the first, while Keys lists both,
// in file order and as spelled.
TEST(IniFileTest, MatchingRules) {
  IniFile ini = IniFile::Parse(
      "[CGI]\r\n  Server Name =  host.example  \r\nserver name=second\r\n"
      "[ system ]\nOutput File=/tmp/x\n[Empty]\n");
  // An ASSERT, because the next line dereferences the pointer and must not run on null.
  ASSERT_NE(ini.Find("cgi", "SERVER NAME"), nullptr);
  EXPECT_EQ(*ini.Find("cgi", "SERVER NAME"), "host.example");  // first key answers
  EXPECT_EQ(*ini.Find("System", "output file"), "/tmp/x");
  EXPECT_EQ(ini.Find("CGI", "Missing"), nullptr);
  EXPECT_EQ(ini.Find("Nope", "x"), nullptr);
  EXPECT_EQ(ini.Keys("CGI"), (std::vector<std::string>{"Server Name", "server name"}));
  EXPECT_TRUE(ini.Keys("Empty").empty());
}

// A value of 10000 bytes comes back cut to 4095. An empty key name asks for the section's key
// names instead, joined by NUL bytes. With a NUL after each, the names here take 5 + 10*5 + 90*6 +
// 500*7 = 4095 bytes, right at the limit.
TEST(ReadCgiValueTest, BufferLimits) {
  std::string long_value(10000, 'v');
  std::string text = "[S]\nLong=" + long_value + "\n";
  for (int i = 0; i < 600; ++i) text += "Key" + std::to_string(i) + "=x\n";
  IniFile ini = IniFile::Parse(text);
  EXPECT_EQ(ReadCgiValue(ini, "S", "Long").size(), 4095u);
  std::string list = ReadCgiValue(ini, "S", "");
  EXPECT_LE(list.size(), 4095u);
  // The explicit length 5 keeps the NUL in the expected string; without it the literal would end
  // at "Long".
  EXPECT_EQ(list.substr(0, 5), std::string("Long\0", 5));
  EXPECT_EQ(ReadCgiValue(ini, "Absent", ""), "");
}

// Leading blanks are skipped and the path ends at the next blank, so a path that itself holds a
// space is cut there. A line of blanks gives an empty path.
TEST(DataFilePathTest, FirstWordOfCommandLine) {
  EXPECT_EQ(DataFilePath("   /tmp/a.ini   second  third "), "/tmp/a.ini");
  EXPECT_EQ(DataFilePath("/tmp/with space.ini"), "/tmp/with");
  EXPECT_EQ(DataFilePath("    "), "");
}

TEST(ReadRequestVariablesTest, ConversionsAndTables) {
  std::string text =
      "[CGI]\nRequest Keep-Alive=Yes\nContent Length=\nServer Port=8080\n"
      "[System]\nGMT Offset=-18000 seconds\nDebug Mode=yes\n[Accept]\n";
  for (int i = 0; i < 150; ++i) text += "type/" + std::to_string(i) + "=Yes\n";
  IniFile ini = IniFile::Parse(text);
  CgiData data;
  ReadRequestVariables(ini, &data);
  ReadRemainingSections(ini, &data);
  EXPECT_TRUE(data.request.RequestKeepAlive);
  // The key is there with an empty value, which reads as 0 and raises no error.
  EXPECT_EQ(data.request.ContentLength, 0);
  EXPECT_EQ(data.request.ServerPort, 8080);
  EXPECT_EQ(data.request.GmtOffset, -18000);
  EXPECT_FALSE(data.request.DebugMode);  // a small y is not "Y"
  // Of the 150 types the first 100 are kept in file order, so the last one kept is number 99.
  EXPECT_EQ(data.accept.size(), 100u);
  EXPECT_EQ(data.accept[99].first, "type/99");

  // With no sections at all the defaults show: an absent port is -1, while an absent offset is 0.
  CgiData defaults;
  ReadRequestVariables(IniFile(), &defaults);
  ReadRemainingSections(IniFile(), &defaults);
  EXPECT_EQ(defaults.request.ServerPort, -1);
  EXPECT_EQ(defaults.request.GmtOffset, 0);

  CgiData bad;
  try {
    // Content Length must be a number as a whole. GMT Offset above is looser: "-18000 seconds"
    // passes with its trailing word ignored.
    ReadRequestVariables(IniFile::Parse("[CGI]\nContent Length=12abc\n"), &bad);
    FAIL() << "a length that is no number must not pass";
  } catch (const GatewayError& e) {
    EXPECT_EQ(e.number(), kErrTypeMismatch);
  }
}

// Leading blanks and a sign are accepted and reading stops at the first character that is no
// digit. Text without a leading number gives 0, not an error.
TEST(LeadingNumberTest, Cases) {
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {{"-18000", -18000}, {"  3600 east", 3600}, {"", 0}, {"abc", 0}, {"+5", 5}};
  for (const auto& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text;
}

// Adds the fields in the order given, which matters because the continuation rule depends on it.
FormFieldTable Table(std::vector<std::pair<std::string, std::string>> fields) {
  FormFieldTable table;
  for (auto& [n, v] : fields) table.Add(n, v);
  return table;
}

// The first field with the exact name starts the value, and later fields whose names hold that
// name plus an underscore are joined on with ";". So FIELDS_1 ahead of FIELDS is left out, and
// USER_ID_2 continues ID although it doesn't begin with it. A repeat of the exact name adds
// nothing. Case counts here, and a field that is present but empty differs from NOT-FOUND.
TEST(FormFieldValueTest, ContinuationRule) {
  const struct {
    std::vector<std::pair<std::string, std::string>> fields;
    const char* name;
    const char* expected;
  } cases[] = {
      {{{"FIELDS", "a"}, {"FIELDS_1", "b"}, {"FIELDS_2", "c"}}, "FIELDS", "a;b;c"},
      {{{"FIELDS_1", "a"}, {"FIELDS", "b"}, {"FIELDS_2", "c"}}, "FIELDS", "b;c"},
      {{{"ID", "1"}, {"USER_ID_2", "2"}}, "ID", "1;2"},
      {{{"ACTION", "x"}}, "action", "NOT-FOUND"},
      {{{"EMPTY", ""}}, "EMPTY", ""},
      {{{"A", "1"}, {"A", "2"}}, "A", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormFieldValue(Table(c.fields), c.name), c.expected) << c.name;
  }
}

// The 80 literal fields come first and leave room for 20 of the 40 external ones, so E0 lands at
// index 80 and E19 at 99, the last place.
TEST(ReadFormFieldsTest, SectionsShareTheLimit) {
  testing::TempDir dir;
  std::string text = "[Form Literal]\n";
  for (int i = 0; i < 80; ++i) text += "L" + std::to_string(i) + "=v\n";
  text += "[Form External]\n";
  for (int i = 0; i < 40; ++i) {
    std::string path = dir.path() + "/e" + std::to_string(i);
    // The first file has blanks at both ends, a quote and a NUL, so trimming, unquoting or
    // stopping at the NUL would show. The length 7 is needed to get the NUL into the string.
    testing::WriteFile(path, i == 0 ? std::string(" x\"y\0z ", 7) : "0123456789");
    text += "E" + std::to_string(i) + "=" + path + " " + (i == 0 ? "7" : "0") + "\n";
  }
  text +=
      "[Form Huge]\nBig=100 2000\n[Form File]\nUp=[/tmp/up1] 12 text/plain 8bit [my file.txt]\n";
  CgiData data;
  ReadFormFields(IniFile::Parse(text), &data);
  ASSERT_EQ(data.form.fields().size(), 100u);
  EXPECT_EQ(data.form.fields()[80].value, std::string(" x\"y\0z ", 7));  // bytes as they are
  EXPECT_EQ(data.form.fields()[81].value, "");                           // a byte count of 0
  EXPECT_EQ(data.form.fields()[99].name, "E19");
  EXPECT_EQ(FormFieldValue(data.form, "Big"), "NOT-FOUND");
  ASSERT_EQ(data.huge.size(), 1u);
  // The second number of the entry is the length.
  EXPECT_EQ(data.huge[0].length, 2000);
  ASSERT_EQ(data.files.size(), 1u);
  EXPECT_EQ(data.files[0].path, "/tmp/up1");
  // The square brackets delimit the name, so its space doesn't split it.
  EXPECT_EQ(data.files[0].browser_name, "my file.txt");
}

// Too few parts is an invalid argument, while a part that should be a number and isn't is a type
// mismatch. A byte count larger than the file raises 62; that row needs /etc/hostname to exist and
// be shorter than the count.
TEST(ReadFormFieldsTest, MalformedEntriesRaisePlatformErrors) {
  const struct {
    const char* text;
    int number;
  } cases[] = {
      {"[Form External]\nA=/no/such/file 3\n", kErrFileNotFound},
      {"[Form External]\nA=/etc/hostname\n", kErrInvalidArgument},
      {"[Form External]\nA=/etc/hostname many\n", kErrTypeMismatch},
      {"[Form External]\nA=/etc/hostname 99999999\n", 62},
      {"[Form Huge]\nA=12\n", kErrInvalidArgument},
      {"[Form Huge]\nA=x 12\n", kErrTypeMismatch},
      {"[Form File]\nA=[x] 1 text\n", kErrInvalidArgument},
      {"[Form File]\nA=[x] one a b [y]\n", kErrTypeMismatch},
  };
  for (const auto& c : cases) {
    CgiData data;
    try {
      ReadFormFields(IniFile::Parse(c.text), &data);
      // ADD_FAILURE doesn't leave the test as FAIL would, so the remaining rows still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const GatewayError& e) {
      EXPECT_EQ(e.number(), c.number) << c.text;
    }
  }
}

// The offset is subtracted from local time: 14:05:09 with -14400 becomes 18:05:09, and 00:30 on 1
// March 2000 with 3600 falls back to 23:30 on the leap day.
TEST(FormatGmtDateTest, OffsetsCrossDaysAndYears) {
  // Converts calendar numbers to std::tm, whose years count from 1900 and months from 0. The
  // weekday stays 0, so the expected day names can't come from that field.
  auto tm_of = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d;
    t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    return t;
  };
  EXPECT_EQ(FormatGmtDate(tm_of(1996, 5, 31, 14, 5, 9), -14400), "Fri 31 May 1996 18:05:09 GMT");
  EXPECT_EQ(FormatGmtDate(tm_of(1996, 5, 31, 14, 5, 9), 0), "Fri 31 May 1996 14:05:09 GMT");
  EXPECT_EQ(FormatGmtDate(tm_of(1999, 12, 31, 22, 0, 0), -7200), "Sat 01 Jan 2000 00:00:00 GMT");
  EXPECT_EQ(FormatGmtDate(tm_of(2000, 3, 1, 0, 30, 0), 3600), "Tue 29 Feb 2000 23:30:00 GMT");
}

TEST(ErrorMessageTest, NumbersAndDetails) {
  EXPECT_EQ(ErrorMessage(GatewayError(kErrAction)),
            "The <I>ACTION</I> parameter for the submitted form was either invalid or "
            "missing. (error #9000)");
  EXPECT_EQ(ErrorMessage(GatewayError(kErrStartRec, "NOT-FOUND")),
            "The specified STARTREC parameter(NOT-FOUND) is either invalid or out of range "
            "for the response set. (error #9015)");
  // Without a detail there is no mail text, and only the suffix with its leading blank remains.
  EXPECT_EQ(ErrorMessage(GatewayError(kErrMail)), " (error #9018)");
  EXPECT_EQ(ErrorMessage(GatewayError(kErrFileNotFound)), "File not found (error #53)");
  std::string exclusive = ErrorMessage(GatewayError(kErrExclusiveUse));
  EXPECT_EQ(std::count(exclusive.begin(), exclusive.end(), '\n'), 3);
  EXPECT_NE(exclusive.find("please let us know. (error #3045)"), std::string::npos);
  // An engine's description may quote a form's SQL: it is shown, not obeyed.
  EXPECT_EQ(ErrorMessage(GatewayError(3075, "near \"<b>\"")),
            "near &quot;&lt;b&gt;&quot; (error #3075)");
}

// Throwers hand over raw texts; the message escapes them and keeps only its
// own markup.
TEST(ErrorMessageTest, DetailsAreEscapedHere) {
  // For mail errors a second code picks the sentence and the text fills it; a text without that
  // code is the whole message. Each character is escaped once, so "<" becomes "&lt;" and its
  // ampersand isn't escaped again.
  const struct {
    GatewayError error;
    std::string message;
  } cases[] = {
      {GatewayError(kErrStartRec, "<1> & \"x\""),
       "The specified STARTREC parameter(&lt;1&gt; &amp; &quot;x&quot;) is either invalid or "
       "out of range for the response set. (error #9015)"},
      {GatewayError(kErrMaxRec, "'0'"),
       "The specified MAXREC parameter(&#39;0&#39;) is either invalid or out of range for the "
       "response set. (error #9016)"},
      {GatewayError(kErrConditional, "<IF OPERAND1=\"a&b\">x</IF>"),
       "Veltro encounted an error while trying to resolve the following report conditional "
       "statement: &lt;IF OPERAND1=&quot;a&amp;b&quot;&gt;x&lt;/IF&gt; (error #9019)"},
      {GatewayError(kErrMail, kMailFieldInvalid, "MAIL_TO"),
       "<P>ERROR:(SMTP Module) Invalid MAIL_TO Parameter specified</P> (error #9018)"},
      {GatewayError(kErrMail, kMailNotDelivered, ""),
       "<P>ERROR:(SMTP Module) Mail server timed out during send. Mail was NOT delivered.</P>"
       " (error #9018)"},
      {GatewayError(kErrMail, kMailNameFailed, "<i>Ann</i> & Co"),
       "ERROR(NAME2ADDR): Encountered error while processing user name: "
       "&lt;i&gt;Ann&lt;/i&gt; &amp; Co (error #9018)"},
      {GatewayError(kErrMail, "<b>"), "&lt;b&gt; (error #9018)"},
      {GatewayError(kErrGatewayIni, "/a<b>/veltro.ini"),
       "The gateway initialization file <I>/a&lt;b&gt;/veltro.ini</I> could NOT be found. "
       "(error #9010)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorMessage(c.error), c.message);
}

// Only one CR before the LF belongs to the line end, so "c\r\r\n" keeps a CR. Blank lines count, a
// last line needs no line end, and empty text has no lines at all.
TEST(SplitLinesTest, CrLfAndLf) {
  EXPECT_EQ(SplitLines("a\r\nb\nc\r\r\n\nd"), (std::vector<std::string>{"a", "b", "c\r", "", "d"}));
  EXPECT_TRUE(SplitLines("").empty());
}

// A single file that differs only in case is taken; with no match, or more than one, the path
// comes back unchanged. The two a.txt spellings need a file system that tells case apart, or they
// would be one file.
TEST(ResolveFileNameTest, CaseIgnoredWhenExactIsMissing) {
  testing::TempDir dir;
  testing::WriteFile(dir.path() + "/Orders.RPT", "x");
  EXPECT_EQ(ResolveFileName(dir.path() + "/orders.rpt"), dir.path() + "/Orders.RPT");
  EXPECT_EQ(ResolveFileName(dir.path() + "/none.rpt"), dir.path() + "/none.rpt");
  testing::WriteFile(dir.path() + "/a.txt", "1");
  testing::WriteFile(dir.path() + "/A.TXT", "2");
  EXPECT_EQ(ResolveFileName(dir.path() + "/a.Txt"), dir.path() + "/a.Txt");  // ambiguous
}

}  // namespace
}  // namespace veltro
