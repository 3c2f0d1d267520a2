// Small text helpers of the host: splitting, HTTP tokens, and the test for
// text that may stand in a data file line (trims and ASCII case come from
// the ground floor, included here for the host's files).
#ifndef VELTRO_HOST_TEXT_H_
#define VELTRO_HOST_TEXT_H_

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_case.h"
#include "base/text.h"

namespace veltro {
namespace host {

// The pieces of `s` between occurrences of `separator`; an empty `s` gives
// no pieces.
std::vector<std::string_view> SplitOn(std::string_view s, std::string_view separator);

// True when `s` is a non-empty HTTP token (the characters of a header name).
bool IsHttpToken(std::string_view s);

// True when `s` holds a byte below 0x20 or DEL.
bool HasControlCharacter(std::string_view s);

// `s` with every control character made a blank, so it stays on one line.
std::string OneLine(std::string_view s);

// The HTTP date of `time` ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the
// locale.
std::string HttpDate(std::time_t time);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_TEXT_H_
