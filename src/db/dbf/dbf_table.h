// One open .dbf table file, read record by record through shapelib, with its
// memo file when it has memo fields.
#ifndef VELTRO_DB_DBF_DBF_TABLE_H_
#define VELTRO_DB_DBF_DBF_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "db/dbf/dbf_header.h"
#include "db/dbf/fpt_memo_file.h"

namespace veltro {
namespace db {

// Where a table's files are, and the base names that messages give them.
struct DbfTableFiles {
  std::string path;
  std::string name;       // e.g. "orders.dbf"
  std::string memo_path;  // empty when the folder has no memo file for it
  std::string memo_name;  // e.g. "orders.fpt"
};

class DbfTable {
 public:
  DbfTable() = default;
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;
  ~DbfTable();

  // Reads and checks the table file's header and, when it has memo fields,
  // the memo file's. False with a description in `problem` that names the
  // files by base name only. Holds no file open: a folder's tables are all
  // checked, and only those a query reads are opened.
  bool Open(const DbfTableFiles& files, std::string* problem);

  // Opens the files for reading, on the first call; false with `problem`
  // when they no longer agree with the checked header.
  bool StartReading(std::string* problem);

  const DbfTableFiles& files() const { return files_; }
  const DbfLayout& layout() const { return layout_; }
  // REQUIRES: StartReading succeeded and the table has memo fields.
  const FptMemoFile& memo() const { return *memo_; }

  // Copies record `index` (from 0, below the record count) into `record`;
  // false when it cannot be read (not started, or the file shrank).
  bool ReadRecord(int64_t index, std::string* record) const;

 private:
  bool OpenMemo(std::string* problem);
  std::string TableFile() const;

  struct Handle;
  Handle* handle_ = nullptr;
  DbfTableFiles files_;
  DbfLayout layout_;
  std::unique_ptr<FptMemoFile> memo_;
};

// Test seam: tables first read after this look for shapelib as `soname`.
void SetShapelibNameForTest(const std::string& soname);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_DBF_DBF_TABLE_H_
