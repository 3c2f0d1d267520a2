// veltro-cgi under a real standard web server: lighttpd, started on a free
// port of 127.0.0.1 with a configuration of its own, and curl as the client.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "host_fixture.h"
#include "test_support.h"

#ifdef VELTRO_CGI_BINARY

namespace veltro {
namespace {

const char kLighttpd[] = "/usr/sbin/lighttpd";
const char kCurl[] = "/usr/bin/curl";

// Decoded, the two WHERE pieces join to "Customer = 'c3' OR Qty = 5". The tests therefore look for
// c3 and c5 in the page and take a c4 as a sign that the condition was lost.
const char kQuery[] =
    "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop&DBACTION=Query"
    "&QUERYNAME=Orders&FIELDS0=OrderID%2C+Customer&FROM0=Orders"
    "&WHERE0=Customer+%3D+%27c3%27+OR+&WHERE1=Qty+%3D+5";

// Every test gets a fresh object of this class, so it has its own site, port and server, and no
// test sees records another one deleted. SetUp builds the site first, then the configuration that
// points into it, and starts the server last; the tests then talk to it through Curl alone and
// look at the database file or the request folder directly.
class LighttpdCgiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body as well, so no test
    // runs against a server that was never started.
    if (access(kLighttpd, X_OK) != 0 || access(kCurl, X_OK) != 0) {
      GTEST_SKIP() << "lighttpd or curl is not installed";
    }
    std::filesystem::copy_file(VELTRO_CGI_BINARY, site_.root() + "/bin/veltro-cgi");
    // VELTRONAME is the URL path under which the alias below serves the program; the two must be
    // changed together.
    site_.WriteGatewayIni("VELTRONAME=/cgi-bin/veltro-cgi\r\nDBDATAROOT=" + site_.data_root() +
                          "\r\n");
    hosttest::AddShopDatabase(site_, 6);
    // This folder becomes the program's TMPDIR, so tests can check that a finished request has
    // left no files behind.
    requests_ = tmp_.path() + "/requests";
    testing::MakeDirs(requests_);
    testing::MakeDirs(tmp_.path() + "/htdocs");
    testing::WriteFile(tmp_.path() + "/users", "alice:s3cret\n");

    // The secured folder asks for a login, which the server checks itself.
    const std::string folder = site_.AddDatabase(
        "secure", "DBName=Secure\r\nStatus=Online\r\nPublicAccess=0\r\nTabularReportAllowed=1\r\n");
    testing::ExecSql(site_.DatabaseFile("secure"),
                     "CREATE TABLE Notes (ID INTEGER PRIMARY KEY, Text TEXT);"
                     "INSERT INTO Notes VALUES (1, 'classified');");
#ifdef VELTRO_ADMIN_BINARY
    // The name and password are those of the users file, so a login that lighttpd accepts also
    // fits the database's own workgroup file.
    ASSERT_EQ(testing::AddWorkgroupUser(folder + "/SYSTEM.MDW", "alice", "s3cret"), "");
#endif

    port_ = hosttest::FreePort();
    const std::string config = tmp_.path() + "/lighttpd.conf";
    // Three URL prefixes lead to the same bin folder and differ only in their settings: /cgi-bin/
    // asks for no login, /secure/ has lighttpd check it, /checked/ leaves it to veltro-cgi. An
    // empty cgi.assign pair runs each file as a program itself. A conditional
    // setenv.add-environment replaces the global list instead of adding to it, which is why TMPDIR
    // is given twice.
    testing::WriteFile(
        config,
        "server.document-root = \"" + tmp_.path() +
            "/htdocs\"\n"
            "server.bind = \"127.0.0.1\"\n"
            "server.port = " +
            std::to_string(port_) +
            "\n"
            "server.errorlog = \"" +
            tmp_.path() +
            "/error.log\"\n"
            "server.modules = (\"mod_alias\", \"mod_setenv\", \"mod_auth\", \"mod_authn_file\","
            " \"mod_cgi\")\n"
            "alias.url = (\"/cgi-bin/\" => \"" +
            site_.root() +
            "/bin/\", "
            "\"/secure/\" => \"" +
            site_.root() + "/bin/\", \"/checked/\" => \"" + site_.root() +
            "/bin/\")\n"
            "$HTTP[\"url\"] =~ \"^/(cgi-bin|secure|checked)/\" { cgi.assign = (\"\" => \"\") }\n"
            // Here the server checks no login: veltro-cgi does, against the
            // database's workgroup file.
            "$HTTP[\"url\"] =~ \"^/checked/\" { setenv.add-environment = (\"TMPDIR\" => \"" +
            requests_ + "\", \"VELTRO_WORKGROUP\" => \"" + folder +
            "/SYSTEM.MDW\", \"VELTRO_REALM\" => \"Secure\") }\n"
            "auth.backend = \"plain\"\n"
            "auth.backend.plain.userfile = \"" +
            tmp_.path() +
            "/users\"\n"
            "auth.require = (\"/secure/\" => (\"method\" => \"basic\", \"realm\" => \"Veltro\","
            " \"require\" => \"valid-user\"))\n"
            "setenv.add-environment = (\"TMPDIR\" => \"" +
            requests_ +
            "\","
            " \"VELTRO_ALLOWED_ORIGINS\" => \"http://partner.example\")\n");
    // With -D lighttpd stays in the foreground, so server_ holds the server itself and not a
    // parent that has already exited.
    ASSERT_TRUE(server_.Start({kLighttpd, "-D", "-f", config}, {}, tmp_.path() + "/out.log",
                              tmp_.path() + "/err.log"));
    ASSERT_TRUE(hosttest::WaitForPort(port_)) << testing::ReadFile(tmp_.path() + "/err.log");
  }

