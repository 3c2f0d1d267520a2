// Record-number tags and conditional blocks, the last stage of a section.
#include <cstring>
#include <string>

#include "base/ascii_case.h"
#include "base/gateway_error.h"
#include "base/text.h"
#include "html/html.h"
#include "report/report.h"

namespace veltro {
namespace {

constexpr std::string_view kCurrentTag = "<CurrentRecordNumber>";
constexpr std::string_view kTotalTag = "<TotalRecordNumber>";
constexpr std::string_view kIfTag = "<IF ";
constexpr std::string_view kElseTag = "<ELSE>";
constexpr std::string_view kEndIfTag = "</IF>";
constexpr size_t kDetailLimit = 200;

// Both number tags in one pass: the digits put in can never form a tag.
std::string ReplaceRecordNumbers(const std::string& text, int64_t current, int64_t total) {
  if (text.find('<') == std::string::npos) return text;
  const std::string current_text = std::to_string(current);
  const std::string total_text = std::to_string(total);
  std::string out;
  size_t done = 0;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
    std::string_view with;
    size_t length = 0;
    if (MatchesNoCase(text, at, kCurrentTag)) {
      with = current_text;
      length = kCurrentTag.size();
    } else if (MatchesNoCase(text, at, kTotalTag)) {
      with = total_text;
      length = kTotalTag.size();
    } else {
      ++at;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text, done, at - done);
    out.append(with);
    done = at + length;
    at = done;
  }
  if (done == 0) return text;
  out.append(text, done);
  return out;
}

// 9019, quoting the block from its "<IF " to its "</IF>" or the text's end.
[[noreturn]] void FailBlock(std::string_view text, size_t if_at) {
  size_t end_if = FindNoCase(text, kEndIfTag, if_at);
  size_t end = end_if == std::string_view::npos ? text.size() : end_if + kEndIfTag.size();
  size_t length = end - if_at;
  if (length > kDetailLimit) {
    length = kDetailLimit;
    // Never cut a UTF-8 sequence in two.
    while (length > 0 && (static_cast<unsigned char>(text[if_at + length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  throw GatewayError(kErrConditional, std::string(text.substr(if_at, length)));
}

struct Attribute {
  size_t name_at = 0;
  size_t close_quote = 0;  // position of the value's closing quote
  std::string_view value;
};

// The first `name`=" ... " from `from` on; false when it or its closing
// quote is missing.
bool ReadAttribute(std::string_view text, size_t from, std::string_view name,
                   Attribute* attribute) {
  std::string needle(name);
  needle += "=\"";
  size_t at = FindNoCase(text, needle, from);
  if (at == std::string_view::npos) return false;
  size_t start = at + needle.size();
  size_t close = text.find('"', start);
  if (close == std::string_view::npos) return false;
  attribute->name_at = at;
  attribute->close_quote = close;
  attribute->value = TrimSpaces(text.substr(start, close - start));
  return true;
}

}  // namespace

bool EvaluateCondition(std::string_view operand1, std::string_view operand2, std::string_view op) {
  // Values were escaped as they went into the section; compare them as sent.
  const int order = HtmlUnescape(operand1).compare(HtmlUnescape(operand2));
  const std::string oper = HtmlUnescape(op);
  if (oper == "=") return order == 0;
  if (oper == "<>") return order != 0;
  if (oper == "<") return order < 0;
  if (oper == ">") return order > 0;
  if (oper == "<=") return order <= 0;
  if (oper == ">=") return order >= 0;
  return false;
}

std::string ResolveReportTags(std::string text, int64_t current_number, int64_t total_records) {
  std::string s = ReplaceRecordNumbers(text, current_number, total_records);
  if (FindNoCase(s, kIfTag) == std::string::npos) return s;

  // `out` holds the finished text; `s` from `cur` on is still to be read.
  // A resolved block's branch is moved within `s` to end where the block
  // ended, so each block costs its own length, not the section's.
  std::string out;
  out.reserve(s.size());
  size_t cur = 0;
  for (;;) {
    const size_t if_at = FindNoCase(s, kIfTag, cur);
    if (if_at == std::string::npos) break;
    const size_t rest = if_at + kIfTag.size();
    Attribute operand1, operand2, op;
    if (!ReadAttribute(s, rest, "OPERAND1", &operand1) ||
        !ReadAttribute(s, rest, "OPERAND2", &operand2) ||
        !ReadAttribute(s, rest, "OPERATOR", &op)) {
      FailBlock(s, if_at);
    }
    // The tag closes with the first ">" after the operator's value, and
    // nothing but attributes may stand before it.
    const size_t tag_end = s.find('>', op.close_quote + 1);
    if (tag_end == std::string::npos || s.find('<', op.close_quote + 1) < tag_end ||
        operand1.close_quote > tag_end || operand2.close_quote > tag_end ||
        FindNoCase(s, kIfTag, rest, tag_end) != std::string::npos ||
        FindNoCase(s, kEndIfTag, rest, tag_end) != std::string::npos) {
      FailBlock(s, if_at);
    }
    const size_t body = tag_end + 1;
    const size_t end_if = FindNoCase(s, kEndIfTag, body);
    if (end_if == std::string::npos) FailBlock(s, if_at);
    const size_t else_at = FindNoCase(s, kElseTag, body, end_if);
    const bool has_else = else_at != std::string::npos;

    size_t branch_from = body, branch_to = body;
    if (EvaluateCondition(operand1.value, operand2.value, op.value)) {
      branch_to = has_else ? else_at : end_if;
    } else if (has_else) {
      branch_from = else_at + kElseTag.size();
      branch_to = end_if;
    }
    const size_t after = end_if + kEndIfTag.size();

    // The last few characters of the head may start a new "<IF " with the
    // branch, so they go back into the text still to be read.
    const size_t keep = std::min(kIfTag.size() - 1, if_at - cur);
    out.append(s, cur, if_at - keep - cur);
    const size_t branch_length = branch_to - branch_from;
    const size_t dest = after - branch_length;
    std::memmove(&s[dest], &s[branch_from], branch_length);
    std::memmove(&s[dest - keep], &s[if_at - keep], keep);
    cur = dest - keep;
  }
  out.append(s, cur, std::string::npos);
  return out;
}

std::string ResolveReportTags(const db::Recordset& records, std::string text) {
  return ResolveReportTags(std::move(text), records.AbsolutePosition() + 1, records.RecordCount());
}

}  // namespace veltro
