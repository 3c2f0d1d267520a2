// Record sets for the renderer tests, made from column names and rows.
#ifndef VELTRO_TESTS_REPORT_REPORT_RECORDS_H_
#define VELTRO_TESTS_REPORT_REPORT_RECORDS_H_

#include <memory>
#include <string>
#include <vector>

#include "report/memory_recordset.h"

namespace veltro {
namespace testing {

class ReportRecords {
 public:
  std::unique_ptr<db::Recordset> Make(std::vector<std::string> names,
                                      std::vector<Row> rows) {
    return std::make_unique<MemoryRecordset>(std::move(names), std::move(rows));
  }
};

}  // namespace testing
}  // namespace veltro

#endif  // VELTRO_TESTS_REPORT_REPORT_RECORDS_H_
