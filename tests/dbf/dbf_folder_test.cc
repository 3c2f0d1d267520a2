// FoxPro folders opened as SQLite connections: queries over shapelib-made
// tables, every field type checked against python3-dbfread, and damaged or
// truncated files refused with an engine error that names only the file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/dbf/dbf.h"
#include "db/dbf/dbf_table.h"
#include "dbf/dbf_fixture.h"
#include "support/test_support.h"

namespace veltro {
namespace testing {
namespace {

// Opens folders of .dbf tables through db::OpenDbfFolder and checks them with plain SQL on the
// handle it returns. Each fixture writes its files in SetUp, so a test can damage or replace them
// without touching another. Faults found while opening arrive as a GatewayError, which OpenError
// hands back for inspection. Faults met only while reading rows come out of sqlite3_step, so those
// tests step a statement by hand and read the message before the handle closes. Connection closes
// its raw handle when its scope ends, so it must not be copied.
struct Connection {
  explicit Connection(const std::string& folder) : db(db::OpenDbfFolder(folder)) {}
  ~Connection() { sqlite3_close(db); }
  sqlite3* db;
};

// The folder's open error; fails the test when it opens.
GatewayError OpenError(const std::string& folder) {
  // The error is thrown, not returned, so the success path has to be turned into a test failure. A
  // handle that does open is closed at once.
  try {
    sqlite3_close(db::OpenDbfFolder(folder));
  } catch (const GatewayError& error) {
    return error;
  }
  ADD_FAILURE() << "the folder opened";
  // ADD_FAILURE does not leave the function, so callers still need an object to inspect; number 0
  // stands in for no error.
  return GatewayError(0);
}

// The rows are picked so that joins have something to tell apart: Cid has two orders, Ann and Bob
// one each, and Dag none. File names mix upper and lower case on purpose, since the tests look
// tables up in other spellings.
class DbfQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() + "/shop";
    MakeDirs(folder_);
    const std::string customers = folder_ + "/Customers.DBF";
    DbfCreate(customers, {"-n", "ID", "5", "0", "-s", "NAME", "20", "-s", "CITY", "12"});
    DbfAdd(customers, {"1", "Ann", "Oslo"});
    DbfAdd(customers, {"2", "Bob", "Bergen"});
    DbfAdd(customers, {"3", "Cid", "Oslo"});
    DbfAdd(customers, {"4", "Dag", "Oslo"});
    const std::string orders = folder_ + "/orders.dbf";
    DbfCreate(orders,
              {"-n", "ORDERNO", "6", "0", "-n", "CUSTID", "5", "0", "-n", "AMOUNT", "9", "2"});
    DbfAdd(orders, {"100", "3", "12.50"});
    DbfAdd(orders, {"101", "1", "7.25"});
    DbfAdd(orders, {"102", "3", "30"});
    DbfAdd(orders, {"103", "2", "1.5"});
    DbfCreate(folder_ + "/empty.dbf", {"-s", "X", "3"});
    // Sits among the tables to show that a file without the table extension is left out of the
    // schema; the list read from sqlite_master proves it.
    WriteFile(folder_ + "/notes.txt", "not a table");
  }

