/*
 * Replaces five characters that have meaning in HTML with entities, and turns those same entities
 * back, each in one pass over the text.
 */
#include <cstring>

#include "html/html.h"

namespace veltro {

void AppendHtmlEscaped(std::string* out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: continue;
    }
    // Plain text is copied in runs, from `plain` up to the character replaced. For "a<b" this
    // appends "a" and "&lt;", and the append after the loop adds "b".
    out->append(text, plain, i - plain);
    out->append(entity);
    plain = i + 1;
  }
  out->append(text, plain, std::string_view::npos);
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendHtmlEscaped(&out, text);
  return out;
}

std::string HtmlUnescape(std::string_view text) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& e : kEntities) {
        size_t n = std::strlen(e.entity);
        if (text.compare(i, n, e.entity) == 0) {
          out += e.c;
          // Moving past the whole entity keeps its result from being read again: "&amp;lt;" gives
          // "&lt;", not "<".
          i += n;
          replaced = true;
          break;
        }
      }
    }
    // A lone "&" and entities outside the table, such as "&nbsp;", are copied unchanged.
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace veltro
