// Placeholder so that the tree links until the report renderer lands.
// DELETE THIS FILE in the commit that adds the real RenderReport.
#include "report/report.h"

namespace veltro {

void RenderReport(Request&, const std::string&, const std::string&, const std::string&,
                  const std::string&, const std::string&, db::Recordset&) {
  throw GatewayError(kErrDbAction);
}

}  // namespace veltro