  // curl's answer, status line and headers included.
  std::string Curl(const std::string& path, const std::string& form,
                   std::vector<std::string> options = {}) {
    // The time limit turns a gateway that hangs into a failed check instead of a test run that
    // never ends.
    std::vector<std::string> argv = {kCurl, "-s", "-i", "--max-time", "60"};
    argv.insert(argv.end(), options.begin(), options.end());
    // The form goes in on standard input, and --data-binary sends it unchanged, line breaks
    // included. It also makes the request a POST; with an empty form the method is left to the
    // options, GET by default.
    if (!form.empty()) argv.insert(argv.end(), {"--data-binary", "@-"});
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    std::string out, err;
    testing::RunProgram(argv, form, &out, &err);
    return out;
  }

  testing::GatewaySite site_;
  testing::TempDir tmp_;
  std::string requests_;
  // Declared after site_ and tmp_, so it is destroyed before the folders the server works in.
  hosttest::Process server_;
  int port_ = 0;
};

TEST_F(LighttpdCgiTest, FormPostGetsThePage) {
  std::string page = Curl("/cgi-bin/veltro-cgi", kQuery);
  // rfind with position 0 can match only at the start, so this tests the status line and not some
  // later text of the page.
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
  EXPECT_NE(page.find("c3"), std::string::npos) << page;
  EXPECT_NE(page.find("c5"), std::string::npos);
  EXPECT_EQ(page.find("c4"), std::string::npos);
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
}

TEST_F(LighttpdCgiTest, ErrorRequestGetsStatus500AndTheErrorPage) {
  std::string page = Curl("/cgi-bin/veltro-cgi", "DBNAME=shop&DBTYPE=ACCESS");
  EXPECT_EQ(page.rfind("HTTP/1.1 500", 0), 0u) << page;
  EXPECT_NE(page.find("<H1>Gateway Error Message</H1>"), std::string::npos);
  EXPECT_NE(page.find("(error #9000)"), std::string::npos);
  // The server's Date alone, not the error page's own line.
  const std::string head = page.substr(0, page.find("\r\n\r\n") + 2);
  // Equal positions mean a single Date line, but two npos would be equal too; the regex below
  // rules out that there is none. The head keeps the CRLF of its last header, so Date is matched
  // there as well.
  EXPECT_EQ(head.find("\r\nDate: "), head.rfind("\r\nDate: ")) << head;
  EXPECT_TRUE(std::regex_search(head, std::regex("\r\nDate: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} "
                                                 "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n")))
      << head;
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
}

