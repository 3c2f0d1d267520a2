/*
 * Turns the raw bytes of one field into a typed value and names the SQL type of its column.
 * DecodeDbfField picks the decoding by field type. The number, date and flag decoders start from
 * Null and fill the value only when the bytes parse, so bad data gives Null rather than an error.
 * Memo fields go through DecodeMemoBlock instead, which yields the block to look up.
 */
#include "db/dbf/dbf_values.h"

#include <charconv>

#include "base/text.h"

namespace veltro {
namespace db {
namespace {

// Fields are padded with blanks, and some writers pad with NULs.
std::string_view TrimPadding(std::string_view bytes) {
  // The length is given because a plain literal would end at its NUL and trim blanks alone.
  return Trim(bytes, std::string_view(" \0", 2));
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Numbers in the file's own notation, independent of the process locale.
DbfValue DecodeNumber(std::string_view bytes) {
  DbfValue value;
  std::string_view text = TrimPadding(bytes);
  while (!text.empty() && text.front() == '*') text.remove_prefix(1);
  while (!text.empty() && text.back() == '*') text.remove_suffix(1);
  // A field filled with asterisks, the usual mark of a number too wide for it, is empty by now and
  // gives Null.
  if (text.empty()) return value;
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  int64_t integer = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), integer);
  // The integer must use up the whole text: "12.50" stops at the point and a 20-digit number
  // overflows, so both go on to the real parse.
  if (error == std::errc() && end == digits.data() + digits.size()) {
    value.kind = DbfValue::Kind::kInteger;
    value.integer = integer;
    return value;
  }
  std::string real_text(digits);
  for (char& c : real_text) {
    if (c == ',') c = '.';
  }
  double real = 0;
  auto [real_end, real_error] =
      std::from_chars(real_text.data(), real_text.data() + real_text.size(), real);
  if (real_error == std::errc() && real_end == real_text.data() + real_text.size()) {
    value.kind = DbfValue::Kind::kReal;
    value.real = real;
  }
  return value;
}

DbfValue DecodeDate(std::string_view bytes) {
  DbfValue value;
  std::string_view text = TrimPadding(bytes);
  if (text.size() != 8 || !IsDigits(text)) return value;
  const int month = (text[4] - '0') * 10 + (text[5] - '0');
  const int day = (text[6] - '0') * 10 + (text[7] - '0');
  // A date written as all zeros has month 0 and gives Null here.
  if (month < 1 || month > 12 || day < 1 || day > 31) return value;
  value.kind = DbfValue::Kind::kText;
  value.text.reserve(10);
  value.text.append(text.substr(0, 4)).append("-");
  value.text.append(text.substr(4, 2)).append("-");
  value.text.append(text.substr(6, 2));
  return value;
}

DbfValue DecodeLogical(std::string_view bytes) {
  DbfValue value;
  std::string_view text = TrimPadding(bytes);
  if (text.size() != 1) return value;
  switch (text[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      value.kind = DbfValue::Kind::kInteger;
      value.integer = 1;
      break;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      value.kind = DbfValue::Kind::kInteger;
      value.integer = 0;
      break;
    default: break;
  }
  return value;
}

}  // namespace

const char* DbfDeclaredType(const DbfField& field) {
  switch (field.type) {
    case 'C': return "TEXT";
    case 'N':
      // Wider numbers do not fit a 64-bit integer.
      return field.decimals == 0 && field.width <= 18 ? "INTEGER" : "REAL";
    case 'F': return "REAL";
    case 'D': return "DATE";
    case 'L': return "BOOLEAN";
    case 'M': return "MEMO";
    default: return "BLOB";
  }
}

DbfValue DecodeDbfField(const DbfField& field, std::string_view bytes) {
  switch (field.type) {
    case 'C': {
      DbfValue value;
      value.kind = DbfValue::Kind::kText;
      // Leading blanks are kept, and an all-blank field gives empty text, not Null.
      size_t end = bytes.size();
      while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) --end;
      value.text.assign(bytes.substr(0, end));
      return value;
    }
    case 'N':
    case 'F': {
      DbfValue value = DecodeNumber(bytes);
      // Mirrors the test in DbfDeclaredType, so that an N field with width 8 and 2 decimals
      // holding "5" gives 5.0. An INTEGER column holding "1.5" still gives a real.
      const bool real_column = field.type == 'F' || field.decimals > 0 || field.width > 18;
      if (real_column && value.kind == DbfValue::Kind::kInteger) {
        value.kind = DbfValue::Kind::kReal;
        value.real = static_cast<double>(value.integer);
      }
      return value;
    }
    case 'D': return DecodeDate(bytes);
    case 'L': return DecodeLogical(bytes);
    default: {
      DbfValue value;
      value.kind = DbfValue::Kind::kBlob;
      value.text.assign(bytes);
      return value;
    }
  }
}

int64_t DecodeMemoBlock(std::string_view bytes) {
  if (bytes.size() == 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Low byte first: 01 02 00 00 gives 1 + 2 * 256 = 513. The bytes widen to 64 bits before the
    // shift, so a high top byte cannot make the result negative.
    return int64_t{p[0]} | int64_t{p[1]} << 8 | int64_t{p[2]} << 16 | int64_t{p[3]} << 24;
  }
  std::string_view text = TrimPadding(bytes);
  if (text.empty()) return 0;
  // Ten digits fit int64_t, so from_chars below cannot overflow. FptMemoFile::Read refuses numbers
  // above 32 bits.
  if (!IsDigits(text) || text.size() > 10) return -1;
  int64_t block = 0;
  std::from_chars(text.data(), text.data() + text.size(), block);
  return block;
}

}  // namespace db
}  // namespace veltro
