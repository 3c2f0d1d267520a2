/*
 * The constructor searches the text once and notes where each usable tag lies and which column
 * indexes can fill it; Fill then copies the stretches between tags and puts in the current row's
 * values. Since indexes are kept instead of names, Fill needs a set with the same column order as
 * the one given to the constructor.
 */
#include "report/field_template.h"

#include "base/ascii_case.h"
#include "html/html.h"

namespace veltro {
namespace {

constexpr std::string_view kFieldOpen = "<FIELD NAME=\"";
constexpr std::string_view kFieldClose = "\">";

}  // namespace

FieldTemplate::FieldTemplate(std::string_view text, db::Recordset& records) : text_(text) {
  size_t at = FindNoCase(text_, kFieldOpen);
  if (at == std::string::npos) return;
  std::vector<std::string> names;
  for (int i = 0; i < records.FieldCount(); ++i) {
    // With the closing quote and bracket attached, column "ID" cannot match a tag that names
    // "IDX".
    names.push_back(records.FieldAt(i).Name() + std::string(kFieldClose));
  }
  while (at != std::string::npos) {
    const size_t name_at = at + kFieldOpen.size();
    Tag tag;
    for (size_t i = 0; i < names.size(); ++i) {
      if (MatchesNoCase(text_, name_at, names[i])) {
        // For column "ID" the length is 13 for the opening plus 4, so 17 characters are replaced.
        if (tag.columns.empty()) tag.length = kFieldOpen.size() + names[i].size();
        tag.columns.push_back(static_cast<int>(i));
      }
    }
    if (tag.columns.empty()) {
      // A tag that names no column is not recorded, so Fill copies it as ordinary text.
      at = FindNoCase(text_, kFieldOpen, at + 1);
      continue;
    }
    tag.at = at;
    at = FindNoCase(text_, kFieldOpen, at + tag.length);
    tags_.push_back(std::move(tag));
  }
}

std::string FieldTemplate::Fill(db::Recordset& records) const {
  if (tags_.empty()) return text_;
  std::string out;
  out.reserve(text_.size() + 16 * tags_.size());
  size_t done = 0;
  for (const Tag& tag : tags_) {
    out.append(text_, done, tag.at - done);
    bool filled = false;
    for (int column : tag.columns) {
      const db::Value value = records.FieldAt(column).GetValue();
      if (value.IsNull()) continue;
      // Escaped, a value can never hold a tag to be filled again.
      out += HtmlEscape(value.ToText());
      filled = true;
      break;
    }
    if (!filled) out.append(text_, tag.at, tag.length);
    done = tag.at + tag.length;
  }
  out.append(text_, done, std::string::npos);
  return out;
}

}  // namespace veltro