  TempDir dir_;
  std::string folder_;
};

TEST_F(DbfQueryTest, WhereOrderByAndJoinGiveTheRightRows) {
  Connection c(folder_);
  EXPECT_EQ(QueryDump(c.db, "SELECT NAME FROM Customers WHERE CITY = 'Oslo' ORDER BY NAME DESC"),
            "Dag\nCid\nAnn\n");
  // Order 103 (1.5) falls to the filter, leaving 7.25, 12.5 and 30 in numeric order. The amount
  // written as "30" returns as 30.0 because a column with decimals reads as a real.
  EXPECT_EQ(QueryDump(c.db,
                      "SELECT c.NAME, o.ORDERNO, o.AMOUNT FROM customers c "
                      "JOIN ORDERS o ON o.CUSTID = c.ID WHERE o.AMOUNT > 5 "
                      "ORDER BY o.AMOUNT"),
            "Ann|101|7.25\nCid|100|12.5\nCid|102|30.0\n");
  // COUNT(o.ORDERNO) skips the NULL that the left join gives Dag and yields 0, where COUNT(*)
  // would count his unmatched row as 1.
  EXPECT_EQ(QueryDump(c.db,
                      "SELECT c.NAME, COUNT(o.ORDERNO) FROM customers c LEFT JOIN orders o "
                      "ON o.CUSTID = c.ID GROUP BY c.ID ORDER BY c.ID"),
            "Ann|1\nBob|1\nCid|2\nDag|0\n");
  EXPECT_EQ(QueryDump(c.db, "SELECT COUNT(*) FROM empty"), "0\n");
}

// shapelib is loaded when a table is first read: without it the folder still
// opens, and a query fails with an error that names the library.
TEST_F(DbfQueryTest, WithoutShapelibAQueryFailsWithAnErrorNamingIt) {
  // The name is set without reference to a connection, so it is put back right after the block
  // below, ahead of the checks and the second connection.
  db::SetShapelibNameForTest("libshp-missing.so.2");
  std::string message;
  int rc = SQLITE_OK;
  {
    Connection c(folder_);
    sqlite3_stmt* statement = nullptr;
    // Preparing succeeds because the columns are already known from opening the folder; the
    // failure belongs to the first step, which has to fetch a record.
    EXPECT_EQ(sqlite3_prepare_v2(c.db, "SELECT NAME FROM Customers", -1, &statement, nullptr),
              SQLITE_OK);
    rc = sqlite3_step(statement);
    // Copied into a string here because the text belongs to the connection, which is closed at the
    // end of this block.
    message = sqlite3_errmsg(c.db);
    sqlite3_finalize(statement);
  }
  db::SetShapelibNameForTest("libshp.so.2");
  EXPECT_EQ(rc, SQLITE_ERROR);
  EXPECT_NE(message.find("cannot be read: the library libshp-missing.so.2"), std::string::npos)
      << message;
  // A failed load must not stick: with the right name back, a new connection in the same process
  // reads all four records.
  Connection c(folder_);
  EXPECT_EQ(QueryDump(c.db, "SELECT COUNT(*) FROM Customers"), "4\n");
}

TEST_F(DbfQueryTest, TablesAreNamedByTheirFilesAndFoundInAnyCase) {
  Connection c(folder_);
  // The extension is dropped whether it was written .DBF or .dbf, while the rest of the name keeps
  // its spelling on disk.
  EXPECT_EQ(QueryDump(c.db, "SELECT name FROM sqlite_master ORDER BY name"),
            "Customers\nempty\norders\n");
  EXPECT_EQ(QueryDump(c.db, "SELECT name FROM CUSTOMERS WHERE id = 2"), "Bob\n");
  // The folder itself is found as a Windows file system finds it.
  Connection upper(dir_.path() + "/SHOP");
  EXPECT_EQ(QueryDump(upper.db, "SELECT COUNT(*) FROM orders"), "4\n");
}

TEST_F(DbfQueryTest, RowidIsTheRecordNumber) {
  Connection c(folder_);
  // Record numbers start at 1, so Bob, the second record added, is rowid 2.
  EXPECT_EQ(QueryDump(c.db, "SELECT rowid, NAME FROM customers WHERE rowid IN (2, 4)"),
            "2|Bob\n4|Dag\n");
  // Text that spells an integer still matches, as it would against an ordinary SQLite rowid.
  EXPECT_EQ(QueryDump(c.db, "SELECT NAME FROM customers WHERE rowid = '3'"), "Cid\n");
  // These are the first numbers outside the valid range 1 to 4 on either side; both must give no
  // rows instead of an error.
  EXPECT_EQ(QueryDump(c.db, "SELECT NAME FROM customers WHERE rowid = 0 OR rowid = 5"), "");
  // A fractional key must match nothing; cutting 1.5 down to 1 would wrongly return Ann.
  EXPECT_EQ(QueryDump(c.db, "SELECT NAME FROM customers WHERE rowid = 1.5"), "");
  EXPECT_EQ(QueryDump(c.db, "SELECT rowid FROM customers ORDER BY rowid DESC LIMIT 1"), "4\n");
}

TEST_F(DbfQueryTest, TablesCannotBeChanged) {
  Connection c(folder_);
  // sqlite3_exec both prepares and steps, so a refusal at either stage satisfies the check.
  for (const char* sql : {"INSERT INTO customers (ID, NAME) VALUES (9, 'Eve')",
                          "UPDATE customers SET NAME = 'x'", "DELETE FROM orders"}) {
    EXPECT_NE(sqlite3_exec(c.db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  EXPECT_EQ(QueryDump(c.db, "SELECT COUNT(*) FROM customers"), "4\n");
}

TEST(DbfFolderTest, MissingFolderIsNotFound) {
  TempDir dir;
  const GatewayError error = OpenError(dir.path() + "/nowhere");
  EXPECT_EQ(error.number(), db::kErrDatabaseNotFound);
  EXPECT_EQ(error.text(), "Couldn't find file 'nowhere'.");
  // A plain file at the given path counts as a missing folder too, with the same error number.
  WriteFile(dir.path() + "/plain", "a file, not a folder");
  EXPECT_EQ(OpenError(dir.path() + "/plain").number(), db::kErrDatabaseNotFound);
}

// Counts this process's open descriptors through Linux's /proc. Listing the directory itself holds
// one descriptor, which is included in each call and so cancels out when two counts are compared.
int OpenFileCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Every table of a folder is checked when it opens, but only the tables a
// query reads hold their files open, so large folders stay within the
// process's file limit.
TEST(DbfFolderTest, OnlyTablesThatAreReadHoldFilesOpen) {
  TempDir dir;
  std::vector<uint32_t> blocks;
  const std::string memo = FptBytes({"memo"}, &blocks);
  for (int i = 0; i < 40; ++i) {
    const std::string name = dir.path() + "/t" + std::to_string(i);
    // ID holds the table's index, so the row read from t7 proves that the right file was opened.
    // All the tables share the same memo bytes, and therefore the same block number.
    WriteRawTable(name + ".dbf", {{"ID", 'N', 3, 0}, {"BODY", 'M', 10, 0}},
                  {{{std::to_string(i), std::to_string(blocks[0])}}});
    WriteFile(name + ".fpt", memo);
  }
  const int before = OpenFileCount();
  Connection c(dir.path());
  // Opening has looked at 40 tables with their memo files, 80 files in all, and must have closed
  // every one of them again.
  EXPECT_EQ(OpenFileCount(), before);
  EXPECT_EQ(QueryDump(c.db, "SELECT a.ID, b.BODY FROM t7 a, t9 b"), "7|memo\n");
  // Two tables were read, each with a .dbf and a .fpt, hence at most four more descriptors. Fewer
  // is also fine, as files may be closed after the query.
  EXPECT_LE(OpenFileCount(), before + 4);
}

// A table with every field type, blanks in every field of one record, a
// deleted record and Latin-1 text, read both here and by dbfread.
class DbfTypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint32_t> blocks;
    // The three memos cover a line break inside the text, a text longer than one block, and an
    // empty memo that is still present, unlike a blank block number.
    WriteFile(dir_.path() + "/people.fpt",
              FptBytes({"First memo\r\nwith two lines", std::string(150, 'x'), ""}, &blocks));
    const std::vector<RawField> fields = {
        {"NAME", 'C', 12, 0}, {"AGE", 'N', 3, 0},    {"SALARY", 'N', 10, 2}, {"RATIO", 'F', 12, 4},
        {"BORN", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0}, {"NOTES", 'M', 10, 0}};
    const auto block = [&](int i) { return std::to_string(blocks[static_cast<size_t>(i)]); };
    // The second record carries the deleted flag. The fourth leaves its fields blank, with "?" as
    // the flag that is neither true nor false.
    WriteRawTable(dir_.path() + "/people.dbf", fields,
                  {{{"M\xFCller", "42", "1234.50", "0.2500", "19840229", "T", block(0)}},
                   {{"gone", "1", "1.00", "1.0", "20000101", "F", ""}, true},
                   {{"  Lead", "-7", "-0.75", "1.5e3", "20231231", "n", block(1)}},
                   {{"", "", "", "", "", "?", ""}},
                   {{"Zoe", "0", "0.00", "0", "19991111", "y", block(2)}}});
  }

  TempDir dir_;
};

TEST_F(DbfTypesTest, ValuesMatchWhatDbfreadReads) {
  Connection c(dir_.path());
  const std::string ours = QueryDump(c.db, "SELECT * FROM people");
  EXPECT_EQ(ours, DbfreadDump(dir_.path() + "/people.dbf"));
  // The literal repeats the comparison so that a mistake shared with dbfread would still show. A
  // blank text field gives an empty string while other blank fields give NULL, and Zoe's empty
  // memo is an empty string, not NULL.
  EXPECT_EQ(ours,
            "M\xFCller|42|1234.5|0.25|1984-02-29|1|First memo\r\nwith two lines\n"
            "  Lead|-7|-0.75|1500.0|2023-12-31|0|" +
                std::string(150, 'x') +
                "\n"
                "|NULL|NULL|NULL|NULL|NULL|NULL\n"
                "Zoe|0|0.0|0.0|1999-11-11|1|\n");
  // The deleted record 2 is skipped, but the records after it keep their numbers.
  EXPECT_EQ(QueryDump(c.db, "SELECT rowid FROM people"), "1\n3\n4\n5\n");
}

TEST_F(DbfTypesTest, ColumnsCarryTheirDeclaredTypes) {
  Connection c(dir_.path());
  // An N field is INTEGER with no decimals, as AGE, and REAL with some, as SALARY.
  EXPECT_EQ(QueryDump(c.db, "SELECT name, type FROM pragma_table_info('people')"),
            "NAME|TEXT\nAGE|INTEGER\nSALARY|REAL\nRATIO|REAL\nBORN|DATE\nACTIVE|BOOLEAN\n"
            "NOTES|MEMO\n");
}

TEST_F(DbfTypesTest, DatesAndFlagsCompareInSql) {
  Connection c(dir_.path());
  // Dates are ISO text, so comparing them as text follows the calendar. Müller fails on 1984 and
  // Lead on the flag, which leaves Zoe.
  EXPECT_EQ(QueryDump(c.db, "SELECT NAME FROM people WHERE BORN >= '1990-01-01' AND ACTIVE = 1"),
            "Zoe\n");
  EXPECT_EQ(QueryDump(c.db, "SELECT NAME FROM people WHERE NOTES LIKE 'First%'"), "M\xFCller\n");
}

}  // namespace
}  // namespace testing
}  // namespace veltro

