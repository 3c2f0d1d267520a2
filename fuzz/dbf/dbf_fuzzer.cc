// The FoxPro table reader on arbitrary files: the input is a .dbf file and,
// after a line holding only "%%", its .fpt memo file. The folder is opened
// and every column of every record read; damage must end in an error.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/gateway_error.h"
#include "common/fuzz_input.h"
#include "common/scratch_folder.h"
#include "db/dbf/dbf.h"

namespace {

void WriteBytes(const std::string& path, std::string_view bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = veltro::fuzz::MakeScratchFolder();
  const auto parts = veltro::fuzz::SplitParts(veltro::fuzz::InputText(data, size), 2);
  WriteBytes(folder + "/t.dbf", parts[0]);
  if (parts[1].empty()) {
    std::remove((folder + "/t.fpt").c_str());
  } else {
    WriteBytes(folder + "/t.fpt", parts[1]);
  }
  try {
    sqlite3* db = veltro::db::OpenDbfFolder(folder);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rowid, * FROM t", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          sqlite3_column_bytes(statement, i);
        }
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
  } catch (const veltro::GatewayError&) {
  }
  return 0;
}
