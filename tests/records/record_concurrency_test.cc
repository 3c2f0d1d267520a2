// Real gateway processes racing for one database, and one killed while it
// adds: the database must hold exactly what the gateway reported as added,
// and stay sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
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
    "RecordEditAllowed=1\r\nRecordDeleteAllowed=1\r\nTabularReportAllowed=1\r\n";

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
    Fields fields = {{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Orders"}};
    fields.insert(fields.end(), record.begin(), record.end());
    return PrepareRequest(tag, fields);
  }

  PreparedAdd PrepareRequest(const std::string& tag, const Fields& fields) {
    const std::string folder = site_.root() + "/" + tag;
    testing::MakeDirs(folder);
    PreparedAdd add{folder + "/request.ini", folder + "/response.out"};
    testing::WriteFile(add.data_file,
                       GatewaySite::DataFileText(GatewaySite::Form("shop", fields),
                                                 testing::CgiValues(), add.output_file, folder));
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
    EXPECT_NE(output.find("\r\nAdded 1 record(s).\r\n"), std::string::npos) << i << ":\n" << output;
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
  const Fields add = {{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Orders"}, {"Orders.Qty", "2"}};
  const Fields edit = {{"DBACTION", "EditDBRecord"},
                       {"KEYFIELD0", "Orders.OrderID"},
                       {"KEYVALUE0", "1"},
                       {"Orders.Note", "edited"}};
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

// Adds, edits and deletes, each on a record of its own, all at once; some of
// the writers are killed at random moments. Each change that was not killed
// reports success and is stored; a killed one is stored whole or not at all.
// Queries afterwards read the last committed state, and the file is sound.
TEST_F(RecordConcurrencyTest, WritersKilledAtRandomLeaveQueriesTheLastCommittedState) {
  std::string rows;
  for (int id = 1; id <= 48; ++id) {
    rows += "INSERT INTO Orders VALUES (" + std::to_string(id) + ", " + std::to_string(id) +
            ", 'kept');";
  }
  ExecSql(db(), rows);
  std::mt19937 random(20261220);  // fixed, so that a failure repeats
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    struct Change {
      int kind;  // 0 add, 1 edit, 2 delete
      int key;   // the record edited or deleted; the Qty added
      PreparedAdd files;
      pid_t pid = -1;
      bool killed = false;
    };
    std::vector<Change> changes;
    for (int i = 0; i < 24; ++i) {
      const int kind = i % 3;
      const int key = kind == 0 ? 1000 + round * 100 + i : round * 16 + i / 3 * 2 + kind;
      Fields fields;
      if (kind == 0) {
        fields = {{"DBACTION", "AddDBRecord"},
                  {"TABLENAME0", "Orders"},
                  {"Orders.Qty", std::to_string(key)},
                  {"Orders.Note", "added"}};
      } else {
        fields = {{"DBACTION", kind == 1 ? "EditDBRecord" : "DeleteDBRecord"},
                  {"KEYFIELD0", "Orders.OrderID"},
                  {"KEYVALUE0", std::to_string(key)}};
        if (kind == 1)
          fields.insert(fields.end(), {{"Orders.Qty", "-1"}, {"Orders.Note", "edited"}});
      }
      const std::string tag = "r" + std::to_string(round) + "-" + std::to_string(i);
      changes.push_back({kind, key, PrepareRequest(tag, fields)});
    }
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    for (Change& change : changes) change.pid = Start(change.files, gate[0], gate[1]);
    close(gate[0]);
    close(gate[1]);
    std::vector<size_t> victims;
    for (size_t i = 0; i < changes.size(); ++i) {
      if (random() % 3 == 0) victims.push_back(i);
    }
    for (size_t i : victims) {
      usleep(random() % 30000);
      kill(changes[i].pid, SIGKILL);
    }
    for (Change& change : changes) {
      int status = 0;
      waitpid(change.pid, &status, 0);
      change.killed = WIFSIGNALED(status);
    }

    for (const Change& change : changes) {
      SCOPED_TRACE(::testing::Message() << "kind " << change.kind << " key " << change.key);
      const std::string key = std::to_string(change.key);
      std::string stored;
      bool done = false;
      if (change.kind == 0) {
        stored = QueryLines(db(), "SELECT count(*) FROM Orders WHERE Qty = " + key)[0];
        done = stored == "1";
        EXPECT_TRUE(done || stored == "0") << stored;
      } else {
        const std::vector<std::string> row =
            QueryLines(db(), "SELECT Qty || '|' || Note FROM Orders WHERE OrderID = " + key);
        stored = row.empty() ? "gone" : row[0];
        if (change.kind == 1) {
          done = stored == "-1|edited";
          EXPECT_TRUE(done || stored == key + "|kept") << stored;
        } else {
          done = stored == "gone";
          EXPECT_TRUE(done || stored == key + "|kept") << stored;
        }
      }
      if (change.killed) continue;
      const std::string output = testing::ReadFile(change.files.output_file);
      const char* outcome = change.kind == 0   ? "Added 1 record(s)."
                            : change.kind == 1 ? "was successfully updated."
                                               : "was successfully deleted.";
      EXPECT_NE(output.find(outcome), std::string::npos) << output;
      EXPECT_TRUE(done) << stored;
    }

    const testing::VeltroRun query = site_.Run(GatewaySite::Form(
        "shop", {{"DBACTION", "Query"}, {"FIELDS0", "OrderID, Qty"}, {"FROM0", "Orders"}}));
    const std::string count = QueryLines(db(), "SELECT count(*) FROM Orders")[0];
    EXPECT_NE(
        query.output.find("Number of Records:</TH><TD ALIGN=RIGHT COLSPAN=2> <I>" + count + "</I>"),
        std::string::npos)
        << count << "\n"
        << query.output;
    EXPECT_EQ(IntegrityCheck(), "ok");
  }
}

}  // namespace
}  // namespace veltro