namespace veltro {
namespace testing {
namespace {

// Overwrites `size` bytes in place, lowest first, as .dbf headers store numbers: 60000 is 0xEA60
// and becomes 60 EA. The string must already reach past at + size.
void PutLittle(std::string* bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i)
    (*bytes)[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

class DbfDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() + "/data";
    MakeDirs(folder_);
    file_ = folder_ + "/Stock.dbf";
    DbfCreate(file_, {"-s", "ITEM", "10", "-n", "QTY", "4", "0"});
    for (int i = 0; i < 5; ++i) DbfAdd(file_, {"item" + std::to_string(i), std::to_string(i)});
    // The intact bytes are kept so that each damaged variant starts from the same sound table
    // instead of from the previous damage.
    good_ = ReadFile(file_);
  }

  // The engine error for the folder after `bytes` replaced the table file.
  void ExpectDamaged(const std::string& bytes, const std::string& what) {
    WriteFile(file_, bytes);
    const GatewayError error = OpenError(folder_);
    EXPECT_EQ(error.number(), db::kErrEngine) << what;
    EXPECT_NE(error.text().find("'Stock.dbf'"), std::string::npos) << what << ": " << error.text();
    // The message may name the file but must not reveal the directory it lies in.
    EXPECT_EQ(error.text().find(dir_.path()), std::string::npos) << error.text();
  }

