// COOKIEn tags: request values that a form hands to its report.
#include <string>

#include "base/ascii_case.h"
#include "html/html.h"
#include "report/report.h"

namespace veltro {

std::string ApplyCookies(const FormFieldTable& form, std::string_view text, CookieValues values) {
  std::string out(text);
  for (int n = 0;; ++n) {
    const std::string number = std::to_string(n);
    std::string value = FormFieldValue(form, "COOKIE" + number);
    if (value == kNotFound) return out;
    size_t at = FindNoCase(out, "<COOKIE" + number + ">");
    if (at == std::string::npos) continue;
    if (values == CookieValues::kEscaped) value = HtmlEscape(value);
    out.replace(at, 8 + number.size(), value);
  }
}

}  // namespace veltro
