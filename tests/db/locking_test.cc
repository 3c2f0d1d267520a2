// How opens share a database, between real processes: a forked child holds
// the database open (and may write through it) until the test lets it go.
// Readers never wait for a writer; writers take turns in the one write slot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "db_fixture.h"

namespace veltro {
namespace db {
namespace {

using veltro::testing::QueryValue;

// A child process that opens the database, does `work` through it and
// keeps it open until Release (or until it is killed).
class Holder {
 public:
  Holder(const std::string& file, bool exclusive,
         const std::function<void(Database&)>& work = nullptr) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      char status = 'y';
      try {
        SqliteEngine engine;
        auto workspace = engine.CreateWorkspace("WS1", "Admin", "");
        auto database = workspace->OpenDatabase(file, exclusive, false);
        if (work) work(*database);
        (void)!write(ready[1], &status, 1);
        char go;
        (void)!read(release[0], &go, 1);
        database->Close();
      } catch (...) {
        status = 'n';
        (void)!write(ready[1], &status, 1);
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char status = 'n';
    EXPECT_EQ(read(ready[0], &status, 1), 1);
    close(ready[0]);
    EXPECT_EQ(status, 'y') << "the holder could not open the database";
  }

  ~Holder() { Release(); }

  // Makes the child close the database and waits for it to end.
  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Ends the child where it stands, as a crash would.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(release_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// Changes every Qty through an open record set.
void SetEveryQty(Database& database, const std::string& qty) {
  auto set = database.OpenRecordset("Orders", Recordset::kTable);
  for (; !set->Eof(); set->MoveNext()) {
    set->Edit();
    set->FieldByName("Qty")->SetValue(qty);
    set->Update();
  }
}

class LockingTest : public DbTest {
 protected:
  std::string Qtys() { return QueryValue(file_, "SELECT group_concat(Qty) FROM Orders"); }
  // Each thread opens through a workspace of its own, as each request does.
  int ErrorInOwnWorkspace(const std::function<void(Workspace&)>& action) {
    auto workspace = engine_.CreateWorkspace("WS2", "Admin", "");
    return ErrorOf([&] { action(*workspace); });
  }
};

TEST_F(LockingTest, SharedOpensWorkBesideEachOther) {
  Holder holder(file_, /*exclusive=*/false);
  auto database = Open(false, false);
  auto set = database->OpenRecordset("SELECT count(*) FROM Orders", Recordset::kDynaset);
  EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "3");
  auto read_only = Open(false, true);
  EXPECT_TRUE(read_only->HasTable("Orders"));
}

TEST_F(LockingTest, AReadWriteOpenSwitchesTheFileToTheWalJournal) {
  Open(false, true)->Close();
  EXPECT_EQ(QueryValue(file_, "PRAGMA journal_mode"), "delete");
  Open(false, false)->Close();
  EXPECT_EQ(QueryValue(file_, "PRAGMA journal_mode"), "wal");
}

// While another process holds the write slot, with a write of its own not
// yet stored: every reader reads the last committed state at once; an
// exclusive open waits for the slot and gives 3045, a delete through a
// shared open waits and gives 3218, and neither stores anything.
TEST_F(LockingTest, WhileAnotherProcessHoldsTheWriteSlotReadersReadAndWritersWait) {
  Open(false, false)->Close();  // in the WAL journal
  Holder holder(file_, /*exclusive=*/true, [](Database& db) { SetEveryQty(db, "7"); });
  for (bool read_only : {true, false}) {
    auto database = Open(false, read_only);
    auto set = database->OpenRecordset("SELECT group_concat(Qty) FROM Orders", Recordset::kDynaset);
    EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "10,3,12");
  }
  int exclusive_error = 0, delete_error = 0;
  std::thread exclusive([&] {
    exclusive_error =
        ErrorInOwnWorkspace([&](Workspace& ws) { ws.OpenDatabase(file_, true, false); });
  });
  std::thread deleter([&] {
    delete_error = ErrorInOwnWorkspace([&](Workspace& ws) {
      auto database = ws.OpenDatabase(file_, false, false);
      auto set = database->OpenRecordset("Orders", Recordset::kTable);
      set->Delete();
    });
  });
  exclusive.join();
  deleter.join();
  EXPECT_EQ(exclusive_error, kErrExclusiveUse);
  EXPECT_EQ(delete_error, kErrLocked);
  holder.Release();
  EXPECT_EQ(Qtys(), "7,7,7");
}

// A writer that finds the slot taken gets it as soon as the holder closes.
TEST_F(LockingTest, AWaitingWriterGetsTheSlotWhenItIsFreed) {
  Open(false, false)->Close();
  Holder holder(file_, /*exclusive=*/true);
  std::thread release([&] {
    usleep(300 * 1000);
    holder.Release();
  });
  auto database = Open(true, false);
  release.join();
  SetEveryQty(*database, "8");
  database->Close();
  EXPECT_EQ(Qtys(), "8,8,8");
}

// Readers of any kind, in this process or another, keep no writer out; a
// reader's record sets keep reading the state it opened on.
TEST_F(LockingTest, ReadersNeverKeepAWriterOut) {
  Holder holder(file_, /*exclusive=*/false);
  auto reader = Open(false, true);
  auto writer = Open(true, false);
  SetEveryQty(*writer, "5");
  writer->Close();
  auto deleter = Open(false, false);
  auto rows = deleter->OpenRecordset("Orders", Recordset::kTable);
  rows->Delete();
  deleter->Close();
  auto set = reader->OpenRecordset("SELECT group_concat(Qty) FROM Orders", Recordset::kDynaset);
  EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "10,3,12");
  EXPECT_EQ(Qtys(), "5,5");
}

// An exclusive open's writes are stored together when it closes: another
// program reads the state before them meanwhile and cannot write; a
// database dropped without Close (a request that failed) stores none.
TEST_F(LockingTest, AnExclusiveOpenStoresItsWritesWhenItCloses) {
  auto database = Open(true, false);
  SetEveryQty(*database, "11");
  std::string out, err;
  EXPECT_EQ(
      veltro::testing::RunProgram(
          {"/usr/bin/sqlite3", file_, "SELECT group_concat(Qty) FROM Orders;"}, "", &out, &err),
      0)
      << err;
  EXPECT_EQ(out, "10,3,12\n");
  EXPECT_NE(veltro::testing::RunProgram({"/usr/bin/sqlite3", file_, "UPDATE Orders SET Qty = 0;"},
                                        "", nullptr, &err),
            0);
  EXPECT_NE(err.find("locked"), std::string::npos) << err;
  database->Close();
  EXPECT_EQ(Qtys(), "11,11,11");

  auto dropped = Open(true, false);
  SetEveryQty(*dropped, "99");
  dropped.reset();
  EXPECT_EQ(Qtys(), "11,11,11");
  EXPECT_EQ(ErrorOf([&] { Open(true, false)->Close(); }), 0);
}

// Starts a write far larger than the cache in a child, through SQLite
// itself in whatever journal the file is in, and kills the child while the
// write is half done: its pages have reached the file or the log.
void KillMidWrite(const std::string& file) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA cache_size = 1; BEGIN IMMEDIATE; UPDATE Orders SET Qty = 1;"
                 "CREATE TABLE Bulk AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                 "i + 1 FROM n WHERE i < 20000) SELECT randomblob(200) AS b FROM n;",
                 nullptr, nullptr, nullptr);
    (void)!write(ready[1], "y", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A writer killed with its write half done, in either journal, leaves the
// file as it was before that write, and nothing that stops a reader (a
// read-only one first of all) or the next writer.
TEST_F(LockingTest, AKilledWriterLeavesNothingThatStopsAReader) {
  for (const char* journal : {"wal", "delete"}) {
    SCOPED_TRACE(journal);
    veltro::testing::ExecSql(file_, std::string("PRAGMA journal_mode = ") + journal + ";");
    KillMidWrite(file_);
    auto reader = Open(false, true);
    auto set = reader->OpenRecordset("SELECT group_concat(Qty) FROM Orders", Recordset::kDynaset);
    EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "10,3,12");
    EXPECT_FALSE(reader->HasTable("Bulk"));
    reader->Close();
    auto writer = Open(true, false);
    writer->OpenRecordset("Orders", Recordset::kTable)->Edit();
    writer->Close();
    EXPECT_EQ(QueryValue(file_, "PRAGMA integrity_check"), "ok");
  }
}