  TempDir dir_;
  std::string folder_, file_, good_;
};

TEST_F(DbfDamageTest, HeaderThatDoesNotFitTheFileIsAnEngineError) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int size;
  };
  // Offsets follow the .dbf header: record count at 4, header length at 8, record length at 10,
  // then 32-byte field descriptors from 32, with the width 16 bytes into each. A record takes 1 +
  // 10 + 4 = 15 bytes, the first being the deletion flag, so a length of 9 cannot hold its fields.
  const Case cases[] = {
      {"record count beyond the file", 4, 6, 4},
      {"record count of 2^31", 4, 0x80000000u, 4},
      {"header length beyond the file", 8, 60000, 2},
      {"header length inside the fixed part", 8, 20, 2},
      {"record length beyond the file", 10, 4000, 2},
      {"record length shorter than its fields", 10, 9, 2},
      {"record length of zero", 10, 0, 2},
      {"field width of zero", 32 + 16, 0, 1},
      {"field without a name", 32, 0, 1},
      {"two fields of one name", 64, 'I', 1},
  };
  for (const Case& c : cases) {
    std::string bytes = good_;
    if (std::string(c.what) == "two fields of one name") {
      // A whole 11-byte name has to change here, which PutLittle cannot do, so this case ignores
      // its number. The explicit length keeps the NUL padding that a plain literal would lose.
      bytes.replace(64, 11, std::string("ITEM\0\0\0\0\0\0\0", 11));
    } else {
      PutLittle(&bytes, c.at, c.value, c.size);
    }
    ExpectDamaged(bytes, c.what);
  }
  ExpectDamaged("", "empty file");
  ExpectDamaged(good_.substr(0, 20), "shorter than a header");
}

