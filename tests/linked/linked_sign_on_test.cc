// A linked database that leaves sign-on to its server, through the real
// gateway: the request's login (UID/PWD or the web login) becomes the server
// login, so the server's grants and row-level security decide per user; a
// refused login gives the page a refused workgroup login gives, and the
// password shows nowhere.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/gateway_error.h"
#include "db/postgres/pg_sign_on.h"
#include "db/sqlite/workgroup_file.h"
#include "support/postgres_server.h"
#include "support/test_support.h"

namespace veltro {
namespace {

using testing::CgiValues;
using testing::Fields;
using testing::GatewaySite;
using testing::PostgresServer;
using testing::VeltroRun;

constexpr char kSettings[] =
    "DBName=Shop\r\nDBAName=Pat\r\nStatus=Online\r\nPublicAccess=0\r\nRecordAddAllowed=1\r\n"
    "TabularReportAllowed=1\r\n";

constexpr char kAnnPassword[] = "ann-Secret-81";
constexpr char kBenPassword[] = "ben-Secret-27";
constexpr char kBossPassword[] = "boss-Secret-55";

// Each user sees and adds only their own orders; ben may not add at all.
constexpr char kSchema[] =
    "CREATE TABLE orders (orderid serial PRIMARY KEY, item text,"
    " owner text NOT NULL DEFAULT current_user);"
    "INSERT INTO orders (item, owner) VALUES ('apple', 'signon_ann'), ('pear', 'signon_ben'),"
    " ('plum', 'signon_ann');"
    "ALTER TABLE orders ENABLE ROW LEVEL SECURITY;"
    "CREATE POLICY own ON orders USING (owner = current_user);"
    "GRANT SELECT ON orders TO signon_ann, signon_ben, signon_boss;"
    "GRANT INSERT ON orders TO signon_ann;"
    "GRANT USAGE ON SEQUENCE orders_orderid_seq TO signon_ann;"
    "CREATE TABLE wwwsecurity (tablename text, recid text, recreadpublic text,"
    " privaterecreadlist text, recwritepublic text, privaterecwritelist text);"
    "INSERT INTO wwwsecurity VALUES ('orders', 'NEW', 'Yes', NULL, 'Yes', NULL);"
    "CREATE TABLE veltro_names (name text PRIMARY KEY);"
    "INSERT INTO veltro_names VALUES ('WWWSecurity'), ('TableName'), ('RecID'),"
    " ('RecReadPublic'), ('PrivateRecReadList'), ('RecWritePublic'), ('PrivateRecWriteList');"
    "GRANT SELECT ON wwwsecurity, veltro_names TO signon_ann, signon_ben, signon_boss;"
    // The write slot, as `veltro-admin link` makes it; a role that writes may take it.
    "CREATE TABLE veltro_write_slot (slot boolean PRIMARY KEY DEFAULT true CHECK (slot));"
    "INSERT INTO veltro_write_slot VALUES (true);"
    "GRANT SELECT, UPDATE ON veltro_write_slot TO signon_ann, signon_ben;";

// Sets an environment variable for the scope (the gateway inherits it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

class LinkedSignOnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PostgresServer* server = PostgresServer::Shared();
    if (server == nullptr) return;
    // The signed-on roles prove their passwords; the gateway's own role
    // `veltro` keeps the trust every other test of the program relies on.
    const std::string hba = server->socket_folder() + "/data/pg_hba.conf";
    testing::WriteFile(hba, "local all signon_ann,signon_ben,signon_boss,nobody scram-sha-256\n" +
                                testing::ReadFile(hba));
    server->Run(std::string("CREATE ROLE signon_ann LOGIN PASSWORD '") + kAnnPassword +
                "'; CREATE ROLE signon_ben LOGIN PASSWORD '" + kBenPassword +
                "'; CREATE ROLE signon_boss LOGIN BYPASSRLS PASSWORD '" + kBossPassword +
                "'; SELECT pg_reload_conf();");
  }

  void SetUp() override {
    server_ = PostgresServer::Shared();
    if (server_ == nullptr) GTEST_SKIP() << PostgresServer::Missing();
    database_ = server_->NewDatabase();
    server_->Run(kSchema, database_, "veltro");
    site_.AddDatabase("shop", kSettings);
    // The link's own role is veltro: no request may end up working through it.
    testing::WriteFile(site_.DatabaseFile("shop"),
                       server_->Uri(database_) + "\n\n  Sign-On = server\n");
  }

