#include "host/cgi_environment.h"

#include <gtest/gtest.h>

#include "base/gateway_error.h"

namespace veltro {
namespace host {
namespace {

Environment BaseEnvironment() {
  return {{"REQUEST_METHOD", "POST"},
          {"SERVER_PROTOCOL", "HTTP/1.1"},
          {"SCRIPT_NAME", "/cgi-bin/veltro-cgi"},
          {"PATH_INFO", "/extra"},
          {"QUERY_STRING", "a=1"},
          {"REMOTE_ADDR", "127.0.0.1"},
          {"SERVER_NAME", "localhost"},
          {"SERVER_PORT", "8080"},
          {"SERVER_SOFTWARE", "lighttpd"},
          {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", "3"},
          {"HTTP_USER_AGENT", "curl"},
          {"HTTP_ACCEPT_LANGUAGE", "en"},
          {"HTTP_HOST", "localhost:8080"}};
}

TEST(CgiEnvironmentTest, RequestFromVariables) {
  HttpRequest r = CgiEnvironmentRequest(BaseEnvironment());
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.script_path, "/cgi-bin/veltro-cgi");
  EXPECT_EQ(r.path_info, "/extra");
  EXPECT_EQ(r.query_string, "a=1");
  EXPECT_EQ(r.server_port, 8080);
  ASSERT_NE(FindHeader(r.headers, "Accept-Language"), nullptr);
  EXPECT_EQ(*FindHeader(r.headers, "User-Agent"), "curl");
  EXPECT_EQ(*FindHeader(r.headers, "content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.auth_user, "");
}

TEST(CgiEnvironmentTest, PasswordOnlyForTheServersOwnLogin) {
  // alice:secret
  const std::string alice = "Basic YWxpY2U6c2VjcmV0";
  struct Case {
    const char* remote_user;
    std::string authorization;
    const char* user;
    const char* password;
  } cases[] = {
      {"alice", alice, "alice", "secret"},
      {"alice", "", "alice", ""},  // the server keeps the header to itself
      {"bob", alice, "bob", ""},   // header for another user
      {nullptr, alice, "", ""},    // login the server has not checked
  };
  for (const Case& c : cases) {
    Environment env = BaseEnvironment();
    if (c.remote_user) {
      env["REMOTE_USER"] = c.remote_user;
      env["AUTH_TYPE"] = "Basic";
    }
    if (!c.authorization.empty()) env["HTTP_AUTHORIZATION"] = c.authorization;
    HttpRequest r = CgiEnvironmentRequest(env);
    EXPECT_EQ(r.auth_user, c.user);
    EXPECT_EQ(r.auth_password, c.password) << (c.remote_user ? c.remote_user : "-");
  }
}

TEST(CgiEnvironmentTest, ContentLength) {
  Environment env;
  EXPECT_EQ(CgiContentLength(env), 0u);
  env["CONTENT_LENGTH"] = "10485760";
  EXPECT_EQ(CgiContentLength(env), 10485760u);
  const std::pair<const char*, int> bad[] = {
      {"10485761", 413}, {"99999999999", 413}, {"-1", 400}, {"12abc", 400}};
  for (const auto& [text, status] : bad) {
    env["CONTENT_LENGTH"] = text;
    try {
      CgiContentLength(env);
      ADD_FAILURE() << text;
    } catch (const GatewayError& e) {
      EXPECT_EQ(e.number(), status) << text;
    }
  }
}

TEST(CgiEnvironmentTest, ResponseText) {
  HttpResponse r;
  r.status = 500;
  r.reason = "Internal Error";
  r.headers = {{"Content-type", "text/html"}};
  r.body = "<HTML>";
  EXPECT_EQ(CgiResponseText(r),
            "Status: 500 Internal Error\r\nContent-type: text/html\r\n\r\n<HTML>");
}

}  // namespace
}  // namespace host
}  // namespace veltro