TEST_F(DbfDamageTest, FileCutAnywhereBeforeItsLastRecordEndsIsRefused) {
  // Both lengths are read from the file itself, low byte first. The unsigned casts stop a byte of
  // 0x80 or more from turning negative and spoiling the sum.
  const size_t header = static_cast<unsigned char>(good_[8]) | static_cast<unsigned char>(good_[9])
                                                                   << 8;
  const size_t record =
      static_cast<unsigned char>(good_[10]) | static_cast<unsigned char>(good_[11]) << 8;
  const size_t data_end = header + 5 * record;
  ASSERT_LE(data_end, good_.size());
  for (size_t length = 0; length < data_end; ++length) {
    ExpectDamaged(good_.substr(0, length), "cut at " + std::to_string(length));
    // One failure ends the loop, since the remaining lengths would mostly repeat it.
    if (HasFailure()) break;
  }
  // Only the end-of-file mark gone: still whole.
  WriteFile(file_, good_.substr(0, data_end));
  Connection c(folder_);
  EXPECT_EQ(QueryDump(c.db, "SELECT SUM(QTY) FROM Stock"), "10\n");
}

TEST_F(DbfDamageTest, FileShrunkAfterOpeningFailsTheQuery) {
  // Large enough that reading it is not served from one stdio buffer.
  std::vector<RawRecord> records(5000, RawRecord{{"thing", "7"}});
  // 5000 records of 15 bytes make about 75,000 bytes, and half of them vanish after the folder was
  // opened and checked as whole.
  WriteRawTable(file_, {{"ITEM", 'C', 10, 0}, {"QTY", 'N', 4, 0}}, records);
  Connection c(folder_);
  std::filesystem::resize_file(file_, std::filesystem::file_size(file_) / 2);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(c.db, "SELECT * FROM Stock", -1, &statement, nullptr), SQLITE_OK);
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  // Ending with SQLITE_DONE would mean that a shortened table passed for a complete one.
  EXPECT_EQ(rc, SQLITE_ERROR);
  EXPECT_NE(std::string(sqlite3_errmsg(c.db)).find("'Stock.dbf' is damaged"), std::string::npos)
      << sqlite3_errmsg(c.db);
  sqlite3_finalize(statement);
}