  std::string Orders() const {
    return server_->Query(
        "SELECT string_agg(item || '/' || owner, ',' ORDER BY orderid) FROM orders", database_,
        "postgres");
  }
  VeltroRun Query(Fields login, const CgiValues& cgi = CgiValues()) {
    Fields form = {
        {"DBACTION", "Query"}, {"QUERYNAME", "Q"}, {"FIELDS0", "item"}, {"FROM0", "orders"}};
    form.insert(form.end(), login.begin(), login.end());
    return site_.Run(GatewaySite::Form("shop", form), cgi);
  }
  VeltroRun Add(Fields login, const std::string& item) {
    Fields form = {{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "orders"}, {"orders.item", item}};
    form.insert(form.end(), login.begin(), login.end());
    return site_.Run(GatewaySite::Form("shop", form));
  }

  PostgresServer* server_ = nullptr;
  std::string database_;
  GatewaySite site_;
};

Fields Login(const std::string& user, const std::string& password) {
  return {{"UID", user}, {"PWD", password}};
}

TEST_F(LinkedSignOnTest, EachUserReadsTheRowsTheServerGrantsThem) {
  VeltroRun run = Query(Login("signon_ann", kAnnPassword));
  EXPECT_EQ(testing::ErrorPageNumber(run.output), 0) << run.output;
  EXPECT_NE(run.output.find("apple"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("plum"), std::string::npos);
  EXPECT_EQ(run.output.find("pear"), std::string::npos);

  // The web login, as the web server passed it in the data file.
  CgiValues ben;
  ben.authenticated_username = "signon_ben";
  ben.authenticated_password = kBenPassword;
  run = Query({}, ben);
  EXPECT_EQ(testing::ErrorPageNumber(run.output), 0) << run.output;
  EXPECT_NE(run.output.find("pear"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("apple"), std::string::npos);

  // The environment of the web server names another login: the request's wins.
  ScopedEnv user("PGUSER", "signon_ann");
  ScopedEnv password("PGPASSWORD", kAnnPassword);
  run = Query({}, ben);
  EXPECT_NE(run.output.find("pear"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("apple"), std::string::npos);
}

TEST_F(LinkedSignOnTest, TheServerGrantsDecideWrites) {
  const std::string before = Orders();
  VeltroRun run = Add(Login("signon_ben", kBenPassword), "fig");
  EXPECT_GT(testing::ErrorPageNumber(run.output), 0) << run.output;
  EXPECT_EQ(Orders(), before);

  run = Add(Login("signon_ann", kAnnPassword), "fig");
  EXPECT_NE(run.output.find("Added 1 record(s)."), std::string::npos) << run.output;
  EXPECT_EQ(Orders(), before + ",fig/signon_ann");
}

// Every refused login gives the page of a refused workgroup login (the same
// database without server sign-on and without a workgroup file, which
// refuses every user); a request without a login is refused so too, never
// signed on as the environment's login.
TEST_F(LinkedSignOnTest, RefusedLoginsGiveTheWorkgroupRefusalAndShowNoPassword) {
  ScopedEnv password("PGPASSWORD", kAnnPassword);
  ScopedEnv user("PGUSER", "signon_ann");
  const std::string link = testing::ReadFile(site_.DatabaseFile("shop"));
  testing::WriteFile(site_.DatabaseFile("shop"), server_->Uri(database_) + "\n");
  const VeltroRun workgroup = Query(Login("signon_ann", "wrong-Pass-1"));
  CgiValues web;
  web.authenticated_username = "signon_ann";
  web.authenticated_password = "wrong-Pass-1";
  const VeltroRun workgroup_web = Query({}, web);
  const VeltroRun workgroup_none = Query({});
  ASSERT_EQ(testing::ErrorPageNumber(workgroup.output), 9006) << workgroup.output;
  ASSERT_EQ(testing::ErrorPageNumber(workgroup_web.output), 9007) << workgroup_web.output;
  testing::WriteFile(site_.DatabaseFile("shop"), link);

  struct Case {
    const char* what;
    std::string user;
    std::string password;
    bool web;
  };
  const std::vector<Case> cases = {
      {"a wrong password", "signon_ann", "wrong-Pass-1", false},
      {"a wrong web password", "signon_ann", "wrong-Pass-1", true},
      {"another user's password", "signon_ben", kAnnPassword, false},
      {"an unknown user", "nobody", "wrong-Pass-1", false},
      {"an empty password (libpq would take PGPASSWORD)", "signon_ann", "", false},
      {"an empty user (libpq would take PGUSER)", "", kAnnPassword, false},
      {"a user the server trusts unchecked", "veltro", "wrong-Pass-1", false},
      {"a user name past the server's bound", std::string(64, 'a'), "wrong-Pass-1", false},
      {"a password cut short by NUL", "signon_ann", std::string(kAnnPassword) + '\0' + "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CgiValues cgi;
    cgi.authenticated_username = c.user;
    cgi.authenticated_password = c.password;
    const VeltroRun run = c.web ? Query({}, cgi) : Query(Login(c.user, c.password));
    EXPECT_EQ(testing::WithoutDateLine(run.output),
              testing::WithoutDateLine((c.web ? workgroup_web : workgroup).output));
    if (!c.password.empty() && c.password != kAnnPassword) {
      EXPECT_EQ(run.output.find(c.password), std::string::npos);
      EXPECT_EQ(run.error_text.find(c.password), std::string::npos) << run.error_text;
    }
  }
  EXPECT_EQ(testing::WithoutDateLine(Query({}).output),
            testing::WithoutDateLine(workgroup_none.output));
  EXPECT_EQ(testing::WithoutDateLine(Query({{"UID", "signon_ann"}}).output),
            testing::WithoutDateLine(workgroup_none.output));
}

// A workgroup file beside the link: without server sign-on it alone checks
// the login and the server sees the link's role (veltro, the tables' owner,
// whom the policy does not hold); with it, both must accept the login.
TEST_F(LinkedSignOnTest, AWorkgroupFileBesideTheLinkIsCheckedToo) {
  db::SetWorkgroupUser(site_.data_root() + "shop/SYSTEM.MDW", "signon_ann", kAnnPassword);
  const std::string link = testing::ReadFile(site_.DatabaseFile("shop"));
  testing::WriteFile(site_.DatabaseFile("shop"), server_->Uri(database_) + "\n");
  VeltroRun run = Query(Login("signon_ann", kAnnPassword));
  EXPECT_NE(run.output.find("pear"), std::string::npos) << run.output;

  testing::WriteFile(site_.DatabaseFile("shop"), link);
  run = Query(Login("signon_ann", kAnnPassword));
  EXPECT_NE(run.output.find("apple"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("pear"), std::string::npos);
  run = Query(Login("signon_ben", kBenPassword));
  EXPECT_EQ(testing::ErrorPageNumber(run.output), 9006) << run.output;
}

TEST_F(LinkedSignOnTest, ASignedOnRoleThatBypassesRowSecurityIsRefused) {
  const VeltroRun run = Query(Login("signon_boss", kBossPassword));
  EXPECT_EQ(testing::ErrorPageNumber(run.output), 3051) << run.output;
  EXPECT_NE(run.output.find("bypass row-level security"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("apple"), std::string::npos);
  EXPECT_EQ(run.output.find(kBossPassword), std::string::npos);
}

TEST(LinkSignOnLineTest, OnlyServerOrGatewayIsMeant) {
  const std::string uri = "postgresql:///shop";
  EXPECT_FALSE(db::LinkLeavesSignOnToServer(uri + "\n"));
  EXPECT_TRUE(db::LinkLeavesSignOnToServer(uri + "\r\nsign-on=server\r\n"));
  EXPECT_FALSE(db::LinkLeavesSignOnToServer(uri + "\nsign-on=server\nSIGN-ON = Gateway\n"));
  // A line before the URI is the URI's business (LinkUriOf refuses it).
  EXPECT_FALSE(db::LinkLeavesSignOnToServer("sign-on=server\n" + uri));
  EXPECT_THROW(db::LinkLeavesSignOnToServer(uri + "\nsign-on=sever\n"), GatewayError);
}

}  // namespace
}  // namespace veltro
