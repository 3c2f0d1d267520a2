/*
 * Maps a database type to a new engine through one constant table; HasEngine and MakeEngine both
 * look it up with Find, so they agree on which types are served.
 */
#include "db/engines/engines.h"

#include "db/dbf/dbf_engine.h"
#include "db/postgres/postgres_engine.h"
#include "db/sqlite/sqlite_engine.h"

namespace veltro {
namespace db {
namespace {

template <typename T>
std::unique_ptr<Engine> Make() {
  return std::make_unique<T>();
}

struct EngineEntry {
  const char* type;
  std::unique_ptr<Engine> (*make)();
};

constexpr EngineEntry kEngines[] = {
    {"ACCESS", Make<SqliteEngine>},
    {"FoxPro 2.6", Make<DbfEngine>},
    {"PostgreSQL", Make<PostgresEngine>},
};

// The result points into the constant table, so it stays valid for the program's life.
const EngineEntry* Find(const std::string& type) {
  for (const EngineEntry& entry : kEngines) {
    if (type == entry.type) return &entry;
  }
  return nullptr;
}

}  // namespace

bool HasEngine(const std::string& type) { return Find(type) != nullptr; }

std::unique_ptr<Engine> MakeEngine(const std::string& type) {
  const EngineEntry* entry = Find(type);
  return entry == nullptr ? nullptr : entry->make();
}

}  // namespace db
}  // namespace veltro
