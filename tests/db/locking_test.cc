// Exclusive and shared opens between two real processes: a forked child
// holds the database open until the test lets it go.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db_fixture.h"

namespace veltro {
namespace db {
namespace {

// A child process that opens the database and keeps it open until Release.
class Holder {
 public:
  Holder(const std::string& file, bool exclusive) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      char status = 'y';
      try {
        DBEngine engine;
        auto workspace = engine.CreateWorkspace("WS1", "Admin", "");
        auto database = workspace->OpenDatabase(file, exclusive, false);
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

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

using LockingTest = DbTest;

TEST_F(LockingTest, SharedOpensWorkBesideEachOther) {
  Holder holder(file_, /*exclusive=*/false);
  auto database = Open(false, false);
  auto set = database->OpenRecordset("SELECT count(*) FROM Orders", Recordset::kDynaset);
  EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "3");
  auto read_only = Open(false, true);
  EXPECT_TRUE(read_only->HasTable("Orders"));
}

TEST_F(LockingTest, AnyOpenFailsWith3045WhileAnotherProcessHoldsItExclusively) {
  Holder holder(file_, /*exclusive=*/true);
  struct Case {
    bool exclusive;
    bool read_only;
  } cases[] = {{false, false}, {false, true}, {true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exclusive " << c.exclusive << " read-only "
                                      << c.read_only);
    try {
      Open(c.exclusive, c.read_only);
      ADD_FAILURE() << "opened";
    } catch (const GatewayError& e) {
      EXPECT_EQ(e.number(), kErrExclusiveUse);
      EXPECT_EQ(e.text(), "");
    }
  }
  holder.Release();
  auto database = Open(true, false);
  EXPECT_TRUE(database->HasTable("Orders"));
}

TEST_F(LockingTest, ExclusiveOpenFailsWhileAnotherProcessHasItOpenShared) {
  Holder holder(file_, /*exclusive=*/false);
  EXPECT_EQ(ErrorOf([&] { Open(true, false); }), kErrExclusiveUse);
  holder.Release();
  EXPECT_EQ(ErrorOf([&] { Open(true, false); }), 0);
}

// Each shared open keeps its shared lock, so a write through one cannot
// commit while another process has the file open: it fails after the wait
// and stores nothing; once the other open ends it goes through.
TEST_F(LockingTest, AWriteThroughASharedOpenWaitsForOtherSharedOpens) {
  // The child starts before this process has the file open: a forked child
  // would take over SQLite's record of this process's locks.
  Holder holder(file_, /*exclusive=*/false);
  auto database = Open(false, false);
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  EXPECT_EQ(ErrorOf([&] { set->Delete(); }), kErrLocked);
  holder.Release();
  EXPECT_EQ(set->FieldAt(1).GetValue().ToText(), "Pen");
  set->Delete();
  database->Close();
  EXPECT_EQ(veltro::testing::QueryValue(file_, "SELECT group_concat(Item) FROM Orders"),
            "Ink,Pad");
}

TEST_F(LockingTest, ExclusiveOpenKeepsItsLockAcrossItsOwnWrites) {
  auto database = Open(true, false);
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  set->Edit();
  set->FieldAt(2).SetValue("11");
  set->Update();
  // Another program, with no busy wait, finds the file locked.
  std::string err;
  EXPECT_NE(veltro::testing::RunProgram({"/usr/bin/sqlite3", file_, "SELECT count(*) FROM Orders;"},
                                        "", nullptr, &err),
            0);
  EXPECT_NE(err.find("locked"), std::string::npos) << err;
  database->Close();
  std::string out;
  EXPECT_EQ(veltro::testing::RunProgram({"/usr/bin/sqlite3", file_, "SELECT Qty FROM Orders;"},
                                        "", &out, &err),
            0);
  EXPECT_EQ(out, "11\n3\n12\n");
}

}  // namespace
}  // namespace db
}  // namespace veltro
