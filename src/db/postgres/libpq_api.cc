/*
 * Binds the libpq functions at run time and hands them out as one table of pointers. LoadLibpq
 * goes through the lazy loader and publishes the table in `loaded`; Libpq reads that pointer
 * without the loader's lock, so a successful LoadLibpq has to come first.
 */
#include "db/postgres/libpq_api.h"

#include <atomic>

#include "platform/shared_library.h"

namespace veltro {
namespace db {
namespace {

// The chain stops at the first name that is not found, so true means that each pointer listed was
// bound. A field added to LibpqApi needs its line here too.
bool BindLibpq(const SharedLibrary& library, LibpqApi* api) {
  return library.Bind("PQconnectdbParams", &api->connectdb_params) &&
         library.Bind("PQstatus", &api->status) &&
         library.Bind("PQerrorMessage", &api->error_message) &&
         library.Bind("PQfinish", &api->finish) && library.Bind("PQexec", &api->exec) &&
         library.Bind("PQexecParams", &api->exec_params) &&
         library.Bind("PQresultStatus", &api->result_status) &&
         library.Bind("PQresultErrorField", &api->result_error_field) &&
         library.Bind("PQtransactionStatus", &api->transaction_status) &&
         library.Bind("PQclear", &api->clear) && library.Bind("PQntuples", &api->ntuples) &&
         library.Bind("PQnfields", &api->nfields) && library.Bind("PQfname", &api->fname) &&
         library.Bind("PQftype", &api->ftype) && library.Bind("PQfmod", &api->fmod) &&
         library.Bind("PQftable", &api->ftable) && library.Bind("PQftablecol", &api->ftablecol) &&
         library.Bind("PQgetvalue", &api->getvalue) &&
         library.Bind("PQgetisnull", &api->getisnull) &&
         library.Bind("PQcmdTuples", &api->cmd_tuples) &&
         library.Bind("PQconninfoParse", &api->conninfo_parse) &&
         library.Bind("PQconninfoFree", &api->conninfo_free) &&
         library.Bind("PQconnectionUsedPassword", &api->connection_used_password);
}

LazyLibrary<LibpqApi>& Library() {
  static LazyLibrary<LibpqApi> library("libpq.so.5", BindLibpq);
  return library;
}

// What the last load found, read without the loader's lock on every call.
std::atomic<const LibpqApi*> loaded{nullptr};

}  // namespace

// A failed load leaves `loaded` as it was: null until the first success, the earlier table after
// one.
const LibpqApi* LoadLibpq() {
  const LibpqApi* api = Library().Get();
  if (api != nullptr) loaded.store(api);
  return api;
}

const LibpqApi& Libpq() { return *loaded.load(std::memory_order_relaxed); }

std::string LibpqName() { return Library().soname(); }

// `loaded` is not touched here: Libpq() changes its answer only when a later LoadLibpq succeeds.
void SetLibpqNameForTest(const std::string& soname) { Library().ResetForTest(soname); }

}  // namespace db
}  // namespace veltro
