// The JSON answer of a query: one object, its rows one line each, written
// as they are read.
#include <charconv>
#include <cmath>

#include "query/answer.h"

namespace veltro {
namespace {

void AppendNumber(std::string* out, int64_t v) {
  // An int64_t takes at most 20 characters with its sign, so 24 always suffice and the error code
  // needs no check.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out->append(buffer, result.ptr);
}

// Reals in their shortest exact form; JSON has no infinities.
void AppendJsonValue(std::string* out, const db::Value& value) {
  switch (value.kind()) {
    case db::Value::Kind::kNull: out->append("null"); break;
    case db::Value::Kind::kInteger: AppendNumber(out, value.AsInteger()); break;
    case db::Value::Kind::kReal: {
      const double v = value.AsReal();
      // NaN is caught here along with the infinities, as JSON has no number for either.
      if (!std::isfinite(v)) {
        out->append("null");
        break;
      }
      char buffer[40];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general);
      out->append(buffer, result.ptr);
      break;
    }
    case db::Value::Kind::kBoolean: out->append(value.AsBoolean() ? "true" : "false"); break;
    case db::Value::Kind::kText: AppendJsonString(out, value.AsText()); break;
  }
}

// A repeated name would give a repeated JSON member; PageRequestFields has already reduced each
// name to one.
void AppendFields(std::string* out, const std::vector<FormField>& fields) {
  out->push_back('{');
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendJsonString(out, fields[i].name);
    out->push_back(':');
    AppendJsonString(out, fields[i].value);
  }
  out->push_back('}');
}

}  // namespace

// Rows are sent before their number is known, so "records" and "paging" follow the array. The
// pieces form one valid object only when sent in this order.
void WriteJsonAnswer(Request& request, const std::string& query_title, db::Recordset& records,
                     const AnswerPage& page) {
  request.Line("Content-type: " + std::string(kJsonContentType));
  request.Line("");
  const int n = records.FieldCount();
  std::string line = "{\"database\":";
  AppendJsonString(&line, request.database.DBName);
  line += ",\"query\":";
  AppendJsonString(&line, query_title);
  line += ",\"columns\":[";
  for (int i = 0; i < n; ++i) {
    db::Field& field = records.FieldAt(i);
    if (i > 0) line += ',';
    line += "{\"name\":";
    AppendJsonString(&line, field.Name());
    line += ",\"type\":";
    AppendJsonString(&line, field.DeclaredType());
    line += '}';
  }
  line += "],\"rows\":[";
  request.Line(line);

  int64_t written = 0;
  // `number` only counts, as the set already stands on page.start; unpaged, page.end is ignored.
  for (int64_t number = page.start; !records.Eof() && (!page.paged || number <= page.end);
       ++number) {
    // The comma leads each later row, because a row is sent before it is known whether another
    // follows.
    line.assign(written == 0 ? "[" : ",[");
    for (int i = 0; i < n; ++i) {
      if (i > 0) line += ',';
      AppendJsonValue(&line, records.FieldAt(i).GetValue());
    }
    line += ']';
    request.Line(line);
    ++written;
    records.MoveNext();
  }

  line = "],\"records\":";
  // Paged, the count is that of the whole result, not of the rows sent.
  AppendNumber(&line, page.paged ? page.total : written);
  line += ",\"paging\":";
  if (!page.paged) {
    line += "null";
  } else {
    const int64_t span = page.end - page.start + 1;
    line += "{\"start\":";
    AppendNumber(&line, page.start);
    line += ",\"end\":";
    // The last record really written: start 21, end 30 and a total of 25 write 5 rows and give 25.
    // With no rows it is start - 1.
    AppendNumber(&line, page.start + written - 1);
    line += ",\"next\":";
    // For 11 to 20 of 25 the span is 10, so next asks for 21 to 30; there page.end is not below
    // the total and next is null.
    if (page.total > page.end) {
      AppendFields(&line, PageRequestFields(request.cgi.form, page.end + 1, page.end + span));
    } else {
      line += "null";
    }
    line += ",\"previous\":";
    if (page.start > 1) {
      // The previous page is cut at record 1: from 6 to 15 the start would be -4, so it asks for 1
      // to 5.
      const int64_t start = page.start - span > 1 ? page.start - span : 1;
      AppendFields(&line, PageRequestFields(request.cgi.form, start, page.start - 1));
    } else {
      line += "null";
    }
    line += '}';
  }
  line += '}';
  request.Line(line);
}

}  // namespace veltro
