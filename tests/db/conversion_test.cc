// Texts written into fields become the column's declared type; values read
// back give their text forms.
#include <gtest/gtest.h>

#include <cmath>

#include "db_fixture.h"

namespace veltro {
namespace db {
namespace {

using ConversionTest = DbTest;

// Checks conversion in both directions. The first test writes each text into a field of one record
// of Orders and reads the stored value back through a query, or expects the error that SetValue
// gives; the second builds values directly, without a database, and compares their text forms.
TEST_F(ConversionTest, TextsConvertToTheDeclaredTypeOrFail) {
  struct Case {
    const char* field;
    const char* text;
    const char* stored;  // the text form read back; nullptr when it fails
    int error;
  } cases[] = {
      {"Qty", "12", "12", 0},
      {"Qty", " 7 ", "7", 0},
      {"Qty", "-3", "-3", 0},
      {"Qty", "2.5", "2", 0},  // halves round to even
      {"Qty", "3.5", "4", 0},
      {"Qty", "1e3", "1000", 0},
      {"Qty", "twelve", nullptr, kErrConversion},
      {"Qty", "", nullptr, kErrConversion},
      {"Qty", "0x10", nullptr, kErrConversion},
      {"Qty", "99999999999999999999", nullptr, kErrConversion},
      {"Price", "2.50", "2.5", 0},
      {"Price", "0.1", "0.1", 0},
      {"Price", "1e400", nullptr, kErrConversion},
      {"Price", "nan", nullptr, kErrConversion},
      {"Price", "1,5", nullptr, kErrConversion},
      {"Shipped", "True", "True", 0},
      {"Shipped", "no", "False", 0},
      {"Shipped", "-1", "True", 0},
      {"Shipped", "0", "False", 0},
      {"Shipped", "maybe", nullptr, kErrConversion},
      {"Due", "2024-02-29", "2024-02-29", 0},
      {"Due", "3/5/2024", "2024-03-05", 0},
      {"Due", "12/31/99", "1999-12-31", 0},
      {"Due", "1/2/05", "2005-01-02", 0},
      {"Due", "2024-03-05 14:30", "2024-03-05 14:30:00", 0},
      {"Due", "2024-03-05T08:05:09", "2024-03-05 08:05:09", 0},
      {"Due", "3/5/2024 2:30 PM", "2024-03-05 14:30:00", 0},
      {"Due", "12:00 AM", "00:00:00", 0},
      {"Due", "2023-02-29", nullptr, kErrConversion},
      {"Due", "2024-13-01", nullptr, kErrConversion},
      {"Due", "2024-03-05 25:00", nullptr, kErrConversion},
      {"Due", "tomorrow", nullptr, kErrConversion},
      {"Item", "Notebook", "Notebook", 0},
      {"Item",
       "\xc3\x9c"
       "berst\xc3\xbc"
       "ck",
       "\xc3\x9c"
       "berst\xc3\xbc"
       "ck",
       0},  // 9 characters
      {"Item", "Far too long", nullptr, kErrFieldTooSmall},
      {"Note", " as typed ", " as typed ", 0},
  };
  // Exclusive and writable, and kept open for the whole table of cases.
  auto database = Open(true, false);
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.field << " <- '" << c.text << "'");
    // Each case overwrites the first record, so a case must not rely on what an earlier one left
    // in another field.
    set->MoveFirst();
    set->Edit();
    const int error = ErrorOf([&] { set->FieldByName(c.field)->SetValue(c.text); });
    EXPECT_EQ(error, c.error);
    // SetValue has failed and dropped the edit, so there is nothing to update, and `stored` is
    // null and must not be compared.
    if (error != 0) continue;
    set->Update();
    // A query of its own reads the record back, so the result doesn't come from the edited set's
    // buffer. It relies on the first record of Orders having OrderID 1.
    auto check = database->OpenRecordset(
        std::string("SELECT ") + c.field + " FROM Orders WHERE OrderID = 1", Recordset::kDynaset);
    EXPECT_EQ(check->FieldAt(0).GetValue().ToText(), c.stored);
  }
}

// Reals take the digits needed to read back as the same number: 0.1 stays "0.1", a third needs
// sixteen digits, and 100 gets no decimal point. INT64_MIN covers the lower end of the integers.
TEST(ValueTest, TextForms) {
  struct Case {
    Value value;
    const char* text;
  } cases[] = {
      {Value(), ""},
      {Value::Integer(-42), "-42"},
      {Value::Integer(INT64_MIN), "-9223372036854775808"},
      {Value::Real(0.1), "0.1"},
      {Value::Real(1.0 / 3), "0.3333333333333333"},
      {Value::Real(100), "100"},
      {Value::Real(1e21), "1e+21"},
      {Value::Real(-2.5e-8), "-2.5e-08"},
      {Value::Real(std::nan("")), "NaN"},
      {Value::Boolean(true), "True"},
      {Value::Boolean(false), "False"},
      {Value::Text("as stored"), "as stored"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToText(), c.text);
}

}  // namespace
}  // namespace db
}  // namespace veltro
