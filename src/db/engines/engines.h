// The engines this build has, chosen by database type (the DBTYPE field).
// A new engine lives in a folder of its own beside db/sqlite and db/dbf,
// includes only db/db.h, db/ and the ground floor, and takes one line in the
// table of engines.cc.
#ifndef VELTRO_DB_ENGINES_ENGINES_H_
#define VELTRO_DB_ENGINES_ENGINES_H_

#include <memory>
#include <string>

#include "db/db.h"

namespace veltro {
namespace db {

// True when an engine serves `type`, compared exactly, letter case included.
bool HasEngine(const std::string& type);

// A new engine for `type`; nullptr when no engine serves it.
std::unique_ptr<Engine> MakeEngine(const std::string& type);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_ENGINES_ENGINES_H_
