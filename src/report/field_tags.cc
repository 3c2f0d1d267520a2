// FIELD tags: the current record's values put into a section.
#include <string>

#include "report/field_template.h"
#include "report/report.h"

namespace veltro {

std::string FillFieldTags(std::string_view text, db::Recordset& records,
                          const std::string* group_column, std::string* group_value) {
  if (group_column != nullptr && group_value != nullptr) {
    // Exact name, letter case included; the last such column counts.
    for (int i = records.FieldCount() - 1; i >= 0; --i) {
      db::Field& field = records.FieldAt(i);
      if (field.Name() == *group_column) {
        *group_value = field.GetValue().ToText();
        break;
      }
    }
  }
  return FieldTemplate(text, records).Fill(records);
}

}  // namespace veltro
