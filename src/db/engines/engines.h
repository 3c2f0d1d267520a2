// The engines this build has, chosen by database type (the DBTYPE field).
// The only folder that knows them all: a new engine (a server's, such as
// PostgreSQL, in db/postgres) lives in a folder of its own beside db/sqlite
// and db/dbf, implements db/db.h with the neutral parts of db/ and the ground
// floor (db/dbf also builds on db/sqlite), and takes one line in the table of
// engines.cc. The dispatcher and the actions never name an engine.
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
