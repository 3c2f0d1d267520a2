/*
 * Settles the format of an answer and converts text for it. A format named in the form field wins;
 * otherwise the Accept ranges are weighed, with HTML as the fallback. The appenders add to the
 * caller's string and keep what it already holds, so an answer can be built piece by piece.
 */
#include "cgi/answer_format.h"

#include <cstdlib>
#include <string>

#include "base/ascii_case.h"
#include "base/text.h"
#include "html/html.h"

namespace veltro {
namespace {

// The "q=" of a media range's parameters ("Yes" when it has none).
double Quality(std::string_view params) {
  while (!params.empty()) {
    const size_t semicolon = params.find(';');
    std::string_view param = TrimBlanks(params.substr(0, semicolon));
    // The rest is cut off before the tests below, so `continue` goes on to the next parameter:
    // "level=1;q=0.5" skips the first and gives 0.5.
    params =
        semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    const std::string number(TrimBlanks(param.substr(2)));
    char* end = nullptr;
    const double q = std::strtod(number.c_str(), &end);
    // The range test is written as a negation so that a NaN, which strtod can read, fails it too.
    if (number.empty() || *end != '\0' || !(q >= 0 && q <= 1)) return 0;
    return q;
  }
  return 1;
}

// The quality `accept` gives `media` ("type/subtype", lower case).
double QualityOf(const NameValueTable& accept, std::string_view media) {
  const std::string type_range = std::string(media.substr(0, media.find('/'))) + "/*";
  int best_rank = 0;
  double quality = 0;
  for (const auto& [range, params] : accept) {
    const std::string r = AsciiLower(TrimBlanks(range));
    const int rank = r == media ? 3 : r == type_range ? 2 : r == "*/*" ? 1 : 0;
    if (rank > best_rank) {
      best_rank = rank;
      quality = Quality(params);
    }
  }
  return quality;
}

// The length of the UTF-8 sequence at `s[i]`, 0 when it is none.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  size_t n;
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only begin overlong forms, and bytes above F4 only values past U+10FFFF, so
  // none of them starts a sequence.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // The second byte's range is narrowed to refuse overlong forms after E0 and F0, and values
    // past U+10FFFF after F4.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below, which a sequence cut short by the end of the text would take out
  // of bounds.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

AnswerFormat NegotiateAnswerFormat(const NameValueTable& accept) {
  if (accept.empty()) return AnswerFormat::kHtml;
  const double html = QualityOf(accept, "text/html");
  const double json = QualityOf(accept, "application/json");
  const double csv = QualityOf(accept, "text/csv");
  // JSON that beats HTML but not CSV falls through to the next test: json 0.8, csv 0.9 and html
  // 0.5 give CSV.
  if (json > 0 && json > html && json >= csv) return AnswerFormat::kJson;
  if (csv > 0 && csv > html) return AnswerFormat::kCsv;
  return AnswerFormat::kHtml;
}

AnswerFormat ChooseAnswerFormat(const CgiData& data) {
  // A missing field reads as "NOT-FOUND", which matches none of the names below and so leads to
  // the negotiation.
  const std::string asked = AsciiLower(TrimBlanks(FormFieldValue(data.form, kAnswerField)));
  if (asked == "json") return AnswerFormat::kJson;
  if (asked == "csv") return AnswerFormat::kCsv;
  if (asked == "html") return AnswerFormat::kHtml;
  return NegotiateAnswerFormat(data.accept);
}

void AppendJsonString(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  // Start of the run not yet copied. The run is appended whole when a byte needs an escape, and
  // once more at the end.
  size_t plain = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = Utf8Length(text, i);
      if (n != 0) {
        i += n;
        continue;
      }
    }
    out->append(text, plain, i - plain);
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default:
        if (c >= 0x80) {
          out->append("\\ufffd");
        } else {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 15]);
        }
    }
    plain = ++i;
  }
  out->append(text, plain, std::string_view::npos);
  out->push_back('"');
}

void AppendCsvField(std::string* out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->append(text);
    return;
  }
  out->push_back('"');
  for (char c : text) {
    // An inner quote is written twice: a"b becomes "a""b".
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// Tags go before the entities are decoded; the other way round, an escaped "&lt;b&gt;" would turn
// into a tag and be lost.
std::string PlainText(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    // Stands between the two bracket tests so that a tag's '<' and '>' are both dropped, while a
    // '>' outside a tag is kept.
    if (!in_tag) text.push_back(c);
    if (c == '>') in_tag = false;
  }
  return HtmlUnescape(text);
}

}  // namespace veltro
