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

TEST(OriginCheckTest, TellsPagesOfOtherSitesFromTheSitesOwn) {
  struct Case {
    const char* origin;      // nullptr: no such header
    const char* fetch_site;  // Sec-Fetch-Site
    const char* referer;
    bool cross_site;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},  // a program, or a typed address
      {"http://127.0.0.1:8080", nullptr, nullptr, false},
      {"HTTP://127.0.0.1:8080/", nullptr, nullptr, false},
      {"http://127.0.0.1:8081", nullptr, nullptr, true},
      {"https://127.0.0.1:8080", nullptr, nullptr, true},
      {"http://evil.example", nullptr, nullptr, true},
      {"null", nullptr, nullptr, true},  // a page opened from a file, a sandboxed frame
      {"http://partner.example", nullptr, nullptr, false},  // allowed
      {"http://partner.example:80", "cross-site", nullptr, false},
      {nullptr, "same-origin", nullptr, false},
      {nullptr, "none", nullptr, false},
      {nullptr, "cross-site", nullptr, true},
      {nullptr, "Cross-Site", nullptr, true},
      {nullptr, "same-site", nullptr, true},  // a sibling subdomain is another origin
      {"http://127.0.0.1:8080", "cross-site", nullptr, true},
      {nullptr, nullptr, "http://127.0.0.1:8080/shop/index.html?x=1", false},
      {nullptr, nullptr, "http://evil.example/page", true},
      {nullptr, nullptr, "http://partner.example/page", false},
      {nullptr, "same-origin", "http://evil.example/", false},  // the browser knows best
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.method = "POST";
    r.headers = {{"Host", "127.0.0.1:8080"}};
    if (c.origin) r.headers.emplace_back("origin", c.origin);
    if (c.fetch_site) r.headers.emplace_back("Sec-Fetch-Site", c.fetch_site);
    if (c.referer) r.headers.emplace_back("Referer", c.referer);
    EXPECT_EQ(IsCrossSiteRequest(r, {"http://partner.example"}), c.cross_site)
        << (c.origin ? c.origin : "-") << " " << (c.fetch_site ? c.fetch_site : "-") << " "
        << (c.referer ? c.referer : "-");
  }
}

// The form as the gateway reads it decides, not as the host decoded it: the
// key list is cut at 4095 characters and keys are found with case ignored,
// so a cut name that ends in "DBACTION" reads the value of "dbaction".
TEST(OriginCheckTest, ChangesAreReadFromTheDataFileAsTheGatewayReadsIt) {
  // "ACTION", "dbaction", the padding and "DBACTION", each with its NUL, fill
  // the 4095 characters of the key list.
  const std::string padding(4095 - 7 - 9 - 1 - 9 + 1, 'x');
  struct Case {
    const char* what;
    std::string literal;
    bool changes;
  } cases[] = {
      {"delete", "ACTION=SubmitExternalQuery\nDBACTION=DeleteDBRecord\n", true},
      {"add", "ACTION=SubmitExternalQuery\nDBACTION=AddDBRecord\n", true},
      {"edit", "ACTION=SubmitExternalQuery\nDBACTION=EditDBRecord\n", true},
      {"mail", "ACTION=SubmitExternalQuery\nDBACTION=SendMail\n", true},
      {"query", "ACTION=SubmitExternalQuery\nDBACTION=Query\n", false},
      {"show", "ACTION=SubmitExternalQuery\nDBACTION=Show\n", false},
      {"stored query", "ACTION=GetQueryForm\nDBACTION=DeleteDBRecord\n", false},
      {"small letters alone", "ACTION=SubmitExternalQuery\ndbaction=DeleteDBRecord\n", false},
      {"name cut to DBACTION",
       "ACTION=SubmitExternalQuery\ndbaction=DeleteDBRecord\n" + padding + "=1\nDBACTIONzz=1\n",
       true},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.path() + "/request.ini";
    testing::WriteFile(path, "[CGI]\n[Form Literal]\n" + c.literal);
    EXPECT_EQ(DataFileChangesData(path), c.changes) << c.what;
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
  testing::WriteFile(site + "/.env", "PASSWORD=x");
  testing::MakeDirs(site + "/.git");
  testing::WriteFile(site + "/.git/config", "c");
  ASSERT_EQ(symlink((site + "/.env").c_str(), (site + "/env.txt").c_str()), 0);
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
      {"/.env", 404, nullptr},      // hidden names are no pages
      {"/.git/config", 404, nullptr},
      {"/forms/./.env", 404, nullptr},
      {"/env.txt", 404, nullptr},  // nor through a link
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
