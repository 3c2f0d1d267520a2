// The record actions when the engine fails partway: whichever engine call
// fails, the action ends in an error (the error page's text), or in the
// refusal line when the call was the rights check's, and the exclusive
// writes of add and edit store nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/response_output.h"
#include "cgi/cgi.h"
#include "db/engines/engines.h"
#include "failing_engine.h"
#include "records/records.h"
#include "test_support.h"

namespace veltro {
namespace {

constexpr char kRefused[] =
    "You do NOT have write access to table: Orders in database: Shop. No record was added\r\n";

class RecordFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/";
    testing::MakeDirs(root_ + "shop");
    testing::ExecSql(root_ + "shop/shop.MDB",
                     "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Qty INTEGER, Note TEXT);"
                     "INSERT INTO Orders VALUES (1, 2, 'first');"
                     "CREATE TABLE WWWSecurity (TableName TEXT, RecID TEXT, RecReadPublic TEXT,"
                     " PrivateRecReadList TEXT, RecWritePublic TEXT, PrivateRecWriteList TEXT);"
                     "INSERT INTO WWWSecurity VALUES ('Orders','NEW','Yes',NULL,'Yes',NULL);");
  }

  // Runs `action` with an engine whose call `fail_at` fails; gives the
  // error's page text, the lines written when the action gave false, or ""
  // when it gave true. `calls` gets the number of engine calls made.
  template <typename F>
  std::string RunFailingAt(int fail_at, F action, int* calls) {
    auto engine = std::make_unique<testing::FailingEngine>(db::MakeEngine("ACCESS"), fail_at);
    testing::FailingEngine& counted = *engine;
    StringOutput out;
    Request request;
    request.out = &out;
    request.database.DBName = "Shop";
    request.database.RecordAddAllowed = request.database.RecordEditAllowed = true;
    request.cgi.form.Add("Orders.Qty", "9");
    request.cgi.form.Add("Orders.Note", "changed");
    request.engine = std::move(engine);
    std::unique_ptr<db::Workspace> workspace = request.engine->CreateWorkspace("WS1", "Admin", "");
    request.workspace = workspace.get();
    std::string page;
    try {
      if (!action(request)) page = out.text();
    } catch (const GatewayError& e) {
      page = ErrorMessage(e);
    }
    *calls = counted.calls();
    return page;
  }

  std::string Orders() const {
    return testing::QueryValue(root_ + "shop/shop.MDB",
                               "SELECT group_concat(OrderID || ':' || Qty || ':' || Note, ';')"
                               " FROM Orders");
  }

  db::DatabaseLocation Location() const { return {root_, "shop", "ACCESS"}; }

  testing::TempDir dir_;
  std::string root_;
};

TEST_F(RecordFaultsTest, AnAddThatFailsAnywhereStoresNothing) {
  const std::string report(kNotFound);
  int calls = 0;
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    const std::string page = RunFailingAt(
        fail_at,
        [&](Request& request) { return AddTBRecord(request, Location(), "Orders", report); },
        &calls);
    if (fail_at > calls) {
      EXPECT_EQ(page, "");
      EXPECT_EQ(Orders(), "1:2:first;2:9:changed");
      break;
    }
    // A database that cannot be opened is reported as held by another user.
    EXPECT_TRUE(page == "Injected failure. (error #3000)" || page == kRefused ||
                (fail_at == 1 && page == ErrorMessage(GatewayError(kErrExclusiveUse))))
        << page;
    EXPECT_EQ(Orders(), "1:2:first");
  }
  EXPECT_GT(calls, 5);
}

TEST_F(RecordFaultsTest, AnEditThatFailsAnywhereChangesNothing) {
  const std::string report(kNotFound);
  int calls = 0;
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    const std::string page = RunFailingAt(
        fail_at,
        [&](Request& request) {
          return EditTBRecord(request, Location(), "Orders.OrderID", "1", report);
        },
        &calls);
    if (fail_at > calls) {
      EXPECT_EQ(page, "");
      EXPECT_EQ(Orders(), "1:9:changed");
      break;
    }
    EXPECT_TRUE(page == "Injected failure. (error #3000)" || page == kRefused) << page;
    EXPECT_EQ(Orders(), "1:2:first");
  }
  EXPECT_GT(calls, 5);
}

}  // namespace
}  // namespace veltro
