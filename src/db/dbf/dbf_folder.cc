/*
 * Presents a folder of .dbf files as one in-memory SQLite database. OpenDbfFolder checks the
 * folder, has FindTables pair the table files with their memo files, registers that list as the
 * module's catalog and then runs one create statement per table. A table is tied to its files by
 * its index, so the catalog must keep the order of the list. Each failure after the connection is
 * opened closes it before throwing.
 */
#include <dirent.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "db/db.h"
#include "db/dbf/dbf.h"
#include "db/dbf/dbf_module.h"
#include "platform/platform.h"

namespace veltro {
namespace db {
namespace {

// Expects an extension of four characters, dot included. The name must be longer than that, so a
// file called just ".dbf" is no table.
bool HasExtension(const std::string& name, const char* extension) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, extension) == 0;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder's regular files, sorted so that the tables come out the same
// on every open.
std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    throw GatewayError(kErrEngine, "The folder '" + BaseName(folder) + "' cannot be read.");
  }
  while (const dirent* entry = readdir(dir)) {
    // The name is copied at once, because the next readdir may overwrite the entry.
    std::string name = entry->d_name;
    if (IsRegularFile(folder + "/" + name)) names.push_back(std::move(name));
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// One entry per table name; names that differ only in letter case would be
// one table to SQLite, so the first of them wins.
std::vector<std::pair<std::string, DbfTableFiles>> FindTables(const std::string& folder) {
  const std::vector<std::string> names = ListFiles(folder);
  std::map<std::string, std::string> memo_by_stem;
  for (const std::string& name : names) {
    if (HasExtension(name, ".fpt")) {
      // emplace keeps the first entry: of "NOTES.FPT" and "notes.fpt" the former sorts first and
      // is used.
      memo_by_stem.emplace(Lower(name.substr(0, name.size() - 4)), name);
    }
  }
  std::vector<std::pair<std::string, DbfTableFiles>> tables;
  std::map<std::string, bool> seen;
  for (const std::string& name : names) {
    if (!HasExtension(name, ".dbf")) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    // The lowered key serves only for comparing; the table is named by the stem as the file spells
    // it.
    const std::string key = Lower(stem);
    // SQLite keeps these names for itself.
    if (key.rfind("sqlite_", 0) == 0 || !seen.emplace(key, true).second) continue;
    DbfTableFiles files;
    files.path = folder + "/" + name;
    files.name = name;
    const auto memo = memo_by_stem.find(key);
    if (memo != memo_by_stem.end()) {
      files.memo_path = folder + "/" + memo->second;
      files.memo_name = memo->second;
    } else {
      // Without a memo file only the expected name is filled in, "notes.fpt" for "notes.dbf", and
      // no path is assigned.
      files.memo_name = stem + ".fpt";
    }
    tables.emplace_back(stem, std::move(files));
  }
  return tables;
}

}  // namespace

sqlite3* OpenDbfFolder(const std::string& folder_name) {
  std::string folder = ResolveFileName(folder_name);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat info;
  if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw GatewayError(kErrDatabaseNotFound, "Couldn't find file '" + BaseName(folder_name) + "'.");
  }
  const auto tables = FindTables(folder);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails, so it must be closed here too;
    // closing a null one does nothing.
    sqlite3_close(db);
    throw GatewayError(kErrEngine, "The engine cannot open a connection.");
  }
  std::vector<DbfTableFiles> catalog;
  for (const auto& table : tables) catalog.push_back(table.second);
  if (RegisterDbfModule(db, std::move(catalog)) != SQLITE_OK) {
    sqlite3_close(db);
    throw GatewayError(kErrEngine, "The engine cannot read table files.");
  }
  // The index passed here is the table's place in the catalog registered above. One table that
  // cannot be created fails the whole folder.
  for (size_t i = 0; i < tables.size(); ++i) {
    const std::string sql = DbfCreateTableSql(tables[i].first, i);
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The message is copied first, since freeing the error and closing the connection end the
      // life of its source.
      std::string message = error != nullptr ? error : sqlite3_errmsg(db);
      sqlite3_free(error);
      sqlite3_close(db);
      throw GatewayError(kErrEngine, message);
    }
  }
  return db;
}

}  // namespace db
}  // namespace veltro
