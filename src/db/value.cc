#include <charconv>
#include <cmath>

#include "db/db.h"

namespace veltro {
namespace db {
namespace {

// The shortest "%g"-style form that reads back as the same double. Every
// real cell of a result goes through here, so it must be cheap.
std::string ShortestReal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  char buffer[40];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general);
  return std::string(buffer, result.ptr);
}

}  // namespace

Value Value::Integer(int64_t v) {
  Value value;
  value.kind_ = Kind::kInteger;
  value.integer_ = v;
  return value;
}

Value Value::Real(double v) {
  Value value;
  value.kind_ = Kind::kReal;
  value.real_ = v;
  return value;
}

Value Value::Boolean(bool v) {
  Value value;
  value.kind_ = Kind::kBoolean;
  value.integer_ = v ? 1 : 0;
  return value;
}

Value Value::Text(std::string v) {
  Value value;
  value.kind_ = Kind::kText;
  value.text_ = std::move(v);
  return value;
}

std::string Value::ToText() const {
  switch (kind_) {
    case Kind::kNull: return std::string();
    case Kind::kInteger: return std::to_string(integer_);
    case Kind::kReal: return ShortestReal(real_);
    case Kind::kBoolean: return integer_ != 0 ? "True" : "False";
    case Kind::kText: return text_;
  }
  return std::string();
}

}  // namespace db
}  // namespace veltro
