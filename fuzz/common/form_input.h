// A form field table from fuzzer text: one "NAME=value" line per field, in
// order, as the data file's "Form Literal" section would give them.
#ifndef VELTRO_FUZZ_COMMON_FORM_INPUT_H_
#define VELTRO_FUZZ_COMMON_FORM_INPUT_H_

#include <string>
#include <string_view>

#include "cgi/cgi.h"
#include "common/fuzz_input.h"

namespace veltro {
namespace fuzz {

inline FormFieldTable FormFromLines(std::string_view text) {
  FormFieldTable form;
  for (const std::string& line : SplitLines(text)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!form.Add(line.substr(0, eq), line.substr(eq + 1))) break;
  }
  return form;
}

}  // namespace fuzz
}  // namespace veltro

#endif  // VELTRO_FUZZ_COMMON_FORM_INPUT_H_
