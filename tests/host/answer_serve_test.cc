// JSON and CSV answers through the real veltro-serve: the Accept header
// asks for them, and only an allowed origin's page may read them.
#include <gtest/gtest.h>

#include <filesystem>

#include "host_fixture.h"
#include "test_support.h"

#ifdef VELTRO_SERVE_BINARY

namespace veltro {
namespace {

using hosttest::RawResponse;

// Starts veltro-serve with one allowed origin and posts this same query four times, changing just
// the Accept and Origin headers. Accept decides whether the rows come as JSON, CSV or an HTML
// page; Origin decides whether the answer carries the header that lets a page of another site read
// it.
const char kQuery[] =
    "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop&DBACTION=Query"
    "&QUERYNAME=Orders&FIELDS0=OrderID%2C+Customer&FROM0=Orders&ORDERBY0=OrderID";

TEST(AnswerServeTest, AcceptAsksAndOnlyAllowedOriginsMayRead) {
  testing::GatewaySite site;
  testing::TempDir tmp;
  const std::string serve = site.root() + "/bin/veltro-serve";
  // The copy goes into the site's bin folder, where the gateway's settings file lies.
  std::filesystem::copy_file(VELTRO_SERVE_BINARY, serve);
  testing::MakeDirs(tmp.path() + "/pages");
  hosttest::AddShopDatabase(site, 2);
  const int port = hosttest::FreePort();
  hosttest::Process server;
  ASSERT_TRUE(server.Start({serve, "--site", tmp.path() + "/pages", "--port", std::to_string(port),
                            "--allow-origin", "http://partner.example"},
                           {"TMPDIR=" + tmp.path()}, tmp.path() + "/out", tmp.path() + "/log"));
  // The first request must wait until the server listens; its log explains a failure.
  ASSERT_TRUE(hosttest::WaitForPort(port)) << testing::ReadFile(tmp.path() + "/log");
  const auto send = [&](const std::string& headers) {
    return hosttest::Exchange(
        port, hosttest::RawRequest(port, "POST", "/cgi-bin/veltro",
                                   "application/x-www-form-urlencoded", kQuery, headers));
  };
  // The tail of the JSON answer for the two orders: each row has its own line, and the comma
  // stands before the second row.
  const std::string kRows =
      "[\r\n[1,\"c1\"]\r\n,[2,\"c2\"]\r\n],\"records\":2,\"paging\":null}\r\n";
  const std::string kGrant = "Access-Control-Allow-Origin: http://partner.example\r\n";

  RawResponse r = send("Accept: application/json\r\nOrigin: http://partner.example\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-type: application/json; charset=utf-8\r\n"), std::string::npos)
      << r.head;
  EXPECT_NE(r.head.find(kGrant), std::string::npos) << r.head;
  EXPECT_NE(r.body.find(kRows), std::string::npos) << r.body;

  r = send("Accept: application/json\r\nOrigin: http://evil.example\r\n");
  // The rows are still sent to a foreign origin. It is the browser that keeps them from the page,
  // because the grant header is absent.
  EXPECT_NE(r.body.find(kRows), std::string::npos);
  EXPECT_EQ(r.head.find("Access-Control-Allow-Origin"), std::string::npos) << r.head;

  // With text/html named first the answer is a page, which gets no grant even for the allowed
  // origin.
  r = send("Accept: text/html, application/json\r\nOrigin: http://partner.example\r\n");
  EXPECT_NE(r.body.find("<TABLE BORDER>"), std::string::npos);
  EXPECT_EQ(r.head.find("Access-Control-Allow-Origin"), std::string::npos) << r.head;

  r = send("Accept: text/csv\r\nOrigin: http://partner.example\r\n");
  EXPECT_EQ(r.body, "OrderID,Customer\r\n1,c1\r\n2,c2\r\n");
  EXPECT_NE(r.head.find(kGrant), std::string::npos) << r.head;
}

}  // namespace
}  // namespace veltro

#endif  // VELTRO_SERVE_BINARY
