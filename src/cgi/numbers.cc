/*
 * Turns decimal text into 64-bit integers. Both parsers skip blanks, take one optional sign and
 * leave the digits to AccumulateDigits; they differ in that ParseWholeNumber throws on bad text,
 * while LeadingNumber ignores what follows the digits and gives 0 on overflow.
 */
#include "cgi/numbers.h"

#include <limits>

namespace veltro {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Digits from `i` on, accumulated with overflow checking; false on overflow.
bool AccumulateDigits(std::string_view text, size_t* i, bool negative, int64_t* out) {
  int64_t value = 0;
  for (; *i < text.size() && text[*i] >= '0' && text[*i] <= '9'; ++*i) {
    int digit = text[*i] - '0';
    if (negative) {
      // Negative numbers are built downwards because the lowest int64_t has no positive
      // counterpart. At -922337203685477580 a next digit of 8 still fits and 9 is refused, before
      // the multiplication could overflow.
      if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return false;
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
    }
  }
  *out = value;
  return true;
}

}  // namespace

int64_t ParseWholeNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t digits_start = i;
  int64_t value = 0;
  if (!AccumulateDigits(text, &i, negative, &value)) throw GatewayError(kErrOverflow);
  // Catches empty text and a lone sign, which would otherwise pass as 0.
  if (i == digits_start) throw GatewayError(kErrTypeMismatch);
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i != text.size()) throw GatewayError(kErrTypeMismatch);
  return value;
}

int64_t LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  if (!AccumulateDigits(text, &i, negative, &value)) return 0;
  return value;
}

}  // namespace veltro
