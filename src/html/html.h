// HTML page kit: the page header with the HTTP header lines, the credit
// footer, the stored-query form elements, and the escaping that every value
// from a request or a database gets where it goes into a page.
#ifndef VELTRO_HTML_HTML_H_
#define VELTRO_HTML_HTML_H_

#include <string>
#include <string_view>

#include "base/response_output.h"

namespace veltro {

// "&", "<", ">", '"' and "'" as entities; fit for text and attribute values.
std::string HtmlEscape(std::string_view text);
// HtmlEscape's text appended to `out`.
void AppendHtmlEscaped(std::string* out, std::string_view text);
// The entities that HtmlEscape makes, turned back.
std::string HtmlUnescape(std::string_view text);

// The address the footer's credit links to.
inline constexpr std::string_view kMakerSite = "https://veltro.example.org/";
// The X-Script-name header line of report pages.
inline constexpr std::string_view kScriptNameLine = "X-Script-name: veltro";

// The HTTP header lines and the page top; an empty logo URL shows no logo.
// Title and logo are written as given: callers escape what came from a request.
// A style sheet URL, escaped here, adds one LINK line to the head; empty adds none.
void WritePageHeader(ResponseOutput& out, std::string_view title, std::string_view logo_url,
                     std::string_view style_url);
// The credit table and the end of the document.
void WritePageFooter(ResponseOutput& out, std::string_view icon_url);
// The three bare header lines that start a report page.
void WriteReportHeaderLines(ResponseOutput& out);

// The form's start tag; `url` is written as given (the gateway's own URL).
void WriteFormStart(ResponseOutput& out, std::string_view url);
// A hidden field; `value` is escaped here, so callers pass it raw. `name` is
// one of the gateway's own field names, written as given.
void WriteHiddenField(ResponseOutput& out, std::string_view name, std::string_view value);
void WriteFormButtons(ResponseOutput& out, std::string_view submit_label,
                      std::string_view reset_label);

}  // namespace veltro

#endif  // VELTRO_HTML_HTML_H_
