/*
 * Opens a .dbf file in two stages. Open reads the header with plain file calls, parses it, checks
 * the memo file if one is needed, and keeps the layout but no open file. StartReading loads
 * shapelib on first use, opens the file through it and compares its view of the header with that
 * layout; ReadRecord works only after that. The loaded library is shared by all tables, while each
 * DbfTable owns its shapelib handle and memo file.
 */
#include "db/dbf/dbf_table.h"

#include <shapefil.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/shared_library.h"

namespace veltro {
namespace db {
namespace {

// shapelib reports through its hooks on standard error; a damaged file is
// reported through `problem` instead.
void IgnoreShapelibMessage(const char*) {}

// shapelib, loaded when a table is first read: requests on other databases
// never load it.
struct ShapelibApi {
  // decltype takes the signatures from shapefil.h without linking against the library.
  decltype(&::SASetupDefaultHooks) setup_default_hooks;
  decltype(&::DBFOpenLL) open;
  decltype(&::DBFReadTuple) read_tuple;
  decltype(&::DBFClose) close;
};

bool BindShapelib(const SharedLibrary& library, ShapelibApi* api) {
  return library.Bind("SASetupDefaultHooks", &api->setup_default_hooks) &&
         library.Bind("DBFOpenLL", &api->open) && library.Bind("DBFReadTuple", &api->read_tuple) &&
         library.Bind("DBFClose", &api->close);
}

LazyLibrary<ShapelibApi>& Shapelib() {
  static LazyLibrary<ShapelibApi> library("libshp.so.2", BindShapelib);
  return library;
}

// Succeeds for a short file too: the header is cut to the bytes really read, and ParseDbfHeader
// judges them. With a stated length of 97 and a file of 60 bytes, the second read gives 28 bytes
// and the header ends at 60.
bool ReadHeader(const std::string& path, std::string* header, uint64_t* file_size) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  struct stat info;
  bool ok = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    *file_size = static_cast<uint64_t>(info.st_size);
    header->resize(kDbfFixedHeaderSize);
    header->resize(std::fread(header->data(), 1, header->size(), file));
    const int length = DbfHeaderLength(*header);
    if (length > kDbfFixedHeaderSize) {
      header->resize(static_cast<size_t>(length));
      const size_t rest = static_cast<size_t>(length - kDbfFixedHeaderSize);
      header->resize(kDbfFixedHeaderSize +
                     std::fread(header->data() + kDbfFixedHeaderSize, 1, rest, file));
    }
  }
  std::fclose(file);
  return ok;
}

}  // namespace

// Pairs the open file with the functions that opened it. Being defined here, it keeps shapelib's
// types out of dbf_table.h.
struct DbfTable::Handle {
  const ShapelibApi* api = nullptr;
  DBFHandle dbf = nullptr;
};

void SetShapelibNameForTest(const std::string& soname) { Shapelib().ResetForTest(soname); }

DbfTable::~DbfTable() {
  if (handle_ != nullptr) {
    if (handle_->dbf != nullptr) handle_->api->close(handle_->dbf);
    delete handle_;
  }
}

bool DbfTable::Open(const DbfTableFiles& files, std::string* problem) {
  files_ = files;
  std::string header;
  uint64_t file_size = 0;
  if (!ReadHeader(files.path, &header, &file_size)) {
    *problem = TableFile() + " cannot be read.";
    return false;
  }
  std::string detail;
  if (!ParseDbfHeader(header, file_size, &layout_, &detail)) {
    *problem = TableFile() + " is damaged: " + detail + ".";
    return false;
  }
  if (layout_.HasMemoFields()) {
    if (files.memo_path.empty()) {
      *problem = "The memo file '" + files.memo_name + "' of the table file '" + files.name +
                 "' is missing.";
      return false;
    }
    if (!OpenMemo(problem)) return false;
    // The memo file was opened just to check its header. Dropping the object closes it, and
    // StartReading makes a new one.
    memo_.reset();
  }
  return true;
}

bool DbfTable::StartReading(std::string* problem) {
  if (handle_ != nullptr) return true;
  const ShapelibApi* api = Shapelib().Get();
  if (api == nullptr) {
    *problem =
        TableFile() + " cannot be read: the library " + Shapelib().soname() + " cannot be loaded.";
    return false;
  }
  SAHooks hooks;
  api->setup_default_hooks(&hooks);
  // Set after the defaults are filled in, which would otherwise overwrite it.
  hooks.Error = IgnoreShapelibMessage;
  const DBFHandle dbf = api->open(files_.path.c_str(), "rb", &hooks);
  // The library reads the header again on its own; both readings must agree
  // (the file may have been replaced in between).
  if (dbf == nullptr || dbf->nRecords != layout_.record_count ||
      dbf->nRecordLength != layout_.record_length || dbf->nHeaderLength != layout_.header_length ||
      dbf->nFields != static_cast<int>(layout_.fields.size())) {
    // No Handle owns dbf yet, so the destructor would not close it.
    if (dbf != nullptr) api->close(dbf);
    *problem = TableFile() + " is damaged: its header cannot be read.";
    return false;
  }
  handle_ = new Handle{api, dbf};
  return !layout_.HasMemoFields() || OpenMemo(problem);
}

bool DbfTable::OpenMemo(std::string* problem) {
  memo_ = std::make_unique<FptMemoFile>();
  std::string detail;
  if (!memo_->Open(files_.memo_path, &detail)) {
    *problem = "The memo file '" + files_.memo_name + "' is damaged: " + detail + ".";
    return false;
  }
  return true;
}

std::string DbfTable::TableFile() const { return "The table file '" + files_.name + "'"; }

bool DbfTable::ReadRecord(int64_t index, std::string* record) const {
  if (handle_ == nullptr || index < 0 || index >= layout_.record_count) return false;
  // The cast cannot lose digits: StartReading made sure that record_count equals shapelib's int
  // nRecords, and index is below it.
  const char* tuple = handle_->api->read_tuple(handle_->dbf, static_cast<int>(index));
  if (tuple == nullptr) return false;
  // shapelib returns its own buffer, which the next read reuses, so each cursor needs a copy.
  record->assign(tuple, static_cast<size_t>(layout_.record_length));
  return true;
}

}  // namespace db
}  // namespace veltro
