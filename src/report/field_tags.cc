// FIELD tags: the current record's values put into a section.
#include <string>

#include "html/html.h"
#include "report/report.h"
#include "report/tag_search.h"

namespace veltro {
namespace {

std::string FieldTag(std::string_view column) {
  std::string tag = "<FIELD NAME=\"";
  tag += column;
  tag += "\">";
  return tag;
}

// `text` with each `tag` from `first` on replaced by `value`.
std::string ReplaceFrom(std::string_view text, const std::string& tag, size_t first,
                        std::string_view value) {
  std::string out;
  out.reserve(text.size() + value.size());
  size_t done = 0;
  for (size_t at = first; at != std::string_view::npos;
       at = FindNoCase(text, tag, done)) {
    out.append(text, done, at - done);
    out.append(value);
    done = at + tag.size();
  }
  out.append(text, done);
  return out;
}

}  // namespace

std::string ReplaceFieldTag(std::string_view text, std::string_view column,
                            std::string_view escaped_value) {
  const std::string tag = FieldTag(column);
  const size_t first = FindNoCase(text, tag);
  if (first == std::string_view::npos) return std::string(text);
  return ReplaceFrom(text, tag, first, escaped_value);
}

std::string FillFieldTags(std::string_view text, db::Recordset& records,
                          const std::string* group_column, std::string* group_value) {
  std::string out(text);
  if (FindNoCase(out, "<FIELD NAME=\"") == std::string::npos && group_column == nullptr) {
    return out;
  }
  const int count = records.FieldCount();
  for (int i = 0; i < count; ++i) {
    db::Field& field = records.FieldAt(i);
    const std::string& name = field.Name();
    const bool is_group = group_column != nullptr && name == *group_column;
    const std::string tag = FieldTag(name);
    const size_t first = FindNoCase(out, tag);
    // Reading a value costs a conversion: only for a tag that is there.
    if (first == std::string::npos && !is_group) continue;
    const db::Value value = field.GetValue();
    if (is_group && group_value != nullptr) *group_value = value.ToText();
    if (first != std::string::npos && !value.IsNull()) {
      out = ReplaceFrom(out, tag, first, HtmlEscape(value.ToText()));
    }
  }
  return out;
}

}  // namespace veltro
