// The CORS header on the gateway's JSON and CSV answers: only for origins
// the host allows, and never on a page.
#include "host/answer_origin.h"

#include <gtest/gtest.h>

namespace veltro {
namespace host {
namespace {

TEST(AnswerOriginTest, OnlyAllowedOriginsReadJsonAndCsv) {
  const std::vector<std::string> allowed = {"https://app.example", "http://localhost:3000"};
  const struct {
    const char* origin;  // nullptr: none sent
    const char* type;
    const char* granted;  // nullptr: no header
  } kCases[] = {
      {"https://app.example", "application/json; charset=utf-8", "https://app.example"},
      {"HTTPS://APP.example:443", "text/csv; charset=utf-8", "https://app.example"},
      {"http://localhost:3000", "application/json", "http://localhost:3000"},
      {"https://evil.example", "application/json; charset=utf-8", nullptr},
      {"null", "application/json", nullptr},
      {"https://app.example", "text/html", nullptr},
      {nullptr, "application/json", nullptr},
  };
  for (const auto& c : kCases) {
    HttpRequest request;
    if (c.origin != nullptr) request.headers.emplace_back("Origin", c.origin);
    HttpResponse response;
    response.headers.emplace_back("Content-Type", c.type);
    AllowAnswerOrigin(request, allowed, &response);
    const std::string* granted = FindHeader(response.headers, "Access-Control-Allow-Origin");
    if (c.granted == nullptr) {
      EXPECT_EQ(granted, nullptr) << c.type;
      EXPECT_EQ(response.headers.size(), 1u);
    } else {
      ASSERT_NE(granted, nullptr) << c.origin;
      EXPECT_EQ(*granted, c.granted);
      EXPECT_NE(FindHeader(response.headers, "Vary"), nullptr);
    }
  }
}

}  // namespace
}  // namespace host
}  // namespace veltro
