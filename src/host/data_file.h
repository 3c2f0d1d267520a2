// The data file the gateway reads: its "CGI", "Accept", "System" and
// "Extra Headers" sections made from the request, and the text of the whole
// file. Every key and value is checked to stay on its own line.
#ifndef VELTRO_HOST_DATA_FILE_H_
#define VELTRO_HOST_DATA_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace veltro {
namespace host {

struct DataFileSection {
  std::string name;
  HeaderList entries;
};

// The "CGI" section's variables of `request`; a header the request does not
// have gives no line. The password appears only with a checked login.
HeaderList CgiVariables(const HttpRequest& request);

// The "Accept" section: one key per media range of the Accept headers, with
// its parameters as value, or "Yes" when it has none.
HeaderList AcceptEntries(const HttpRequest& request);

// The "Extra Headers" section: the headers that have no "CGI" variable,
// without Authorization and Proxy-Authorization, each name once.
HeaderList ExtraHeaderEntries(const HttpRequest& request);

// Seconds that local time is ahead of GMT now.
int64_t LocalGmtOffset();

// The file's text, sections in the order given. Throws GatewayError 500 for
// a key or value that could start a line of its own (callers never pass one).
std::string DataFileText(const std::vector<DataFileSection>& sections);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_DATA_FILE_H_
