// The two settings files, read line by line with keys found anywhere.
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "gtest/gtest.h"

namespace veltro {
namespace {

// Feeds the two settings parsers and the request-parameter reader from memory, without running the
// gateway. The parsers look for key names anywhere in a line and in any letter case, so one line
// can set several fields and a later line replaces an earlier value. ReadRequestParameters then
// joins DBDATAROOT with the form's DBPATH and refuses a bad DBNAME by throwing GatewayError.
TEST(GatewaySettingsTest, KeysAnywhereLaterLinesWin) {
  GatewaySettings s = ParseGatewaySettings({
      "[Veltro]",
      "veltroname = /cgi-bin/veltro",
      "DBDATAROOT=/srv/data/",
      "SMTPHOST",
      "; the DBDATAROOT above is the live one",
      "SMTPPORT=25 VELTROLOGO=/x.gif",
  });
  // The value is all that follows the equals sign, so the blank after it is kept.
  EXPECT_EQ(s.VELTRONAME, " /cgi-bin/veltro");
  // A line without an equals sign becomes the value as a whole, and a leading semicolon does not
  // hide it from the parser.
  EXPECT_EQ(s.DBDATAROOT, "; the DBDATAROOT above is the live one");
  EXPECT_EQ(s.SMTPHOST, "SMTPHOST");
  // Both keys stand on one line, and each gets the text after that line's first equals sign.
  EXPECT_EQ(s.SMTPPORT, "25 VELTROLOGO=/x.gif");
  EXPECT_EQ(s.VELTROLOGO, "25 VELTROLOGO=/x.gif");
  EXPECT_EQ(s.VELTROICON, "");
}

// Blanks and tabs at the ends are dropped; what is left must be digits alone and above zero, or
// the default, here 7, is used. A number too large for 64 bits gives the largest one instead of
// wrapping round.
TEST(GatewaySettingsTest, BoundsReadAsWholeNumbersOrTheirDefault) {
  GatewaySettings s = ParseGatewaySettings({"maxOutputBytes = 4096 ", "MAXCPUSECONDS=5"});
  EXPECT_EQ(BoundSetting(s.MAXOUTPUTBYTES, 7), 4096u);
  EXPECT_EQ(BoundSetting(s.MAXCPUSECONDS, 7), 5u);
  const struct {
    const char* value;
    uint64_t bound;
  } cases[] = {
      {"", 7},
      {"  ", 7},
      {"0", 7},
      {"000", 7},
      {"-1", 7},
      {"64k", 7},
      {"1e6", 7},
      {"1 2", 7},
      {"\t12\t", 12},
      {"268435456", 268435456},
      {"99999999999999999999999", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(BoundSetting(c.value, 7), c.bound) << c.value;
}

TEST(GatewaySettingsTest, PathBesideTheExecutable) {
  EXPECT_EQ(GatewaySettingsPath("/srv/build/veltro"), "/srv/build/veltro.ini");
  EXPECT_EQ(GatewaySettingsPath("/srv/cgi-bin/veltro.exe"), "/srv/cgi-bin/veltro.ini");
}

// Status is true for the exact word Online. In the fourth row the DBName line also contains
// Status, so it is read as a later Status line and turns the flag off. RecordAddAllowed becomes
// true through the 1 further on in its text.
TEST(DatabaseSettingsTest, FlagsAndTexts) {
  const struct {
    std::vector<std::string> lines;
    bool status, add;
    const char* title;
  } cases[] = {
      {{"DBName=Shop", "Status=Online"}, true, false, "Shop"},
      {{"Status=online"}, false, false, ""},
      {{"Status=Offline"}, false, false, ""},
      {{"Status=Online", "DBName=Status of things"}, false, false, "Status of things"},
      {{"RecordAddAllowed=0 ; was 1 before"}, false, true, ""},
      {{"dbname=lower", "WaveName=/snd/STATUS.WAV", "Status=Online"}, true, false, "lower"},
  };
  for (const auto& c : cases) {
    DatabaseSettings s = ParseDatabaseSettings(c.lines);
    EXPECT_EQ(s.Status, c.status) << c.lines[0];
    EXPECT_EQ(s.RecordAddAllowed, c.add) << c.lines[0];
    EXPECT_EQ(s.DBName, c.title) << c.lines[0];
  }
  DatabaseSettings wave = ParseDatabaseSettings({"Status=Online", "WaveName=/snd/STATUS.WAV"});
  EXPECT_FALSE(wave.Status);  // the wave line names the key too
  EXPECT_EQ(wave.WaveName, "/snd/STATUS.WAV");
}

TEST(RequestParametersTest, RootAndLocation) {
  FormFieldTable form;
  form.Add("ACTION", "GetQueryForm");
  form.Add("DBPATH", "shops\\north\\");
  form.Add("DBTYPE", "FoxPro 2.6");
  form.Add("DBNAME", "north");
  GatewaySettings settings;
  settings.DBDATAROOT = "C:\\data\\";
  RequestParameters p = ReadRequestParameters(form, settings);
  // Backslashes from the setting and from the form both become slashes.
  EXPECT_EQ(p.DatabaseRoot, "C:/data/shops/north/");
  const db::DatabaseLocation location = p.Location();
  EXPECT_EQ(location.root, "C:/data/shops/north/");
  EXPECT_EQ(location.name, "north");
  EXPECT_EQ(location.type, "FoxPro 2.6");

  settings.DBDATAROOT = "/srv/data";  // no trailing separator: the names run together
  FormFieldTable plain;
  plain.Add("ACTION", "x");
  plain.Add("DBPATH", "shop");
  plain.Add("DBTYPE", "ACCESS");
  plain.Add("DBNAME", "NA");
  EXPECT_EQ(ReadRequestParameters(plain, settings).DatabaseRoot, "/srv/datashop");
}

// Two dots alone are refused, as are names holding a slash, a backslash or a colon; three dots or
// a dot inside a name pass.
TEST(RequestParametersTest, DbNameRefusedOnlyWhenItCouldLeaveTheRoot) {
  const struct {
    const char* name;
    bool refused;
  } cases[] = {
      {"", false},  {".", false},  {"...", false}, {"NA", false}, {"a.b", false},
      {"..", true}, {"a/b", true}, {"a\\b", true}, {"c:x", true}, {"/", true},
  };
  for (const auto& c : cases) {
    FormFieldTable form;
    form.Add("ACTION", "x");
    form.Add("DBPATH", "");
    form.Add("DBTYPE", "ACCESS");
    form.Add("DBNAME", c.name);
    int number = 0;
    try {
      EXPECT_EQ(ReadRequestParameters(form, GatewaySettings()).DBNAME, c.name);
    } catch (const GatewayError& e) {
      number = e.number();
    }
    EXPECT_EQ(number, c.refused ? 9001 : 0) << "\"" << c.name << "\"";
  }
}

}  // namespace
}  // namespace veltro
