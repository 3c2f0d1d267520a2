// Placeholder so that the tree links until the record actions land.
// DELETE THIS FILE in the commit that adds the real record actions.
#include "records/records.h"

namespace veltro {

bool AddTBRecord(Request&, const std::string&, const std::string&, const std::string&,
                 const std::string&, const std::string&, const std::string&) {
  throw GatewayError(kErrDbAction);
}
bool EditTBRecord(Request&, const std::string&, const std::string&, const std::string&,
                  const std::string&, const std::string&, const std::string&,
                  const std::string&) {
  throw GatewayError(kErrDbAction);
}
bool DeletersRecord(Request&, const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&, const std::string&,
                    const std::string&) {
  throw GatewayError(kErrDbAction);
}

}  // namespace veltro
