// Real gateway processes racing for one database, and one killed while it
// adds: the database must hold exactly what the gateway reported as added,
// and stay sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "query_lines.h"
#include "test_support.h"

namespace veltro {
namespace {

using testing::ExecSql;
using testing::Fields;
using testing::GatewaySite;
using testing::QueryLines;

constexpr char kSettings[] =
    "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\nRecordAddAllowed=1\r\n"
    "RecordEditAllowed=1\r\nTabularReportAllowed=1\r\n";

// One add request written to its own folder, ready to be run.
struct PreparedAdd {
  std::string data_file;
  std::string output_file;
};

class RecordConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.AddDatabase("shop", kSettings);
    ExecSql(db(),
            "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Qty INTEGER, Note TEXT);"
            "CREATE TABLE WWWSecurity (TableName TEXT, RecID TEXT, RecWritePublic TEXT);"
            "INSERT INTO WWWSecurity VALUES ('Orders', 'NEW', 'Yes');");
  }
  std::string db() const { return site_.DatabaseFile("shop"); }

  PreparedAdd Prepare(const std::string& tag, const Fields& record) {
    const std::string folder = site_.root() + "/" + tag;
    testing::MakeDirs(folder);
    Fields fields = {{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Orders"}};
    fields.insert(fields.end(), record.begin(), record.end());
    PreparedAdd add{folder + "/request.ini", folder + "/response.out"};
    testing::WriteFile(add.data_file,
                       GatewaySite::DataFileText(GatewaySite::Form("shop", fields),
                                                 testing::CgiValues(), add.output_file,
                                                 folder));
    return add;
  }

  // Forks one gateway per request; each waits until `gate` is closed.
  pid_t Start(const PreparedAdd& add, int gate_read, int gate_write) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate_write);
      char c;
      while (read(gate_read, &c, 1) > 0) {
      }
      const std::string exe = site_.executable();
      execl(exe.c_str(), exe.c_str(), add.data_file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  std::string IntegrityCheck() {
    const std::vector<std::string> result = QueryLines(db(), "PRAGMA integrity_check");
    return result.empty() ? "" : result[0];
  }

  GatewaySite site_;
};

// Adds take turns in the write slot: all of them store their record.
TEST_F(RecordConcurrencyTest, SimultaneousAddsAllAdd) {
  constexpr int kAdds = 20;
  std::vector<PreparedAdd> adds;
  for (int i = 0; i < kAdds; ++i) {
    adds.push_back(Prepare("add" + std::to_string(i), {{"Orders.Qty", std::to_string(i)}}));
  }
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (const PreparedAdd& add : adds) pids.push_back(Start(add, gate[0], gate[1]));
  close(gate[0]);
  close(gate[1]);  // all go at once
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);

  std::vector<std::string> reported;
  for (int i = 0; i < kAdds; ++i) {
    const std::string output = testing::ReadFile(adds[i].output_file);
    EXPECT_NE(output.find("\r\nAdded 1 record(s).\r\n"), std::string::npos) << i << ":\n"
                                                                             << output;
    reported.push_back(std::to_string(i));
  }
  std::vector<std::string> stored = QueryLines(db(), "SELECT Qty FROM Orders");
  std::sort(stored.begin(), stored.end());
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(stored, reported);
  EXPECT_EQ(IntegrityCheck(), "ok");
}

// Another process holding the write slot, with a change of its own not yet
// stored, keeps add and edit out once the wait is over: add says the
// database is in exclusive use, and neither changes anything. A query
// meanwhile reads the last committed state at once.
TEST_F(RecordConcurrencyTest, WriteSlotHeldElsewhereRefusesAddAndEditButNotQueries) {
  ExecSql(db(), "PRAGMA journal_mode = WAL; INSERT INTO Orders VALUES (1, 1, 'a');");
  const Fields add = {{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Orders"},
                      {"Orders.Qty", "2"}};
  const Fields edit = {{"DBACTION", "EditDBRecord"}, {"KEYFIELD0", "Orders.OrderID"},
                       {"KEYVALUE0", "1"}, {"Orders.Note", "edited"}};
  const Fields query = {{"DBACTION", "Query"}, {"FIELDS0", "Note"}, {"FROM0", "Orders"}};
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; UPDATE Orders SET Note = 'held'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  const testing::VeltroRun held_query = site_.Run(GatewaySite::Form("shop", query));
  const testing::VeltroRun held_add = site_.Run(GatewaySite::Form("shop", add));
  const testing::VeltroRun held_edit = site_.Run(GatewaySite::Form("shop", edit));
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  EXPECT_NE(held_query.output.find("<TD ALIGN=CENTER>a</TD>"), std::string::npos)
      << held_query.output;
  EXPECT_NE(held_add.output.find("(error #3045)"), std::string::npos) << held_add.output;
  EXPECT_EQ(held_edit.output.rfind("HTTP/1.0 500", 0), 0u) << held_edit.output;
  EXPECT_EQ(QueryLines(db(), "SELECT * FROM Orders"), std::vector<std::string>{"1|1|a"});

  const testing::VeltroRun free_add = site_.Run(GatewaySite::Form("shop", add));
  EXPECT_NE(free_add.output.find("\r\nAdded 1 record(s).\r\n"), std::string::npos)
      << free_add.output;
}

// The kill lands at a different point of the add on each round: before the
// open, while the record is written, after the commit. Whatever it hits, the
// file stays sound, a record is either whole or absent, and no lock is left
// behind for the next request.
TEST_F(RecordConcurrencyTest, AddKilledMidwayLeavesTheDatabaseIntact) {
  const std::string note(8 << 20, 'n');
  const PreparedAdd add = Prepare("big", {{"Orders.Qty", "1"}, {"Orders.Note", note}});
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t pid = Start(add, gate[0], gate[1]);
    close(gate[0]);
    close(gate[1]);
    usleep(round * 10000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(IntegrityCheck(), "ok");
    for (const std::string& length : QueryLines(db(), "SELECT length(Note) FROM Orders")) {
      EXPECT_EQ(length, std::to_string(note.size()));
    }
  }
  const std::string before = QueryLines(db(), "SELECT count(*) FROM Orders")[0];
  const testing::VeltroRun run = site_.Run(GatewaySite::Form(
      "shop", {{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Orders"}, {"Orders.Qty", "2"}}));
  EXPECT_NE(run.output.find("\r\nAdded 1 record(s).\r\n"), std::string::npos) << run.output;
  EXPECT_EQ(QueryLines(db(), "SELECT count(*) FROM Orders")[0],
            std::to_string(std::stoi(before) + 1));
  EXPECT_EQ(IntegrityCheck(), "ok");
}

}  // namespace
}  // namespace veltro
