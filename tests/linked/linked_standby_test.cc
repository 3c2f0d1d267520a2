// A link naming a primary and its streaming standby, through the real
// gateway: queries prefer the standby and go on while the primary is down;
// adds need the primary, are refused while it is down and work again once it
// is back, and no record is lost or doubled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/postgres_server.h"
#include "support/test_support.h"

namespace veltro {
namespace {

using testing::Fields;
using testing::GatewaySite;
using testing::PostgresServer;
using testing::VeltroRun;

constexpr char kSettings[] =
    "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\nRecordAddAllowed=1\r\n"
    "RecordDeleteAllowed=1\r\nTabularReportAllowed=1\r\n";

class LinkedStandbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    primary_ = PostgresServer::StartPrivate();
    if (primary_ == nullptr) GTEST_SKIP() << PostgresServer::Missing();
    database_ = primary_->NewDatabase();
    primary_->Run(
        "CREATE TABLE orders (orderid serial PRIMARY KEY, qty integer);"
        "INSERT INTO orders (qty) VALUES (1), (2);"
        "CREATE TABLE wwwsecurity (tablename text, recid text, recwritepublic text);"
        "INSERT INTO wwwsecurity VALUES ('Orders', 'NEW', 'Yes');"
        "CREATE TABLE veltro_names (name text PRIMARY KEY);"
        "INSERT INTO veltro_names VALUES ('Orders'), ('OrderID'), ('Qty'), ('WWWSecurity'),"
        " ('TableName'), ('RecID'), ('RecWritePublic');",
        database_, "veltro");
    standby_ = primary_->StartStandby();
    ASSERT_NE(standby_, nullptr);
    site_.AddDatabase("shop", kSettings);
    testing::WriteFile(site_.DatabaseFile("shop"), "postgresql://veltro@" + primary_->UriHost() +
                                                       "," + standby_->UriHost() + "/" + database_ +
                                                       "\n");
  }

  // The standby's orders once it has replayed `count` of them (bounded wait).
  std::string StandbyOrders(const std::string& count) {
    const std::string sql = "SELECT count(*) || ':' || count(DISTINCT orderid) FROM orders";
    std::string seen;
    for (int i = 0; i < 300; ++i) {
      try {
        seen = standby_->Query(sql, database_);
      } catch (const std::exception&) {
        seen.clear();  // not yet there
      }
      if (seen == count + ":" + count) break;
      usleep(100 * 1000);
    }
    return seen;
  }
  VeltroRun Query(const std::string& fields) {
    return site_.Run(GatewaySite::Form("shop", {{"DBACTION", "Query"},
                                                {"QUERYNAME", "Q"},
                                                {"FIELDS0", fields},
                                                {"FROM0", "Orders"},
                                                {"REPORTNAME", "TABULAR"}}));
  }
  VeltroRun Add(const std::string& qty) {
    return site_.Run(GatewaySite::Form(
        "shop", {{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Orders"}, {"Orders.Qty", qty}}));
  }

  std::unique_ptr<PostgresServer> primary_;
  std::unique_ptr<PostgresServer> standby_;
  std::string database_;
  GatewaySite site_;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(LinkedStandbyTest, QueriesGoOnFromTheStandbyAndAddsWaitForThePrimary) {
  ASSERT_EQ(StandbyOrders("2"), "2:2");
  // With both up, the query is answered by the standby.
  VeltroRun run = Query("pg_is_in_recovery() AS standby, count(*) AS n");
  EXPECT_TRUE(Has(run.output, "<TD ALIGN=CENTER>True</TD>")) << run.output;
  run = Add("3");
  EXPECT_TRUE(Has(run.output, "\r\nAdded 1 record(s).\r\n")) << run.output;
  ASSERT_EQ(StandbyOrders("3"), "3:3");

  primary_->Halt();
  run = Query("OrderID, Qty");
  EXPECT_TRUE(Has(run.output, "Number of Records:</TH><TD ALIGN=RIGHT COLSPAN=2> <I>3</I>"))
      << run.output;
  run = Add("4");
  EXPECT_EQ(run.output.rfind("HTTP/1.0 500", 0), 0u) << run.output;
  EXPECT_FALSE(Has(run.output, "Added 1 record(s).")) << run.output;
  EXPECT_FALSE(Has(run.output + run.error_text, primary_->socket_folder()));

  ASSERT_TRUE(primary_->Restart());
  run = Add("5");
  EXPECT_TRUE(Has(run.output, "\r\nAdded 1 record(s).\r\n")) << run.output;
  EXPECT_EQ(
      primary_->Query("SELECT string_agg(qty::text, ',' ORDER BY orderid) FROM orders", database_),
      "1,2,3,5");
  EXPECT_EQ(StandbyOrders("4"), "4:4");
}

// A link that sets target_session_attrs itself is taken at its word: here
// the standby, named first, answers everything, and writes are refused there.
TEST_F(LinkedStandbyTest, ALinkThatChoosesItsServerKeepsItsChoice) {
  ASSERT_EQ(StandbyOrders("2"), "2:2");
  testing::WriteFile(site_.DatabaseFile("shop"), "postgresql://veltro@" + standby_->UriHost() +
                                                     "," + primary_->UriHost() + "/" + database_ +
                                                     "?target_session_attrs=any\n");
  VeltroRun run = Add("3");
  EXPECT_EQ(run.output.rfind("HTTP/1.0 500", 0), 0u) << run.output;
  run = site_.Run(GatewaySite::Form(
      "shop",
      {{"DBACTION", "DeleteDBRecord"}, {"KEYFIELD0", "Orders.OrderID"}, {"KEYVALUE0", "1"}}));
  EXPECT_NE(run.output.find("its server is a standby"), std::string::npos) << run.output;
  EXPECT_EQ(
      primary_->Query("SELECT string_agg(qty::text, ',' ORDER BY orderid) FROM orders", database_),
      "1,2");
}

}  // namespace
}  // namespace veltro
