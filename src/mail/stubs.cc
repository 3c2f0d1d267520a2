// Placeholder so that the tree links until mail sending lands.
// DELETE THIS FILE in the commit that adds the real SendMailMessage.
#include "mail/mail.h"

namespace veltro {

bool SendMailMessage(Request&, const std::string&, const std::string&, const std::string&) {
  throw GatewayError(kErrDbAction);
}

}  // namespace veltro
