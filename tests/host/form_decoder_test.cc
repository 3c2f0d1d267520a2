#include "host/form_decoder.h"

#include <gtest/gtest.h>

#include "base/gateway_error.h"

namespace veltro {
namespace host {
namespace {

int StatusOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const GatewayError& e) {
    return e.number();
  }
  return 0;
}

std::string Names(const std::vector<FormPart>& parts) {
  std::string out;
  for (const FormPart& p : parts) out += "[" + p.name + "=" + p.value + "]";
  return out;
}

TEST(UrlEncodedTest, DecodesPairsInOrder) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a=1&b=x+y%21", "[a=1][b=x y!]"},
      {"a=1&&b=&c", "[a=1][b=][c=]"},
      {"w=a%3Db%26c", "[w=a=b&c]"},             // escaped separators stay in the value
      {"p=100%&q=%zz%4", "[p=100%][q=%zz%4]"},  // bad escapes stay as written
      {"n=%0D%0A", "[n=\r\n]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(DecodeUrlEncoded(c.text)), c.expected) << c.text;
}

TEST(UrlEncodedTest, RefusesTenThousandFields) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "f" + std::to_string(i) + "=1&";
  EXPECT_EQ(StatusOf([&] { DecodeUrlEncoded(text); }), 400);
}

const char kBody[] =
    "preamble\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"ACTION\"\r\n"
    "\r\n"
    "SubmitExternalQuery\r\n"
    "--XyZ\r\n"
    "content-disposition: form-data; name=\"up\"; filename=\"a b.txt\"\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "line1\r\nline2\r\n--XyZ-not-yet\r\n"
    "--XyZ--\r\n";

TEST(MultipartTest, DecodesFieldsAndUploads) {
  std::vector<FormPart> parts = DecodeMultipart(kBody, "XyZ");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "ACTION");
  EXPECT_EQ(parts[0].value, "SubmitExternalQuery");
  EXPECT_FALSE(parts[0].is_file);
  EXPECT_EQ(parts[1].name, "up");
  EXPECT_TRUE(parts[1].is_file);
  EXPECT_EQ(parts[1].file_name, "a b.txt");
  EXPECT_EQ(parts[1].content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(parts[1].value, "line1\r\nline2\r\n--XyZ-not-yet");
}

TEST(MultipartTest, BoundaryFromContentType) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartBoundary("multipart/form-data; charset=x; BOUNDARY=\"a b\""), "a b");
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), "");
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=\"abc"), "");
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=" + std::string(71, 'x')), "");
}

TEST(MultipartTest, RefusesMalformedBodies) {
  const char* bodies[] = {
      "",                                                            // no delimiter
      "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx",  // never closed
      "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n",       // headers never end
      "--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--",           // no disposition
      "--B\r\nContent-Disposition: form-data\r\n\r\nx\r\n--B--",     // no name
      "--B\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n--B--",
      "--B\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--B--",
      "--B\r\nbroken header\r\n\r\nx\r\n--B--",
      "--Bjunk\r\n",
  };
  for (const char* body : bodies) {
    EXPECT_EQ(StatusOf([&] { DecodeMultipart(body, "B"); }), 400) << body;
  }
  EXPECT_EQ(StatusOf([] { DecodeFormFields("", "multipart/form-data", "--B--"); }), 400);
}

TEST(FormFieldsTest, QueryStringThenBodyOfFormTypesOnly) {
  EXPECT_EQ(Names(DecodeFormFields("q=1", "application/x-www-form-urlencoded", "b=2")),
            "[q=1][b=2]");
  EXPECT_EQ(Names(DecodeFormFields("q=1", "text/plain", "b=2")), "[q=1]");
  EXPECT_EQ(Names(DecodeFormFields("", "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "b=2")),
            "[b=2]");
  EXPECT_EQ(Names(DecodeFormFields("", "multipart/form-data; boundary=XyZ", kBody)),
            "[ACTION=SubmitExternalQuery][up=line1\r\nline2\r\n--XyZ-not-yet]");
}

}  // namespace
}  // namespace host
}  // namespace veltro