// A folder the gateway cannot write to keeps a database in the rollback
// journal, and it still reads; so does one left in the WAL journal there
// (copied in after a write elsewhere), which no writer can change.
TEST_F(LockingTest, ADatabaseInAReadOnlyFolderStillReads) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser writes to any folder";
  for (const char* journal : {"delete", "wal"}) {
    SCOPED_TRACE(journal);
    veltro::testing::ExecSql(file_, std::string("PRAGMA journal_mode = ") + journal + ";");
    chmod(dir_.path().c_str(), 0555);
    for (bool read_only : {true, false}) {
      auto database = Open(false, read_only);
      auto set = database->OpenRecordset("SELECT count(*) FROM Orders", Recordset::kDynaset);
      EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "3");
    }
    chmod(dir_.path().c_str(), 0755);
    EXPECT_EQ(QueryValue(file_, "PRAGMA journal_mode"), journal);
  }
}

// The schema is not trusted: a view may not make the engine run what is not
// harmless (here a pragma's table); views of plain functions still read.
TEST_F(LockingTest, TheSchemaIsNotTrusted) {
  veltro::testing::ExecSql(file_,
                           "CREATE VIEW Plain AS SELECT upper(Item) AS u FROM Orders;"
                           "CREATE VIEW Columns AS SELECT name FROM pragma_table_info('Orders');");
  auto database = Open(false, true);
  auto plain = database->OpenRecordset("Plain", Recordset::kDynaset);
  EXPECT_EQ(plain->FieldAt(0).GetValue().ToText(), "PEN");
  EXPECT_NE(ErrorOf([&] { database->OpenRecordset("Columns", Recordset::kDynaset); }), 0);
}

}  // namespace
}  // namespace db
}  // namespace veltro
