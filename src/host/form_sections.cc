/*
 * Gives each decoded field a name that is unique without regard to ASCII case, then puts it in one
 * of three lists. Names are settled in input order before the sorting, so an upload and a text
 * field cannot share one. A single bad name throws and no sections are returned.
 */
#include "host/form_sections.h"

#include <map>
#include <set>
#include <string>

#include "base/gateway_error.h"
#include "host/text.h"

namespace veltro {
namespace host {

bool IsSafeKeyName(std::string_view name) {
  if (name.empty() || name.front() == ';') return false;
  if (TrimBlanks(name).size() != name.size()) return false;
  if (HasControlCharacter(name)) return false;
  return name.find_first_of("=[]") == std::string_view::npos;
}

bool NeedsExternalFile(std::string_view value) {
  // A value of 254 bytes can still stay in its line; 255 bytes go to a file.
  if (value.size() > 254) return true;
  if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) return true;
  return HasControlCharacter(value) || value.find('"') != std::string_view::npos;
}

FormSections ArrangeFormFields(std::vector<FormPart> parts) {
  std::set<std::string> used;                   // lower-case names given out
  std::map<std::string, std::string> spelling;  // lower-case -> first spelling
  FormSections sections;
  for (FormPart& part : parts) {
    if (!IsSafeKeyName(part.name)) {
      throw GatewayError(400, "A form field name holds characters that are not allowed");
    }
    std::string key = AsciiLower(part.name);
    std::string name = part.name;
    if (used.count(key) != 0) {
      const std::string& base = spelling[key];
      // After "Name" and "name" have become "Name" and "Name_1", a third "NAME" finds "_1" taken
      // and becomes "Name_2".
      for (int n = 1;; ++n) {
        name = base + "_" + std::to_string(n);
        if (used.count(AsciiLower(name)) == 0) break;
      }
    }
    used.insert(AsciiLower(name));
    spelling.emplace(key, part.name);
    // A made-up name needs a spelling too: if "a_1" arrives after "a" and "a", its base must be
    // "a_1", giving "a_1_1". emplace leaves an earlier spelling in place.
    spelling.emplace(AsciiLower(name), name);
    if (part.is_file) {
      part.name = std::move(name);
      sections.files.push_back(std::move(part));
    } else if (NeedsExternalFile(part.value)) {
      sections.external.emplace_back(std::move(name), std::move(part.value));
    } else {
      sections.literal.emplace_back(std::move(name), std::move(part.value));
    }
  }
  return sections;
}

}  // namespace host
}  // namespace veltro
