/*
 * Maps a declared SQL type to a kind of column and converts typed text to a value of that kind.
 * ColumnTypeOf picks the kind by searching the declaration for words; ConvertText takes that
 * result and, for the kinds that need it, hands the trimmed text to a parser. The parsers report
 * failure by returning false, and ConvertText turns that into an exception naming the column. No
 * state is kept between calls.
 */
#include "db/column_type.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/ascii_case.h"
#include "base/text.h"
#include "db/date_text.h"
#include "db/engine_errors.h"

namespace veltro {
namespace db {
namespace {

bool Contains(const std::string& upper, const char* word) {
  return upper.find(word) != std::string::npos;
}

// A decimal number as people type it: no hex, no "inf" or "nan".
bool ParseReal(const std::string& text, double* value) {
  // The filter looks at single characters only: "1e" or "1-2" gets past it and is refused below,
  // because strtod stops before the end of the text.
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(*value);
}

// Plain digits go through strtoll, which keeps all 64 bits: 9007199254740993 would lose its last
// digit in a double. Text with a point or an exponent, such as "1e3", goes through ParseReal,
// which also refuses the empty text.
bool ParseInteger(const std::string& text, int64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789+-") != std::string::npos) {
    double real = 0;
    // 2^63 is exactly representable; anything from it up does not fit.
    if (!ParseReal(text, &real)) return false;
    real = std::nearbyint(real);  // to even, as the engine's integer conversion rounds
    // The range test must precede the cast, as casting a double outside the range of int64_t is
    // undefined.
    if (real < -9223372036854775808.0 || real >= 9223372036854775808.0) return false;
    *value = static_cast<int64_t>(real);
    return true;
  }
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE) return false;
  *value = parsed;
  return true;
}

bool ParseBoolean(const std::string& text, bool* value) {
  static const char* const kTrue[] = {"true", "yes", "on"};
  static const char* const kFalse[] = {"false", "no", "off"};
  for (const char* word : kTrue) {
    if (strcasecmp(text.c_str(), word) == 0) return *value = true, true;
  }
  for (const char* word : kFalse) {
    // The comma expression stores false but returns true, which tells the caller that the word was
    // recognized.
    if (strcasecmp(text.c_str(), word) == 0) return *value = false, true;
  }
  double number = 0;
  if (!ParseReal(text, &number)) return false;
  *value = number != 0;
  return true;
}

// Characters of UTF-8 text: bytes that do not continue a sequence.
int CharacterCount(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    // "é" is the bytes C3 A9; A9 masked with C0 gives 80, so the pair counts once.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

[[noreturn]] void ThrowConversion(const std::string& column) {
  ThrowEngineError(kErrConversion, "Data type conversion error in field '" + column + "'.");
}

}  // namespace

ColumnType ColumnTypeOf(const char* declared) {
  ColumnType type;
  if (declared == nullptr || *declared == '\0') return type;
  const std::string upper = AsciiUpper(declared);
  // The first match wins, so the order of these tests matters. LONG is compared whole, which lets
  // "LONGTEXT" go on to the text test. A declaration that matches nothing stays kAny.
  if (Contains(upper, "BOOL") || Contains(upper, "YESNO") || upper.compare(0, 3, "BIT") == 0) {
    type.kind = ColumnKind::kBoolean;
  } else if (Contains(upper, "DATE") || Contains(upper, "TIME")) {
    type.kind = ColumnKind::kDate;
  } else if (Contains(upper, "INT") || upper == "COUNTER" || upper == "LONG" || upper == "BYTE") {
    type.kind = ColumnKind::kInteger;
  } else if (Contains(upper, "CHAR") || Contains(upper, "CLOB") || Contains(upper, "TEXT") ||
             Contains(upper, "MEMO") || Contains(upper, "STRING")) {
    type.kind = ColumnKind::kText;
    const size_t open = upper.find('(');
    // atoi stops at the first character that is no digit: "TEXT(50)" gives 50, while
    // "VARCHAR(MAX)" gives 0 and so no limit.
    if (open != std::string::npos) type.max_length = std::atoi(upper.c_str() + open + 1);
    if (type.max_length < 0) type.max_length = 0;
  } else if (Contains(upper, "REAL") || Contains(upper, "FLOA") || Contains(upper, "DOUB") ||
             Contains(upper, "NUMERIC") || Contains(upper, "DECIMAL") ||
             Contains(upper, "CURRENCY") || Contains(upper, "MONEY") || Contains(upper, "SINGLE")) {
    type.kind = ColumnKind::kReal;
  }
  return type;
}

Value ConvertText(const std::string& text, const ColumnType& type, const std::string& column) {
  const std::string trimmed(TrimWhitespace(text));
  switch (type.kind) {
    case ColumnKind::kAny: return Value::Text(text);
    case ColumnKind::kText:
      // The length is taken from the untrimmed text, since that is what the value holds; leading
      // and trailing blanks count.
      if (type.max_length > 0 && CharacterCount(text) > type.max_length) {
        ThrowEngineError(kErrFieldTooSmall,
                         "The field '" + column +
                             "' is too small to accept the amount of data you attempted to add.");
      }
      return Value::Text(text);
    case ColumnKind::kInteger: {
      int64_t v = 0;
      if (!ParseInteger(trimmed, &v)) ThrowConversion(column);
      return Value::Integer(v);
    }
    case ColumnKind::kReal: {
      double v = 0;
      if (!ParseReal(trimmed, &v)) ThrowConversion(column);
      return Value::Real(v);
    }
    case ColumnKind::kBoolean: {
      bool v = false;
      if (!ParseBoolean(trimmed, &v)) ThrowConversion(column);
      return Value::Boolean(v);
    }
    case ColumnKind::kDate: {
      std::string stored;
      if (!ParseDateText(trimmed, &stored)) ThrowConversion(column);
      return Value::Text(stored);
    }
  }
  ThrowConversion(column);
}

}  // namespace db
}  // namespace veltro
