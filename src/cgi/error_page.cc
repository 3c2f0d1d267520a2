/*
 * Builds the answer sent in place of a failed response, as an HTML page, JSON or CSV.
 * ErrorPageLines makes the page first; for the other formats it keeps only the leading header
 * lines and ErrorAnswerLines adds the rest. WriteErrorPage empties the output file, writes the
 * lines and closes it, while ArmCpuBound takes the lines alone to have a page ready in memory.
 * Lines carry no CR LF of their own at the end, since whoever writes them adds it.
 */
#include <ctime>
#include <string>
#include <vector>

#include "cgi/answer_format.h"
#include "cgi/cgi.h"
#include "html/html.h"

namespace veltro {

// Reads the local time as if it were UTC, then subtracts the offset in seconds to get the true
// moment. With an offset of 7200, 01:30 on 1 March becomes 23:30 GMT on the last day of February;
// gmtime_r works out the new date and weekday. The copy is needed because timegm may change its
// argument.
std::string FormatGmtDate(const std::tm& local, int64_t gmt_offset) {
  std::tm wall = local;
  std::time_t as_if_utc = timegm(&wall) - gmt_offset;
  std::tm gmt{};
  gmtime_r(&as_if_utc, &gmt);
  // Fixed English names keep the date the same under any locale, which strftime would not.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %02d %s %04d %02d:%02d:%02d GMT", kDays[gmt.tm_wday],
                gmt.tm_mday, kMonths[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min,
                gmt.tm_sec);
  return buffer;
}

namespace {

// `message` is ErrorMessage's text: markup, then " (error #N)".
std::vector<std::string> ErrorAnswerLines(AnswerFormat format, std::vector<std::string> lines,
                                          const std::string& message) {
  // Relies on the status line being first: in "HTTP/1.0 500 Internal Error" the three characters
  // after the first space are "500".
  const std::string status = lines[0].substr(lines[0].find(' ') + 1, 3);
  const size_t mark = message.rfind(" (error #");
  // The mark is 9 characters long and the closing bracket is one more, hence 9 and 10: " (error
  // #62)" yields "62".
  std::string number = mark == std::string::npos
                           ? std::string()
                           : message.substr(mark + 9, message.size() - mark - 10);
  // The number is written into the JSON without quotes, so anything but digits and a minus sign is
  // replaced by null to keep the body valid.
  if (number.empty() || number.find_first_not_of("-0123456789") != std::string::npos) {
    number = "null";
  }
  const std::string description = PlainText(message.substr(0, mark));
  std::string body;
  if (format == AnswerFormat::kJson) {
    lines.push_back("Content-type: " + std::string(kJsonContentType));
    lines.push_back("");
    body = "{\"error\":{\"number\":" + number + ",\"description\":";
    AppendJsonString(&body, description);
    body += ",\"status\":" + status + "}}";
  } else {
    lines.push_back("Content-type: " + std::string(kCsvContentType));
    lines.push_back("Content-Disposition: attachment; filename=\"error.csv\"");
    lines.push_back("");
    lines.push_back("number,description,status");
    body = number + ",";
    AppendCsvField(&body, description);
    body += "," + status;
  }
  lines.push_back(body);
  return lines;
}

}  // namespace

// The message goes in unescaped because it is already markup; the administrator's address is
// escaped here, for both the link and its text.
std::vector<std::string> ErrorPageLines(const CgiRequest& request, const std::string& message,
                                        const std::tm& now_local) {
  const std::string admin = HtmlEscape(request.ServerAdmin);
  std::vector<std::string> page = {
      "HTTP/1.0 500 Internal Error",
      "Server: " + request.ServerSoftware,
      "Date: " + FormatGmtDate(now_local, request.GmtOffset),
      "Content-type: text/html",
      "",
      "<HTML><HEAD><TITLE>Gateway Error Message</TITLE></HEAD>",
      "<BODY><HR>",
      "<H1>Gateway Error Message</H1><HR>",
      "<BR><BR><BR><P><FONT SIZE=+1>The following error prevented your request from "
      "being processed by this gateway:",
      "<PRE>" + message + "</PRE></FONT></P>",
      "<P><I>If you do not understand the above message or believe that it is in error, "
      "please</I> note what you were doing when this problem occurred,",
      "so we can identify and correct it. Write down the Web page you were using,",
      "any data you may have entered into a form or search box, and",
      "anything else that may help us duplicate the problem. Then contact ",
      "<A HREF=\"mailto:" + admin + "\">&lt;" + admin + "&gt;",
      "</A></BODY></HTML>",
  };
  if (request.answer == AnswerFormat::kHtml) return page;
  // The page's status, server and date lines, so that both answers agree.
  page.resize(3);
  return ErrorAnswerLines(request.answer, std::move(page), message);
}

void WriteErrorPage(OutputFile& out, const CgiRequest& request, const std::string& message,
                    const std::tm& now_local) {
  // Must come first: it drops the partial response with any held lines, and lifts the byte bound,
  // so an answer that failed for its size can still be replaced by a whole page.
  out.Discard();
  for (const std::string& line : ErrorPageLines(request, message, now_local)) {
    out.WriteOutputLine(line);
  }
  out.Close();
}

}  // namespace veltro
