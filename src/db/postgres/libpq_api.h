// The libpq functions the engine calls, from libpq loaded when a link is
// first opened: requests that open no link never load it and the libraries
// it needs (TLS, Kerberos, LDAP).
#ifndef VELTRO_DB_POSTGRES_LIBPQ_API_H_
#define VELTRO_DB_POSTGRES_LIBPQ_API_H_

#include <libpq-fe.h>

#include <string>

namespace veltro {
namespace db {

struct LibpqApi {
  decltype(&::PQconnectdbParams) connectdb_params;
  decltype(&::PQstatus) status;
  decltype(&::PQerrorMessage) error_message;
  decltype(&::PQfinish) finish;
  decltype(&::PQexec) exec;
  decltype(&::PQexecParams) exec_params;
  decltype(&::PQresultStatus) result_status;
  decltype(&::PQresultErrorField) result_error_field;
  decltype(&::PQtransactionStatus) transaction_status;
  decltype(&::PQclear) clear;
  decltype(&::PQntuples) ntuples;
  decltype(&::PQnfields) nfields;
  decltype(&::PQfname) fname;
  decltype(&::PQftype) ftype;
  decltype(&::PQfmod) fmod;
  decltype(&::PQftable) ftable;
  decltype(&::PQftablecol) ftablecol;
  decltype(&::PQgetvalue) getvalue;
  decltype(&::PQgetisnull) getisnull;
  decltype(&::PQcmdTuples) cmd_tuples;
  decltype(&::PQconninfoParse) conninfo_parse;
  decltype(&::PQconninfoFree) conninfo_free;
  decltype(&::PQconnectionUsedPassword) connection_used_password;
};

// The functions, libpq loaded on the first call; null when it or one of
// them cannot be found.
const LibpqApi* LoadLibpq();

// The functions of the loaded library.
// REQUIRES: LoadLibpq() returned them (every connection's opening does).
const LibpqApi& Libpq();

// The name libpq is looked for under, for messages.
std::string LibpqName();

// Test seam: the next LoadLibpq looks for the library as `soname`.
void SetLibpqNameForTest(const std::string& soname);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_LIBPQ_API_H_
