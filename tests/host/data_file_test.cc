// The data file as the gateway's own reader sees it: whatever a request's
// field names and values hold, the file keeps its lines and sections, and
// every value reads back unchanged.
#include "host/data_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cgi/cgi.h"
#include "host/form_sections.h"
#include "host/request_files.h"
#include "platform/ini_file.h"
#include "test_support.h"

namespace veltro {
namespace host {
namespace {

HttpRequest PostForm(const std::string& body) {
  HttpRequest r;
  r.method = "POST";
  r.protocol = "HTTP/1.1";
  r.script_path = "/cgi-bin/veltro";
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
               {"Host", "127.0.0.1:8080"},
               {"Accept", "text/html, text/plain;q=0.5, bad[x]/y"},
               {"User-Agent", "agent\r\n[Form Literal]\r\nACTION=Evil"},
               {"Authorization", "Basic c2VjcmV0OnNlY3JldA=="},
               {"Cookie", "k=v"}};
  r.body = body;
  r.remote_address = "127.0.0.1";
  r.server_name = "127.0.0.1";
  r.server_port = 8080;
  return r;
}

struct ReadBack {
  IniFile ini;
  CgiData data;
};

ReadBack WriteAndRead(const HttpRequest& request, RequestFolder& folder) {
  RequestFiles files = WriteRequestFiles(request, folder);
  ReadBack back;
  back.ini = IniFile::Load(files.data_file);
  ReadRequestVariables(back.ini, &back.data);
  ReadRemainingSections(back.ini, &back.data);
  return back;
}

TEST(DataFileTest, ValuesReachTheGatewayUnchanged) {
  testing::TempDir tmp;
  const std::string long_value(300, 'x');
  HttpRequest request = PostForm(
      "ACTION=SubmitExternalQuery&WHERE0=+Name+%3D+%27a%22b%27+&FIELDS=a&FIELDS=b&fields=c"
      "&NOTE=line1%0D%0A%5BSystem%5D%0D%0AOutput+File%3D%2Fetc%2Fx&LONG=" +
      long_value + "&EMPTY=&EQ=a%3Db");
  RequestFolder folder(tmp.path());
  ReadBack back = WriteAndRead(request, folder);
  const FormFieldTable& form = back.data.form;
  EXPECT_EQ(FormFieldValue(form, "ACTION"), "SubmitExternalQuery");
  EXPECT_EQ(FormFieldValue(form, "WHERE0"), " Name = 'a\"b' ");  // blanks and quote kept
  EXPECT_EQ(FormFieldValue(form, "FIELDS"), "a;b;c");            // FIELDS, FIELDS_1, FIELDS_2
  EXPECT_EQ(FormFieldValue(form, "NOTE"), "line1\r\n[System]\r\nOutput File=/etc/x");
  EXPECT_EQ(FormFieldValue(form, "LONG"), long_value);
  EXPECT_EQ(FormFieldValue(form, "EMPTY"), "");
  EXPECT_EQ(FormFieldValue(form, "EQ"), "a=b");
  // Nothing in the values moved the output file or added fields.
  EXPECT_EQ(back.data.request.OutputFile.rfind(tmp.path(), 0), 0u);
  EXPECT_EQ(form.fields().size(), 9u);
  EXPECT_EQ(back.data.request.UserAgent, "agent  [Form Literal]  ACTION=Evil");
  EXPECT_EQ(back.data.request.RequestMethod, "POST");
  EXPECT_EQ(back.data.request.ServerPort, 8080);
  EXPECT_EQ(back.data.request.ContentLength, static_cast<int64_t>(request.body.size()));
  EXPECT_EQ(testing::ReadFile(back.data.request.ContentFile), request.body);
}

TEST(DataFileTest, HeadersAndLoginSections) {
  testing::TempDir tmp;
  HttpRequest request = PostForm("A=1");
  RequestFolder folder(tmp.path());
  ReadBack anonymous = WriteAndRead(request, folder);
  EXPECT_EQ(anonymous.data.request.AuthenticatedUsername, "");
  EXPECT_EQ(anonymous.data.request.AuthenticatedPassword, "");
  // The Authorization header's credentials never go into the file unchecked.
  EXPECT_EQ(anonymous.ini.Find("Extra Headers", "Authorization"), nullptr);
  ASSERT_NE(anonymous.ini.Find("Extra Headers", "Cookie"), nullptr);
  EXPECT_EQ(*anonymous.ini.Find("Accept", "text/plain"), "q=0.5");
  EXPECT_EQ(*anonymous.ini.Find("Accept", "text/html"), "Yes");
  EXPECT_EQ(anonymous.ini.Keys("Accept").size(), 2u);

  request.auth_user = "alice";
  request.auth_password = "pw with blanks";
  request.auth_method = "Basic";
  RequestFolder second(tmp.path());
  ReadBack signed_on = WriteAndRead(request, second);
  EXPECT_EQ(signed_on.data.request.AuthenticatedUsername, "alice");
  EXPECT_EQ(signed_on.data.request.AuthenticatedPassword, "pw with blanks");
}

TEST(DataFileTest, UploadsGoToFormFile) {
  testing::TempDir tmp;
  HttpRequest request = PostForm(
      "--B\r\nContent-Disposition: form-data; name=\"DBNAME\"\r\n\r\nshop\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"my [notes].txt\"\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n--B--\r\n");
  request.headers[0].second = "multipart/form-data; boundary=B";
  RequestFolder folder(tmp.path());
  RequestFiles files = WriteRequestFiles(request, folder);
  IniFile ini = IniFile::Load(files.data_file);
  CgiData data;
  ReadRemainingSections(ini, &data);
  EXPECT_EQ(FormFieldValue(data.form, "DBNAME"), "shop");
  ASSERT_EQ(data.files.size(), 1u);
  EXPECT_EQ(data.files[0].name, "doc");
  EXPECT_EQ(data.files[0].length, 5);
  EXPECT_EQ(data.files[0].content_type, "text/plain");
  EXPECT_EQ(data.files[0].browser_name, "my [notes].txt");
  EXPECT_EQ(testing::ReadFile(data.files[0].path), "hello");
}

// The folder goes with everything in it: the files the host wrote, and what
// the gateway left beside them (a file, a folder with a file).
TEST(DataFileTest, RequestFolderGoesWithItsFiles) {
  testing::TempDir tmp;
  for (bool gateway_left_some : {false, true}) {
    std::string path;
    {
      RequestFolder folder(tmp.path());
      path = folder.path();
      WriteRequestFiles(PostForm("A=1&LONG=" + std::string(300, 'x')), folder);
      if (gateway_left_some) {
        testing::WriteFile(path + "/journal", "x");
        testing::MakeDirs(path + "/sub");
        testing::WriteFile(path + "/sub/file", "y");
      }
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << gateway_left_some;
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(DataFileTest, RefusesNamesThatWouldChangeTheFile) {
  const char* names[] = {"a=b",   "[CGI]", "x]",     "new\nline", "cr\r",
                         "tab\t", " lead", "trail ", ";comment",  ""};
  for (const char* name : names) {
    std::vector<FormPart> parts(1);
    parts[0].name = name;
    try {
      ArrangeFormFields(parts);
      ADD_FAILURE() << "accepted " << name;
    } catch (const GatewayError& e) {
      EXPECT_EQ(e.number(), 400);
    }
  }
}

TEST(DataFileTest, RepeatedNamesTakeFreeSuffixes) {
  std::vector<FormPart> parts;
  for (const char* name : {"X", "X_1", "x", "X", "X_1"}) {
    FormPart part;
    part.name = part.value = name;
    parts.push_back(part);
  }
  FormSections sections = ArrangeFormFields(parts);
  std::string names;
  for (const auto& entry : sections.literal) names += entry.first + " ";
  EXPECT_EQ(names, "X X_1 X_2 X_3 X_1_1 ");
}

TEST(DataFileTest, WhichValuesNeedAFileOfTheirOwn) {
  struct Case {
    std::string value;
    bool external;
  } cases[] = {{"plain text", false}, {std::string(254, 'a'), false}, {"", false},
               {"=[x];", false},      {std::string(255, 'a'), true},  {" lead", true},
               {"trail ", true},      {"say \"hi\"", true},           {"tab\there", true},
               {"nul\0x", true}};
  cases[9].value = std::string("nul\0x", 5);
  for (const Case& c : cases) EXPECT_EQ(NeedsExternalFile(c.value), c.external) << c.value;
}

}  // namespace
}  // namespace host
}  // namespace veltro
