#include "host/gateway_output.h"

#include <gtest/gtest.h>

#include "cgi/gateway_error.h"

namespace veltro {
namespace host {
namespace {

TEST(GatewayOutputTest, StatusFromStatusLineOrCgiHeaders) {
  struct Case {
    const char* output;
    int status;
    const char* reason;
    const char* body;
  } cases[] = {
      {"HTTP/1.0 500 Internal Error\r\nServer: x\r\nContent-type: text/html\r\n\r\n<HTML>", 500,
       "Internal Error", "<HTML>"},
      {"Content-type: text/html\r\n\r\n<P>a\r\n\r\nb", 200, "OK", "<P>a\r\n\r\nb"},
      {"Status: 404 Nowhere\r\nContent-type: text/plain\r\n\r\nx", 404, "Nowhere", "x"},
      {"Location: /next.html\r\n\r\n", 302, "Found", ""},
      {"Status: 301\r\nLocation: /x\r\n\r\n", 301, "Unknown", ""},
      {"Content-type: text/plain\n\nLF only", 200, "OK", "LF only"},
      {"Content-type: text/plain\r\n", 200, "OK", ""},
  };
  for (const Case& c : cases) {
    HttpResponse r = ParseGatewayOutput(c.output);
    EXPECT_EQ(r.status, c.status) << c.output;
    EXPECT_EQ(r.reason, c.reason) << c.output;
    EXPECT_EQ(r.body, c.body) << c.output;
  }
}

TEST(GatewayOutputTest, HeadersKeptExceptConnectionOnes) {
  HttpResponse r = ParseGatewayOutput(
      "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nContent-Length: 99\r\n"
      "Connection: close\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\nbody");
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>("Content-type", "text/html")));
  EXPECT_EQ(r.headers[2].second, "b=2");
}

TEST(GatewayOutputTest, RefusesWhatIsNoResponse) {
  for (const char* output :
       {"", "no colon here\r\n\r\n", "HTTP/1.0 abc\r\n\r\n", "Status: 20\r\n\r\n",
        ": empty name\r\n\r\n", "Bad Name: x\r\n\r\n", "X: a\x01z\r\n\r\n"}) {
    try {
      ParseGatewayOutput(output);
      ADD_FAILURE() << "accepted " << output;
    } catch (const GatewayError& e) {
      EXPECT_EQ(e.number(), 502);
    }
  }
}

}  // namespace
}  // namespace host
}  // namespace veltro
