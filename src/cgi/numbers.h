// Number conversions of the data file's values.
#ifndef VELTRO_CGI_NUMBERS_H_
#define VELTRO_CGI_NUMBERS_H_

#include <cstdint>
#include <string_view>

#include "cgi/cgi.h"

namespace veltro {

// A whole number, blanks around it allowed; throws GatewayError 13 for any
// other text and 6 for one beyond 64 bits.
int64_t ParseWholeNumber(std::string_view text);

// The signed number that the text begins with (after blanks); 0 when none.
int64_t LeadingNumber(std::string_view text);

// The key-list walk: up to `limit` (name, value) pairs of a section, in file order.
NameValueTable WalkKeyList(const IniFile& data_file, std::string_view section, size_t limit);

}  // namespace veltro

#endif  // VELTRO_CGI_NUMBERS_H_
