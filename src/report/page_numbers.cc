// STARTREC and MAXREC: which records of the result a page shows.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/gateway_error.h"
#include "base/text.h"
#include "report/report.h"

namespace veltro {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [sign] digits [. digits] | [sign] . digits, then [e|E [sign] digits].
bool IsDecimalNumber(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == t.size();
}

bool InRange(double n) { return n >= INT32_MIN && n <= INT32_MAX; }

}  // namespace

std::optional<double> ReadPageNumber(std::string_view text) {
  text = TrimBlanks(text);
  if (!IsDecimalNumber(text)) return std::nullopt;
  // strtod reads the C locale's point only where the process locale is "C".
  std::string copy(text);
  double value = std::strtod(copy.c_str(), nullptr);
  // nearbyint rounds a half to the even neighbour in the default mode; a
  // number too large for a double reads as infinity and is out of range.
  return std::nearbyint(value);
}

PageRange ReadPageRange(const FormFieldTable& form, int64_t record_count) {
  PageRange page;
  const std::string start_text = FormFieldValue(form, "STARTREC");
  std::optional<double> start = ReadPageNumber(start_text);
  if (start && !InRange(*start)) throw GatewayError(kErrStartRec, start_text);
  page.start = start ? static_cast<int64_t>(*start) : 1;
  if (page.start < 1 || (record_count > 0 && page.start > record_count)) {
    throw GatewayError(kErrStartRec, start_text);
  }
  const std::string max_text = FormFieldValue(form, "MAXREC");
  std::optional<double> max = ReadPageNumber(max_text);
  if (max && !InRange(*max)) throw GatewayError(kErrMaxRec, max_text);
  page.end = max ? static_cast<int64_t>(*max) : record_count;
  if (page.end < 1 && record_count > 0) throw GatewayError(kErrMaxRec, max_text);
  return page;
}

}  // namespace veltro
