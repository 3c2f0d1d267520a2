// Every way of signing on to a database, through the real binary and a
// workgroup file made by veltro-admin.
#include <string>

#include "gtest/gtest.h"
#include "test_support.h"

namespace veltro {
namespace {

using testing::CgiValues;
using testing::Fields;
using testing::GatewaySite;

// Signs on to three databases through the gateway and compares the resulting error numbers. The
// database secure has a workgroup file with the user alice, open allows public access, and fox is
// neither public nor given a workgroup user. Outcome sends a small Show request with extra fields
// and web login values, returns the page's error number and keeps the whole output in last_ for
// later checks.
class SignOnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder =
        site_.AddDatabase("secure", "DBName=Secure\r\nStatus=Online\r\nPublicAccess=0\r\n");
    testing::ExecSql(site_.DatabaseFile("secure"), "CREATE TABLE T (x INTEGER);");
#ifdef VELTRO_ADMIN_BINARY
    // An empty string means the user was added. A failure here, like the skip below, leaves SetUp
    // at once, and GoogleTest then does not run the test body.
    ASSERT_EQ(testing::AddWorkgroupUser(folder + "/SYSTEM.MDW", "alice", "s3cret"), "");
#else
    GTEST_SKIP() << "veltro-admin is not built";
#endif
    site_.AddDatabase("open", "DBName=Open\r\nStatus=Online\r\nPublicAccess=1\r\n");
    site_.AddDatabase("fox", "DBName=Fox\r\nStatus=Online\r\nPublicAccess=0\r\n");
  }

  // The page's error number, or 0 for a page that is no error page.
  int Outcome(const Fields& more, const CgiValues& cgi = CgiValues(),
              const std::string& db = "secure", const std::string& type = "ACCESS") {
    Fields fields = {{"ACTION", "SubmitExternalQuery"},
                     {"DBPATH", ""},
                     {"DBTYPE", type},
                     {"DBNAME", db},
                     {"DBACTION", "Show"},
                     {"FIELDS0", "1"}};
    fields.insert(fields.end(), more.begin(), more.end());
    last_ = site_.Run(fields, cgi).output;
    if (last_.rfind("HTTP/1.0 500", 0) != 0) return 0;
    size_t at = last_.find("(error #");
    // The search text is 8 characters long and stoi stops at the bracket, so "(error #9006)" gives
    // 9006. A 500 page without a number gives -1, which no case expects.
    return at == std::string::npos ? -1 : std::stoi(last_.substr(at + 8));
  }

  GatewaySite site_;
  std::string last_;
};

TEST_F(SignOnTest, Paths) {
  CgiValues web_alice;
  web_alice.authenticated_username = "alice";
  web_alice.authenticated_password = "s3cret";
  CgiValues web_wrong = web_alice;
  web_wrong.authenticated_password = "guess";

  EXPECT_EQ(Outcome({}, CgiValues(), "open"), 0);  // public access as Admin
  EXPECT_EQ(Outcome({{"UID", "alice"}, {"PWD", "s3cret"}}), 0);
  EXPECT_EQ(Outcome({{"UID", "alice"}, {"PWD", "wrong"}}), 9006);
  EXPECT_EQ(Outcome({{"UID", "Admin"}, {"PWD", ""}}), 9006);  // the workgroup decides
  EXPECT_EQ(Outcome({}, web_alice), 0);
  // A failed web login gives 9007, as does having no login at all, whereas a failed UID and PWD
  // pair gives 9006.
  EXPECT_EQ(Outcome({}, web_wrong), 9007);
  EXPECT_EQ(Outcome({}, CgiValues()), 9007);
  EXPECT_EQ(Outcome({{"UID", "alice"}}, web_alice), 0);  // UID without PWD: the web login
  // A form field with this name is refused even though the web login itself is good.
  EXPECT_EQ(Outcome({{"CGI_AuthUser", ""}}, web_alice), 9005);
  EXPECT_EQ(Outcome({}, web_alice, "fox", "FoxPro 2.6"), 9008);
}

TEST_F(SignOnTest, PasswordsNeverReachThePage) {
  EXPECT_EQ(Outcome({{"UID", "alice"}, {"PWD", "Hunter2pass"}}), 9006);
  EXPECT_EQ(last_.find("Hunter2pass"), std::string::npos);
  std::remove((site_.data_root() + "secure/SYSTEM.MDW").c_str());
  EXPECT_EQ(Outcome({{"UID", "alice"}, {"PWD", "s3cret"}}), 9006);  // no workgroup, no users
}

}  // namespace
}  // namespace veltro
