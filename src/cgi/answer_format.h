// Answers for programs: which format a request asks for (HTML, JSON, CSV),
// the escapers those formats need at their sinks, and the error answer in
// each format.
#ifndef VELTRO_CGI_ANSWER_FORMAT_H_
#define VELTRO_CGI_ANSWER_FORMAT_H_

#include <string>
#include <string_view>

#include "cgi/cgi.h"

namespace veltro {

// The form field that asks for a format from a link or a form: "json",
// "csv" or "html" (ASCII case ignored). No record field can bear it (those
// are "table.column"), and no other form of the gateway uses it.
inline constexpr std::string_view kAnswerField = "VELTROANSWER";

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kCsvContentType = "text/csv; charset=utf-8";

// The format of the "Accept" section: each of text/html, application/json
// and text/csv takes the quality of its most specific range (exact, then
// "type/*", then "*/*"; "q=" as given, 1 without one, an unreadable one 0).
// JSON or CSV only when its quality is above 0 and above HTML's; JSON wins
// a tie with CSV. An empty section gives HTML.
AnswerFormat NegotiateAnswerFormat(const NameValueTable& accept);

// The request's format: kAnswerField's value when it names one, otherwise
// the negotiation of the "Accept" section.
AnswerFormat ChooseAnswerFormat(const CgiData& data);

// Appends `text` as a JSON string, quotes included: quote, backslash and
// control characters escaped; bytes that are no UTF-8 become U+FFFD, so
// that the answer is always valid UTF-8.
void AppendJsonString(std::string* out, std::string_view text);

// Appends `text` as one CSV field: quoted, quotes doubled, when it holds a
// comma, quote, CR or LF, or starts or ends with a blank; as it is otherwise.
void AppendCsvField(std::string* out, std::string_view text);

// The text of an HTML fragment: tags dropped and the entities HtmlEscape
// writes decoded; for the descriptions of answers that are no page.
std::string PlainText(std::string_view html);

}  // namespace veltro

#endif  // VELTRO_CGI_ANSWER_FORMAT_H_
