/*
 * Loads the submitted form from the data file's sections into CgiData. Literal and external values
 * end up in one field table, the external ones read from files of their own; huge fields are kept
 * only as offset and length, and uploaded files as parsed descriptions. A malformed entry throws a
 * GatewayError, which leaves the entries already added in place. FormFieldValue then looks up a
 * field and joins its continuations.
 */
#include <cstdio>

#include "cgi/cgi.h"
#include "cgi/numbers.h"
#include "platform/platform.h"

namespace veltro {
namespace {

constexpr size_t kMaxHugeFields = 100;
constexpr size_t kMaxFileFields = 16;

// "PATH COUNT": the bytes of a "Form External" value.
std::string ReadExternalValue(std::string_view entry) {
  // The first space ends the path, so a path with a space in it would leave a count that fails to
  // parse.
  size_t space = entry.find(' ');
  if (space == std::string_view::npos) throw GatewayError(kErrInvalidArgument);
  std::string path(entry.substr(0, space));
  int64_t count = ParseWholeNumber(entry.substr(space + 1));
  if (count < 0) throw GatewayError(kErrInvalidArgument);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw GatewayError(kErrFileNotFound);
  std::string value;
  char buffer[65536];
  // Memory grows with the bytes really read, not with the count claimed. A count of 70000 takes
  // one read of 65536 bytes and one of 4464.
  while (value.size() < static_cast<uint64_t>(count)) {
    size_t want = std::min<uint64_t>(sizeof buffer, count - value.size());
    size_t got = std::fread(buffer, 1, want, f);
    if (got == 0) break;
    value.append(buffer, got);
  }
  // A read error and an early end both stop the loop with nothing read; the stream's flag tells
  // them apart and must be taken before fclose.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw GatewayError(kErrPathAccess);
  // Only a short file fails. A longer one is accepted and gives its first `count` bytes.
  if (value.size() != static_cast<uint64_t>(count)) {
    throw GatewayError(62, "Input past end of file");
  }
  return value;
}

int32_t ToInt32(int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX) throw GatewayError(kErrOverflow);
  return static_cast<int32_t>(value);
}

}  // namespace

bool FormFieldTable::Add(std::string name, std::string value) {
  if (fields_.size() >= kMaxFields) return false;
  fields_.push_back(FormField{std::move(name), std::move(value)});
  return true;
}

// Finds the first field of exactly this name, then appends later ones whose names contain the name
// plus "_": city=A followed by city_1=B gives "A;B". Fields ahead of the first match are not
// looked at, and an absent name gives kNotFound.
std::string FormFieldValue(const FormFieldTable& table, std::string_view name) {
  const std::vector<FormField>& fields = table.fields();
  size_t i = 0;
  while (i < fields.size() && fields[i].name != name) ++i;
  if (i == fields.size()) return std::string(kNotFound);
  std::string result = fields[i].value;
  std::string continuation = std::string(name) + "_";
  for (++i; i < fields.size(); ++i) {
    if (fields[i].name.find(continuation) != std::string::npos) {
      result += ';';
      result += fields[i].value;
    }
  }
  return result;
}

// Splits at the first four spaces, so only the browser's file name may contain spaces. The first
// and last parts lose one enclosing character at each end: [a.tmp] 12 text/plain binary [b c.txt]
// gives the path a.tmp and the name b c.txt.
FileField ParseFileField(std::string_view value) {
  size_t s1 = value.find(' ');
  size_t s2 = s1 == std::string_view::npos ? s1 : value.find(' ', s1 + 1);
  size_t s3 = s2 == std::string_view::npos ? s2 : value.find(' ', s2 + 1);
  size_t s4 = s3 == std::string_view::npos ? s3 : value.find(' ', s3 + 1);
  // A missing space makes every later position npos, so testing the fourth covers them all. The
  // two length tests keep the subtractions below from wrapping round.
  if (s4 == std::string_view::npos || s1 < 2 || value.size() - s4 - 1 < 2) {
    throw GatewayError(kErrInvalidArgument);
  }
  FileField field;
  field.path = std::string(value.substr(1, s1 - 2));
  field.length = ToInt32(ParseWholeNumber(value.substr(s1 + 1, s2 - s1 - 1)));
  field.content_type = std::string(value.substr(s2 + 1, s3 - s2 - 1));
  field.encoding = std::string(value.substr(s3 + 1, s4 - s3 - 1));
  field.browser_name = std::string(value.substr(s4 + 2, value.size() - s4 - 3));
  return field;
}

void ReadFormFields(const IniFile& data_file, CgiData* data) {
  for (auto& [name, value] : WalkKeyList(data_file, "Form Literal", FormFieldTable::kMaxFields)) {
    data->form.Add(std::move(name), std::move(value));
  }
  // Literal and external fields share one table, so the second walk may only fill what the first
  // left. This is why Add's result can be ignored.
  size_t room = FormFieldTable::kMaxFields - data->form.fields().size();
  for (auto& [name, entry] : WalkKeyList(data_file, "Form External", room)) {
    data->form.Add(std::move(name), ReadExternalValue(entry));
  }
  for (auto& [name, entry] : WalkKeyList(data_file, "Form Huge", kMaxHugeFields)) {
    size_t space = entry.find(' ');
    if (space == std::string::npos) throw GatewayError(kErrInvalidArgument);
    HugeField huge;
    huge.name = std::move(name);
    huge.offset = ToInt32(ParseWholeNumber(std::string_view(entry).substr(0, space)));
    huge.length = ToInt32(ParseWholeNumber(std::string_view(entry).substr(space + 1)));
    data->huge.push_back(std::move(huge));
  }
  for (auto& [name, entry] : WalkKeyList(data_file, "Form File", kMaxFileFields)) {
    FileField file = ParseFileField(entry);
    file.name = std::move(name);
    data->files.push_back(std::move(file));
  }
}

}  // namespace veltro
