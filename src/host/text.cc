/*
 * Splits, tests and cleans text byte by byte and formats HTTP dates, with no state between calls.
 */
#include "host/text.h"

#include <cstdio>

namespace veltro {
namespace host {

// The pieces are views into `s` and last only as long as its text. "a//b" split on "/" gives "a",
// "" and "b", and "a/" gives "a" and "". `separator` must not be empty, or `start` would never
// move on.
std::vector<std::string_view> SplitOn(std::string_view s, std::string_view separator) {
  std::vector<std::string_view> pieces;
  if (s.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(s.substr(start));
      return pieces;
    }
    pieces.push_back(s.substr(start, at - start));
    start = at + separator.size();
  }
}

bool IsHttpToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool HasControlCharacter(std::string_view s) {
  // Unsigned, because as signed chars the bytes of UTF-8 text from 0x80 up would be negative and
  // count as below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

std::string HttpDate(std::time_t time) {
  // Fixed English names, indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), keep the
  // locale out of the date.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm gmt{};
  // gmtime_r fills the caller's own struct, so threads can format dates at once.
  gmtime_r(&time, &gmt);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[gmt.tm_wday],
                gmt.tm_mday, kMonths[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min,
                gmt.tm_sec);
  return text;
}

}  // namespace host
}  // namespace veltro
