// Field bytes to values: the blanks, overflow marks and odd notations that
// real .dbf files hold.
#include "db/dbf/dbf_values.h"

#include <gtest/gtest.h>

#include <string>

namespace veltro {
namespace db {
namespace {

// Decodes raw field bytes and memo block numbers and compares the results as text. Show puts the
// kind in front of the value, so an integer 12 and a real 12 cannot pass for each other, and
// std::to_string gives reals six decimals. Both tests are tables of cases in one loop, so a new
// notation needs only a new row.
std::string Show(const DbfValue& value) {
  switch (value.kind) {
    case DbfValue::Kind::kNull: return "NULL";
    case DbfValue::Kind::kInteger: return "int " + std::to_string(value.integer);
    case DbfValue::Kind::kReal: return "real " + std::to_string(value.real);
    case DbfValue::Kind::kText: return "text [" + value.text + "]";
    case DbfValue::Kind::kBlob: return "blob [" + value.text + "]";
  }
  return "?";
}

TEST(DbfValuesTest, FieldBytesDecode) {
  const struct {
    char type;
    int width, decimals;
    std::string bytes, expected;
  } cases[] = {
      {'C', 8, 0, "  ab c  ", "text [  ab c]"},
      {'C', 4, 0, std::string("x\0\0\0", 4), "text [x]"},
      {'C', 3, 0, "   ", "text []"},
      {'N', 5, 0, "   42", "int 42"},
      {'N', 5, 0, "  -42", "int -42"},
      {'N', 5, 0, "+7   ", "int 7"},
      {'N', 5, 0, "     ", "NULL"},
      {'N', 5, 0, "*****", "NULL"},
      {'N', 5, 0, "4a2  ", "NULL"},
      {'N', 7, 2, "  12.50", "real 12.500000"},
      {'N', 7, 2, "   1,5 ", "real 1.500000"},
      {'N', 7, 2, "     12", "real 12.000000"},
      {'N', 20, 0, "12345678901234567890", "real 12345678901234567168.000000"},
      {'F', 8, 3, " 1.5e3  ", "real 1500.000000"},
      {'D', 8, 0, "19840229", "text [1984-02-29]"},
      {'D', 8, 0, "        ", "NULL"},
      {'D', 8, 0, "00000000", "NULL"},
      {'D', 8, 0, "20241301", "NULL"},
      {'D', 8, 0, "2024-1-1", "NULL"},
      {'L', 1, 0, "T", "int 1"},
      {'L', 1, 0, "y", "int 1"},
      {'L', 1, 0, "F", "int 0"},
      {'L', 1, 0, "n", "int 0"},
      {'L', 1, 0, "?", "NULL"},
      {'L', 1, 0, " ", "NULL"},
      {'L', 1, 0, "x", "NULL"},
      {'I', 4, 0, std::string("\x01\0\0\0", 4), std::string("blob [\x01\0\0\0]", 11)},
  };
  for (const auto& c : cases) {
    DbfField field;
    field.type = c.type;
    field.width = c.width;
    field.decimals = c.decimals;
    EXPECT_EQ(Show(DecodeDbfField(field, c.bytes)), c.expected) << c.type << " [" << c.bytes << "]";
  }
}

TEST(DbfValuesTest, MemoBlockNumbers) {
  const struct {
    std::string bytes;
    int64_t block;
  } cases[] = {
      {"         8", 8},
      {"8         ", 8},
      {"          ", 0},
      {"0000000000", 0},
      {"      12a ", -1},
      {"     -3   ", -1},
      {std::string("\x10\0\0\0", 4), 16},
      {std::string("\xff\xff\xff\xff", 4), 0xFFFFFFFFLL},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeMemoBlock(c.bytes), c.block) << c.bytes;
}

}  // namespace
}  // namespace db
}  // namespace veltro
