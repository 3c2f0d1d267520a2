/*
 * Turns a Basic Authorization value into a user and a password; the caller's struct is written
 * only after the last check, so a refused header leaves it as it was.
 */
#include "host/basic_auth.h"

#include "base/ascii_case.h"
#include "host/text.h"

namespace veltro {
namespace host {
namespace {

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool DecodeBase64(std::string_view text, std::string* out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Four digits carry three bytes; a single digit left over holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int digit = Base64Digit(c);
    if (digit < 0) return false;
    bits = (bits << 6) | static_cast<unsigned>(digit);
    count += 6;
    // "QQ" gives 16 and 16: 12 bits, of which the upper 8 are 65, "A"; the 4 left over are dropped
    // at the end.
    if (count >= 8) {
      count -= 8;
      out->push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return true;
}

}  // namespace

bool DecodeBasicCredentials(std::string_view header_value, BasicCredentials* out) {
  std::string_view value = TrimBlanks(header_value);
  size_t space = value.find(' ');
  if (space == std::string_view::npos || !EqualsNoCase(value.substr(0, space), "Basic")) {
    return false;
  }
  std::string decoded;
  if (!DecodeBase64(TrimBlanks(value.substr(space + 1)), &decoded)) return false;
  // The first colon splits, so a password may hold colons and a user name can't.
  size_t colon = decoded.find(':');
  if (colon == 0 || colon == std::string::npos || HasControlCharacter(decoded)) return false;
  out->user = decoded.substr(0, colon);
  out->password = decoded.substr(colon + 1);
  return true;
}

}  // namespace host
}  // namespace veltro
