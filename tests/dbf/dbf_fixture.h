// Table files for the FoxPro tests, written by tools of shapelib (the
// command-line tools where they can, its library for the field types the
// tools cannot write), memo files written here, and a reading of any table
// by python3-dbfread to check what the gateway reads against.
#ifndef VELTRO_TESTS_DBF_DBF_FIXTURE_H_
#define VELTRO_TESTS_DBF_DBF_FIXTURE_H_

#include <gtest/gtest.h>
#include <shapefil.h>
#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace veltro {
namespace testing {

// dbfcreate FILE ARGS... (-s NAME WIDTH, -n NAME WIDTH DECIMALS).
inline void DbfCreate(const std::string& file, const std::vector<std::string>& fields) {
  std::vector<std::string> argv = {"/usr/bin/dbfcreate", file};
  argv.insert(argv.end(), fields.begin(), fields.end());
  std::string err;
  ASSERT_EQ(RunProgram(argv, "", nullptr, &err), 0) << err;
}

// dbfadd FILE VALUES..., one record.
inline void DbfAdd(const std::string& file, const std::vector<std::string>& values) {
  std::vector<std::string> argv = {"/usr/bin/dbfadd", file};
  argv.insert(argv.end(), values.begin(), values.end());
  std::string err;
  ASSERT_EQ(RunProgram(argv, "", nullptr, &err), 0) << err;
}

struct RawField {
  std::string name;
  char type;
  int width;
  int decimals;
};

// A record: each field's bytes as the file holds them (left aligned and
// blank padded by shapelib), and whether it is marked deleted.
struct RawRecord {
  std::vector<std::string> values;
  bool deleted = false;
};

// Writes a table of any field types through shapelib's own writer.
inline void WriteRawTable(const std::string& file, const std::vector<RawField>& fields,
                          const std::vector<RawRecord>& records) {
  DBFHandle dbf = DBFCreate(file.c_str());
  ASSERT_NE(dbf, nullptr) << file;
  for (const RawField& field : fields) {
    ASSERT_GE(
        DBFAddNativeFieldType(dbf, field.name.c_str(), field.type, field.width, field.decimals), 0);
  }
  for (size_t r = 0; r < records.size(); ++r) {
    for (size_t f = 0; f < fields.size(); ++f) {
      const int row = static_cast<int>(r), column = static_cast<int>(f);
      ASSERT_TRUE(DBFWriteAttributeDirectly(dbf, row, column,
                                            const_cast<char*>(records[r].values[f].c_str())));
    }
    if (records[r].deleted) DBFMarkRecordDeleted(dbf, static_cast<int>(r), 1);
  }
  DBFClose(dbf);
}

inline void PutBig32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A FoxPro memo file with blocks of 64 bytes; memo i (from 0) starts at the
// block that MemoBlocks gives. Type 1 is text.
inline std::string FptBytes(const std::vector<std::string>& memos, std::vector<uint32_t>* blocks,
                            uint32_t type = 1) {
  constexpr uint32_t kBlock = 64;
  std::string bytes(512, '\0');
  bytes[7] = static_cast<char>(kBlock);
  for (const std::string& memo : memos) {
    blocks->push_back(static_cast<uint32_t>(bytes.size() / kBlock));
    const size_t at = bytes.size();
    bytes.resize(at + 8);
    PutBig32(&bytes, at, type);
    PutBig32(&bytes, at + 4, static_cast<uint32_t>(memo.size()));
    bytes += memo;
    bytes.resize((bytes.size() + kBlock - 1) / kBlock * kBlock, '\0');
  }
  PutBig32(&bytes, 0, static_cast<uint32_t>(bytes.size() / kBlock));
  return bytes;
}

// The table's records as python3-dbfread reads them (deleted ones left out),
// one line per record, values joined by "|": NULL, 1/0 for flags, dates as
// YYYY-MM-DD, numbers as Python writes them, text as its bytes.
inline std::string DbfreadDump(const std::string& file) {
  static const char kScript[] = R"(
import datetime, sys
import dbfread
out = sys.stdout.buffer
for record in dbfread.DBF(sys.argv[1], encoding='latin-1'):
    cells = []
    for value in record.values():
        if value is None: cell = 'NULL'
        elif isinstance(value, bool): cell = '1' if value else '0'
        elif isinstance(value, datetime.date): cell = value.isoformat()
        elif isinstance(value, (int, float)): cell = repr(value)
        else: cell = value
        cells.append(cell.encode('latin-1'))
    out.write(b'|'.join(cells) + b'\n')
)";
  std::string out, err;
  EXPECT_EQ(RunProgram({"/usr/bin/python3", "-c", kScript, file}, "", &out, &err), 0) << err;
  return out;
}

// A column value written the way DbfreadDump writes it.
inline std::string DumpCell(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: return "NULL";
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: {
      char text[64];
      auto end =
          std::to_chars(text, text + sizeof text, sqlite3_column_double(statement, column)).ptr;
      std::string cell(text, end);
      if (cell.find_first_of(".en") == std::string::npos) cell += ".0";
      return cell;
    }
    default:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_blob(statement, column)),
                         static_cast<size_t>(sqlite3_column_bytes(statement, column)));
  }
}

// Runs `sql` on `db`; the rows in DbfreadDump's form. Fails the test when the
// statement fails.
inline std::string QueryDump(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  std::string dump;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i > 0) dump += "|";
      dump += DumpCell(statement, i);
    }
    dump += "\n";
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return dump;
}

}  // namespace testing
}  // namespace veltro

#endif  // VELTRO_TESTS_DBF_DBF_FIXTURE_H_
