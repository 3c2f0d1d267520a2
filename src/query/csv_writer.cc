// The CSV answer of a query (RFC 4180): a header row, then the rows as they
// are read, every line ended by CR LF.
#include <charconv>

#include "query/answer.h"

namespace veltro {
namespace {

void AppendCsvValue(std::string* out, const db::Value& value) {
  switch (value.kind()) {
    case db::Value::Kind::kNull: break;
    case db::Value::Kind::kInteger: {
      char buffer[24];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, value.AsInteger());
      out->append(buffer, result.ptr);
      break;
    }
    case db::Value::Kind::kReal: out->append(value.ToText()); break;
    // As the database stores them, and as a spreadsheet counts them.
    case db::Value::Kind::kBoolean: out->push_back(value.AsBoolean() ? '1' : '0'); break;
    case db::Value::Kind::kText: AppendCsvField(out, value.AsText()); break;
  }
}

}  // namespace

std::string AnswerFileName(const std::string& title) {
  std::string name;
  for (char c : title) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || (c == '.' && !name.empty());
    name.push_back(safe ? c : '_');
  }
  if (name.find_first_not_of("_.") == std::string::npos) return "query";
  return name;
}

void WriteCsvAnswer(Request& request, const std::string& query_title, db::Recordset& records,
                    const AnswerPage& page) {
  request.Line("Content-type: " + std::string(kCsvContentType));
  request.Line("Content-Disposition: attachment; filename=\"" + AnswerFileName(query_title) +
               ".csv\"");
  request.Line("");
  const int n = records.FieldCount();
  std::string line;
  for (int i = 0; i < n; ++i) {
    if (i > 0) line += ',';
    AppendCsvField(&line, records.FieldAt(i).Name());
  }
  request.Line(line);
  for (int64_t number = page.start; !records.Eof() && (!page.paged || number <= page.end);
       ++number) {
    line.clear();
    for (int i = 0; i < n; ++i) {
      if (i > 0) line += ',';
      AppendCsvValue(&line, records.FieldAt(i).GetValue());
    }
    // An empty line is no record to a reader; one empty field is.
    if (line.empty()) line = "\"\"";
    request.Line(line);
    records.MoveNext();
  }
}

}  // namespace veltro