TEST_F(LighttpdCgiTest, OtherSitesMayReadButNotChange) {
  hosttest::AllowShopDeletes(site_);
  const std::string del =
      "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop"
      "&DBACTION=DeleteDBRecord&KEYFIELD0=Orders.OrderID&KEYVALUE0=";
  // Cuts the answer at its first carriage return, leaving the bare status line.
  auto status = [this](const std::string& body, std::vector<std::string> args) {
    std::string page = Curl("/cgi-bin/veltro-cgi", body, args);
    return page.substr(0, page.find('\r'));
  };
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(status(kQuery, {"-H", "Origin: http://evil.example"}), "HTTP/1.1 200 OK");
  EXPECT_EQ(status(del + "1", {"-H", "Origin: http://evil.example"}), "HTTP/1.1 403 Forbidden");
  // The empty form keeps --data-binary out, and -G moves the fields into the query string, so this
  // is a delete sent as a GET.
  EXPECT_EQ(status("", {"-G", "-d", del + "1", "-H", "Sec-Fetch-Site: same-site"}),
            "HTTP/1.1 403 Forbidden");
  // A preflight of a cross-origin fetch carries the query string too.
  EXPECT_EQ(
      status("", {"-X", "OPTIONS", "-G", "-d", del + "1", "-H", "Origin: http://evil.example"})
          .substr(0, 12),
      "HTTP/1.1 405");
  EXPECT_EQ(testing::QueryValue(site_.DatabaseFile("shop"), "SELECT COUNT(*) FROM Orders"), "6");

  EXPECT_EQ(status(del + "1", {"-H", "Origin: http://partner.example"}), "HTTP/1.1 200 OK");
  EXPECT_EQ(status(del + "2", {"-H", own}), "HTTP/1.1 200 OK");
  // Six orders less numbers 1 and 2; the refused requests above had left all six.
  EXPECT_EQ(testing::QueryValue(site_.DatabaseFile("shop"), "SELECT COUNT(*) FROM Orders"), "4");
}

TEST_F(LighttpdCgiTest, HostileFormsAreRefused) {
  // The field name decodes to "A", a line break and "[System]", which would open a section of its
  // own in an ini-style data file.
  EXPECT_EQ(Curl("/cgi-bin/veltro-cgi", "A%0D%0A%5BSystem%5D=1").rfind("HTTP/1.1 400", 0), 0u);
  // The body stops right after its first boundary line, with neither a part nor a closing
  // boundary.
  EXPECT_EQ(Curl("/cgi-bin/veltro-cgi", "--B\r\n",
                 {"-H", "Content-Type: multipart/form-data; boundary=B"})
                .rfind("HTTP/1.1 400", 0),
            0u);
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
}

#ifdef VELTRO_ADMIN_BINARY
TEST_F(LighttpdCgiTest, ServersLoginSignsOnToASecuredDatabase) {
  const std::string form =
      "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=secure&DBACTION=Query"
      "&QUERYNAME=Notes&FIELDS0=Text&FROM0=Notes";
  std::string anonymous = Curl("/cgi-bin/veltro-cgi", form);
  EXPECT_EQ(anonymous.find("classified"), std::string::npos);
  // The last digit is left open, so any error from 9000 to 9009 will do.
  EXPECT_NE(anonymous.find("(error #900"), std::string::npos) << anonymous;

  EXPECT_EQ(Curl("/secure/veltro-cgi", form).rfind("HTTP/1.1 401", 0), 0u);
  std::string signed_on = Curl("/secure/veltro-cgi", form, {"-u", "alice:s3cret"});
  EXPECT_EQ(signed_on.rfind("HTTP/1.1 200", 0), 0u) << signed_on;
  EXPECT_NE(signed_on.find("classified"), std::string::npos);
}

TEST_F(LighttpdCgiTest, VeltroCgiChecksLoginsWhereTheServerChecksNone) {
  const std::string form =
      "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=secure&DBACTION=Query"
      "&QUERYNAME=Notes&FIELDS0=Text&FROM0=Notes";
  // No login, a known user with a wrong password, and an unknown user with a password that is
  // valid for someone else. The first element spells out its type because the braces alone would
  // give the loop nothing to deduce it from.
  for (const std::vector<std::string>& login :
       {std::vector<std::string>{}, {"-u", "alice:wrong"}, {"-u", "mallory:s3cret"}}) {
    std::string refused = Curl("/checked/veltro-cgi", form, login);
    EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
    // The realm tells who refused: "Secure" comes from VELTRO_REALM, while lighttpd's own realm is
    // "Veltro".
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Secure\""), std::string::npos);
    EXPECT_EQ(refused.find("classified"), std::string::npos);
  }
  std::string signed_on = Curl("/checked/veltro-cgi", form, {"-u", "alice:s3cret"});
  EXPECT_EQ(signed_on.rfind("HTTP/1.1 200", 0), 0u) << signed_on;
  EXPECT_NE(signed_on.find("classified"), std::string::npos);
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
}
#endif

}  // namespace
}  // namespace veltro

#endif  // VELTRO_CGI_BINARY
