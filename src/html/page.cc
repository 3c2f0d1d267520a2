/*
 * Writes the fixed parts of a gateway page line by line to the caller's output, so the order of
 * calls is the order of the page. WritePageHeader opens the HTML and BODY elements that
 * WritePageFooter closes, and WriteFormStart opens the form that WriteFormButtons closes, with the
 * fields between them. A response starts with either WritePageHeader or WriteReportHeaderLines,
 * since both write the HTTP header lines.
 */
#include "html/html.h"

namespace veltro {

void WritePageHeader(ResponseOutput& out, std::string_view title, std::string_view logo_url,
                     std::string_view style_url) {
  const std::string t(title);
  out.WriteOutputLine("Content-type: text/html");
  out.WriteOutputLine("X-CGI-prog: Ombrix WWW-Database Gateway");
  // The empty line ends the HTTP header; a header line written after it would show up as page
  // text.
  out.WriteOutputLine("");
  if (style_url.empty()) {
    out.WriteOutputLine("<HTML><HEAD><TITLE>" + t + "</TITLE></HEAD>");
  } else {
    out.WriteOutputLine("<HTML><HEAD><TITLE>" + t + "</TITLE>");
    // The head is closed here rather than with the title, so that the LINK stays inside it.
    out.WriteOutputLine("<LINK REL=\"stylesheet\" HREF=\"" + HtmlEscape(style_url) + "\"></HEAD>");
  }
  // Both branches open BODY and draw the rule; they differ only in the image.
  if (logo_url.empty()) {
    out.WriteOutputLine("<BODY><HR>");
  } else {
    out.WriteOutputLine("<BODY><IMG SRC=\"" + std::string(logo_url) + "\" ALIGN=\"RIGHT\"><HR>");
  }
  out.WriteOutputLine("<H1>" + t + "</H1>");
  out.WriteOutputLine("<I><IMG SRC=\"/icons/construc.gif\">");
  out.WriteOutputLine(
      "Please note that this gateway is currently under heavy development and may be "
      "unavailble for short periods of time.");
  out.WriteOutputLine("Some tables, queries, and functions do NOT work at this time.</I>");
  out.WriteOutputLine("<HR>");
}

// `icon_url` goes into the attribute unescaped, so a caller must pass one that is fit for it.
void WritePageFooter(ResponseOutput& out, std::string_view icon_url) {
  out.WriteOutputLine("<HR>");
  out.WriteOutputLine("<TABLE NOBORDER><TR><TD><IMG ALIGN=LEFT SRC=\"" + std::string(icon_url) +
                      "\"></TD>");
  out.WriteOutputLine("<TD><B>Powered By <I>Veltro ver. 2.6 (31 May 1996)</I></B>");
  out.WriteOutputLine("<BR><A TARGET=\"_Top\" HREF=\"" + std::string(kMakerSite) +
                      "\">Ombrix</A></TD>");
  out.WriteOutputLine("</TR></TABLE><BR></BODY></HTML>");
}

void WriteReportHeaderLines(ResponseOutput& out) {
  out.WriteOutputLine("Content-type: text/html");
  out.WriteOutputLine(kScriptNameLine);
  // Ends the header lines only: the caller writes the whole document, its HTML tag included.
  out.WriteOutputLine("");
}

void WriteFormStart(ResponseOutput& out, std::string_view url) {
  out.WriteOutputLine("<FORM METHOD=\"POST\" ACTION=\"" + std::string(url) + "\">");
}

void WriteHiddenField(ResponseOutput& out, std::string_view name, std::string_view value) {
  // A value of a"b is written as VALUE="a&quot;b", so a quote in the data can't end the attribute.
  out.WriteOutputLine("<INPUT TYPE=\"HIDDEN\" NAME=\"" + std::string(name) + "\" VALUE=\"" +
                      HtmlEscape(value) + "\" >");
}

// The labels are written as given. This must be the form's last call, as fields written later
// would fall outside it and not be sent.
void WriteFormButtons(ResponseOutput& out, std::string_view submit_label,
                      std::string_view reset_label) {
  out.WriteOutputLine("<INPUT TYPE=\"submit\" VALUE=\"" + std::string(submit_label) +
                      "\"><INPUT TYPE=\"reset\" VALUE=\"" + std::string(reset_label) + "\">");
  out.WriteOutputLine("</FORM>");
}

}  // namespace veltro
