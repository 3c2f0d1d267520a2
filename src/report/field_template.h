// A section's FIELD tags bound once to the columns of a record set, so that
// filling the section for each record costs its own length and its values,
// not a search for every column's tag.
#ifndef VELTRO_REPORT_FIELD_TEMPLATE_H_
#define VELTRO_REPORT_FIELD_TEMPLATE_H_

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace veltro {

class FieldTemplate {
 public:
  // Finds the <FIELD NAME="column"> tags of `text` (any letter case) that
  // name a column of `records`.
  FieldTemplate(std::string_view text, db::Recordset& records);

  // The text with each tag replaced by the current record's value, escaped;
  // a tag whose column is Null stays as written.
  // REQUIRES: `records` has a current record when has_fields().
  std::string Fill(db::Recordset& records) const;

  bool has_fields() const { return !tags_.empty(); }
  const std::string& text() const { return text_; }

 private:
  struct Tag {
    size_t at = 0;
    size_t length = 0;
    // Every column whose name the tag matches, in column order: a Null one
    // leaves the tag to the next.
    std::vector<int> columns;
  };

  std::string text_;
  std::vector<Tag> tags_;
};

}  // namespace veltro

#endif  // VELTRO_REPORT_FIELD_TEMPLATE_H_
