#include "host/gateway_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/gateway_error.h"
#include "host/host.h"
#include "host/text.h"
#include "test_support.h"

namespace veltro {
namespace host {
namespace {

// Browsers read a page that names no character set as windows-1252 and
// post its forms back so; the gateway's pages are in their database's UTF-8.
TEST(GatewayOutputTest, PagesThatNameNoCharacterSetAreDeclaredUtf8) {
  struct Case {
    const char* type;
    const char* charset;
    const char* declared;
  } cases[] = {
      {"text/html", "utf-8", "text/html; charset=utf-8"},
      {"TEXT/HTML ", "utf-8", "TEXT/HTML ; charset=utf-8"},
      {"text/html; charset=windows-1252", "utf-8", "text/html; charset=windows-1252"},
      {"text/html", "iso-8859-2", "text/html; charset=iso-8859-2"},
      {"text/html", "", "text/html"},
      {"text/plain", "utf-8", "text/plain"},
      {"application/json; charset=utf-8", "utf-8", "application/json; charset=utf-8"},
  };
  for (const Case& c : cases) {
    HttpResponse response;
    response.headers = {{"X-Script-name", "veltro"}, {"Content-type", c.type}};
    DeclareCharset(c.charset, &response);
    EXPECT_EQ(response.headers[1].second, c.declared) << c.type << " " << c.charset;
  }
}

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

TEST(GatewayOutputTest, HeadersKeptExceptTheServersOwn) {
  HttpResponse r = ParseGatewayOutput(
      "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nContent-Length: 99\r\n"
      "Date: Sun 20 Dec 2026 10:00:00 GMT\r\n"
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

// A large output's body stays in the file, read from where the head ends.
TEST(GatewayOutputTest, LargeBodyIsLeftInTheFile) {
  testing::TempDir tmp;
  const std::string head = "HTTP/1.0 200 OK\r\nDate: x\r\nContent-type: text/plain\r\n\r\n";
  std::string body;
  for (size_t i = 0; body.size() < 3 * kMaxOutputHeadBytes; ++i) body += std::to_string(i) + ",";
  const struct {
    const char* what;
    std::string text;
    bool in_file;
  } cases[] = {
      {"small", head + "tiny", false},
      {"exactly the bound", head + std::string(kMaxOutputHeadBytes - head.size(), 'x'), false},
      {"one byte over", head + std::string(kMaxOutputHeadBytes - head.size() + 1, 'x'), true},
      {"large", head + body, true},
  };
  for (const auto& c : cases) {
    const std::string path = tmp.path() + "/output";
    testing::WriteFile(path, c.text);
    HttpResponse r = ReadGatewayOutput(path);
    ASSERT_EQ(r.body_file != nullptr, c.in_file) << c.what;
    EXPECT_EQ(r.headers.size(), 1u) << c.what;
    std::string read = r.body;
    if (r.body_file) {
      EXPECT_TRUE(r.body.empty());
      std::string chunk(1000, '\0');  // odd steps, to cross chunk edges
      for (ssize_t n; (n = r.body_file->Read(read.size(), chunk.data(), chunk.size())) > 0;) {
        read.append(chunk, 0, static_cast<size_t>(n));
      }
    }
    EXPECT_EQ(read, c.text.substr(head.size())) << c.what;
    // The open file outlives its name, as the request folder goes first.
    ASSERT_EQ(unlink(path.c_str()), 0);
    if (r.body_file) {
      char byte;
      EXPECT_EQ(r.body_file->Read(0, &byte, 1), 1);
    }
  }
}

TEST(GatewayOutputTest, LargeOutputWhoseHeadDoesNotEndSoonIsRefused) {
  testing::TempDir tmp;
  for (const std::string& text :
       {"X-Long: " + std::string(kMaxOutputHeadBytes + 10, 'a') + "\r\n\r\nbody",
        std::string(2 * kMaxOutputHeadBytes, 'a'), std::string()}) {
    testing::WriteFile(tmp.path() + "/output", text);
    try {
      ReadGatewayOutput(tmp.path() + "/output");
      ADD_FAILURE() << "accepted " << text.size() << " bytes";
    } catch (const GatewayError& e) {
      EXPECT_EQ(e.number(), 502);
    }
  }
  try {
    ReadGatewayOutput(tmp.path() + "/missing");
    ADD_FAILURE() << "read a missing file";
  } catch (const GatewayError& e) {
    EXPECT_EQ(e.number(), 500);
  }
}

TEST(HttpDateTest, StandardFormWhateverTheDay) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HttpDate(1798761599), "Thu, 31 Dec 2026 23:59:59 GMT");
}

}  // namespace
}  // namespace host
}  // namespace veltro
