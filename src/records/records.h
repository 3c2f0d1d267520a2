// Record maintenance: record-level rights from the database's WWWSecurity
// table, and the add, edit and delete actions of the record forms.
#ifndef VELTRO_RECORDS_RECORDS_H_
#define VELTRO_RECORDS_RECORDS_H_

#include <string>

#include "db/db.h"
#include "request/request.h"

namespace veltro {

// May the request's web user read or write record `record_id` (or "NEW") of
// `table`? `mode` is "READ" or "WRITE". Never throws: a failure grants READ
// and refuses WRITE.
bool CheckRecordSecurity(const Request& request, db::Database& database, const std::string& table,
                         const std::string& record_id, const std::string& mode);

// Each works on the database at `location` through the request's engine
// and workspace, and gives true when it changed the database; on every
// other path it has written its own line and gives false. Engine errors
// pass to the caller.
bool AddTBRecord(Request& request, const db::DatabaseLocation& location, const std::string& table,
                 const std::string& report_name);
bool EditTBRecord(Request& request, const db::DatabaseLocation& location,
                  const std::string& key_field, const std::string& key_value,
                  const std::string& report_name);
bool DeletersRecord(Request& request, const db::DatabaseLocation& location,
                    const std::string& key_field, const std::string& key_value,
                    const std::string& report_name);

}  // namespace veltro

#endif  // VELTRO_RECORDS_RECORDS_H_
