// The checks made on a request before the gateway runs: its origin, its
// login, its path inside the site.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/basic_auth.h"
#include "host/origin_check.h"
#include "host/program_paths.h"
#include "host/run_slots.h"
#include "host/site_files.h"
#include "test_support.h"

namespace veltro {
namespace host {
namespace {

TEST(OriginCheckTest, RefusesPostsFromOtherOrigins) {
  struct Case {
    const char* method;
    const char* origin;  // nullptr: no Origin header
    bool refused;
  } cases[] = {
      {"POST", nullptr, false},
      {"POST", "http://127.0.0.1:8080", false},
      {"POST", "HTTP://127.0.0.1:8080/", false},
      {"POST", "http://127.0.0.1:8081", true},
      {"POST", "https://127.0.0.1:8080", true},
      {"POST", "http://evil.example", true},
      {"POST", "null", true},
      {"POST", "http://partner.example", false},  // allowed by option
      {"POST", "http://partner.example:80", false},
      {"GET", "http://evil.example", false},
      {"PUT", "http://evil.example", true},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.headers = {{"Host", "127.0.0.1:8080"}};
    if (c.origin) r.headers.emplace_back("origin", c.origin);
    EXPECT_EQ(IsCrossSiteRequest(r, {"http://partner.example"}), c.refused)
        << c.method << " " << (c.origin ? c.origin : "-");
  }
}

TEST(OriginCheckTest, RefusesChangesThroughOtherSitesLinks) {
  struct Case {
    const char* method;
    const char* fetch_site;  // nullptr: no Sec-Fetch-Site header
    const char* query;
    bool refused;
  } cases[] = {
      {"GET", "cross-site", "ACTION=SubmitExternalQuery&DBACTION=DeleteDBRecord", true},
      {"GET", "Cross-Site", "DBACTION=SendMail&MAIL_TO=All_Members", true},
      {"HEAD", "cross-site", "DBACTION=AddDBRecord", true},
      {"GET", "cross-site", "DBACTION=Query&FIELDS0=*", false},  // reading is linkable
      {"GET", "same-origin", "DBACTION=DeleteDBRecord", false},
      {"GET", "none", "DBACTION=EditDBRecord", false},  // typed into the address bar
      {"GET", nullptr, "DBACTION=DeleteDBRecord", false},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.query_string = c.query;
    if (c.fetch_site) r.headers = {{"Sec-Fetch-Site", c.fetch_site}};
    EXPECT_EQ(IsCrossSiteChange(r), c.refused) << c.query;
  }
}

TEST(OriginCheckTest, SiteOriginWithoutHostHeader) {
  HttpRequest r;
  r.server_name = "Example.org";
  r.server_port = 443;
  r.https = true;
  EXPECT_EQ(SiteOrigin(r), "https://example.org");
  r.headers = {{"Host", "example.org:8443"}};
  EXPECT_EQ(SiteOrigin(r), "https://example.org:8443");
}

TEST(BasicAuthTest, DecodesOnlyWellFormedCredentials) {
  BasicCredentials c;
  ASSERT_TRUE(DecodeBasicCredentials("Basic YWxpY2U6cDpzcw==", &c));  // alice:p:ss
  EXPECT_EQ(c.user, "alice");
  EXPECT_EQ(c.password, "p:ss");
  ASSERT_TRUE(DecodeBasicCredentials("basic  Ym9iOg", &c));  // bob: (no padding)
  EXPECT_EQ(c.password, "");
  for (const char* bad : {"", "Bearer YWxpY2U6cA==", "Basic", "Basic ***",
                          "Basic YWxpY2U=",     // no colon
                          "Basic OnB3",         // empty user
                          "Basic YQphOmI="}) {  // newline in the user
    EXPECT_FALSE(DecodeBasicCredentials(bad, &c)) << bad;
  }
}

TEST(SiteFilesTest, ServesOnlyFilesInsideTheSite) {
  testing::TempDir tmp;
  const std::string site = tmp.path() + "/site";
  testing::MakeDirs(site + "/forms");
  testing::WriteFile(site + "/index.html", "home");
  testing::WriteFile(site + "/forms/query.html", "q");
  testing::WriteFile(tmp.path() + "/secret.txt", "s");
  ASSERT_EQ(symlink((tmp.path() + "/secret.txt").c_str(), (site + "/leak.txt").c_str()), 0);
  struct Case {
    const char* path;
    int status;
    const char* file;  // relative to the site
  } cases[] = {
      {"/", 200, "/index.html"},
      {"/forms/query.html", 200, "/forms/query.html"},
      {"//forms/./query.html", 200, "/forms/query.html"},
      {"/forms", 404, nullptr},  // folder without an index
      {"/missing.html", 404, nullptr},
      {"/../secret.txt", 400, nullptr},
      {"/forms/../../secret.txt", 400, nullptr},
      {"/forms/..", 400, nullptr},
      {"/..\\secret.txt", 400, nullptr},
      {"/leak.txt", 404, nullptr},  // a link out of the site
      {"/index.html\n", 400, nullptr},
      {"relative", 400, nullptr},
  };
  for (const Case& c : cases) {
    std::string file;
    EXPECT_EQ(ResolveSitePath(site, c.path, &file), c.status) << c.path;
    if (c.file) {
      char real[4096];
      ASSERT_NE(realpath((site + c.file).c_str(), real), nullptr);
      EXPECT_EQ(file, real);
    }
  }
}

TEST(ProgramPathsTest, GatewayPathFromSettings) {
  struct Case {
    const char* settings;
    const char* path;
  } cases[] = {
      {"VELTRONAME=/cgi-bin/veltro\r\nDBDATAROOT=/x/\r\n", "/cgi-bin/veltro"},
      {"veltroname = http://localhost:8080/gw/veltro?x=1\n", "/gw/veltro"},
      {"VELTRONAME=/old\nVELTRONAME=/new\n", "/new"},
      {"VELTRONAME=relative/path\n", ""},
      {"DBDATAROOT=/x/\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GatewayUrlPath(c.settings), c.path) << c.settings;
}

TEST(RunSlotsTest, BoundsRunsAtOnce) {
  RunSlots slots(2);
  EXPECT_TRUE(slots.Acquire(std::chrono::milliseconds(0)));
  EXPECT_TRUE(slots.Acquire(std::chrono::milliseconds(0)));
  EXPECT_FALSE(slots.Acquire(std::chrono::milliseconds(0)));
  slots.Release();
  EXPECT_TRUE(slots.Acquire(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace host
}  // namespace veltro