class DbfMemoDamageTest : public ::testing::Test {
 protected:
  // Leaves the memo file unwritten on purpose: one test needs it missing, and the others write
  // their own version.
  void SetUp() override {
    std::vector<uint32_t> blocks;
    memo_ = FptBytes({"a memo"}, &blocks);
    WriteRawTable(dir_.path() + "/notes.dbf", {{"ID", 'N', 3, 0}, {"BODY", 'M', 10, 0}},
                  {{{"1", std::to_string(blocks[0])}}});
  }

  // The error that reading the memo column gives; empty when it reads.
  std::string QueryError(const std::string& memo_bytes, const std::string& block) {
    // Upper case here against notes.dbf in lower case, so a sound result also shows that the memo
    // file is found in any case.
    WriteFile(dir_.path() + "/NOTES.FPT", memo_bytes);
    WriteRawTable(dir_.path() + "/notes.dbf", {{"ID", 'N', 3, 0}, {"BODY", 'M', 10, 0}},
                  {{{"1", block}}});
    Connection c(dir_.path());
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(c.db, "SELECT BODY FROM notes", -1, &statement, nullptr),
              SQLITE_OK);
    // The table has one record, so a single step either returns it or shows the error.
    const int rc = sqlite3_step(statement);
    std::string error = rc == SQLITE_ROW ? "" : sqlite3_errmsg(c.db);
    sqlite3_finalize(statement);
    return error;
  }

  TempDir dir_;
  std::string memo_;
};

TEST_F(DbfMemoDamageTest, MissingOrShortMemoFileIsAnEngineError) {
  // Has to run before the next lines create the memo file.
  GatewayError missing = OpenError(dir_.path());
  EXPECT_EQ(missing.number(), db::kErrEngine);
  EXPECT_EQ(missing.text(), "The memo file 'notes.fpt' of the table file 'notes.dbf' is missing.");
  // 100 bytes end inside the 512-byte header of a memo file.
  WriteFile(dir_.path() + "/notes.fpt", memo_.substr(0, 100));
  GatewayError short_file = OpenError(dir_.path());
  EXPECT_EQ(short_file.number(), db::kErrEngine);
  EXPECT_NE(short_file.text().find("'notes.fpt' is damaged"), std::string::npos);
}

TEST_F(DbfMemoDamageTest, MemoBlocksOutsideTheFileFailTheQuery) {
  std::string long_length = memo_;
  PutBig32(&long_length, 512 + 4, 1000);
  std::string huge_length = memo_;
  // Added in 32 bits, 520 + 0xFFFFFFF0 wraps to 504, which would seem to lie within the file; the
  // length check has to withstand that.
  PutBig32(&huge_length, 512 + 4, 0xFFFFFFF0u);
  const struct {
    std::string bytes, block, expected;
  } cases[] = {
      {memo_, "8", ""},  // sound, and the memo file found as NOTES.FPT
      {memo_, "9", "a memo block lies outside the file"},
      {memo_, "4294967295", "a memo block lies outside the file"},
      {memo_, "2", "a memo block lies outside the file"},  // inside the header
      {long_length, "8", "a memo length does not fit the file"},
      {huge_length, "8", "a memo length does not fit the file"},
      {memo_, "8x", "holds no block number"},
  };
  for (const auto& c : cases) {
    const std::string error = QueryError(c.bytes, c.block);
    // Searching for an empty text always succeeds, so the sound case needs an exact comparison.
    if (c.expected.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.expected), std::string::npos) << c.block << ": " << error;
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace veltro
