#include <ctime>
#include <string>
#include <vector>

#include "cgi/answer_format.h"
#include "cgi/cgi.h"
#include "html/html.h"

namespace veltro {

std::string FormatGmtDate(const std::tm& local, int64_t gmt_offset) {
  std::tm wall = local;
  std::time_t as_if_utc = timegm(&wall) - gmt_offset;
  std::tm gmt{};
  gmtime_r(&as_if_utc, &gmt);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %02d %s %04d %02d:%02d:%02d GMT", kDays[gmt.tm_wday],
                gmt.tm_mday, kMonths[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min,
                gmt.tm_sec);
  return buffer;
}

std::vector<std::string> ErrorPageLines(const CgiRequest& request, const std::string& message,
                                        const std::tm& now_local) {
  const std::string admin = HtmlEscape(request.ServerAdmin);
  return {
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
}

void WriteErrorPage(OutputFile& out, const CgiRequest& request, const std::string& message,
                    const std::tm& now_local) {
  out.Discard();
  for (const std::string& line : ErrorPageLines(request, message, now_local)) {
    out.WriteOutputLine(line);
  }
  out.Close();
}

void WriteErrorAnswer(OutputFile& out, const CgiData& data, const GatewayError& error,
                      const std::tm& now_local) {
  const AnswerFormat format = ChooseAnswerFormat(data);
  if (format == AnswerFormat::kHtml) {
    WriteErrorPage(out, data.request, ErrorMessage(error), now_local);
    return;
  }
  // The page's status, server and date lines, so that both answers agree.
  const std::vector<std::string> page = ErrorPageLines(data.request, "", now_local);
  const std::string status = page[0].substr(page[0].find(' ') + 1, 3);
  const std::string number = std::to_string(error.number());
  const std::string description = ErrorDescription(error);
  out.Discard();
  for (size_t i = 0; i < 3; ++i) out.WriteOutputLine(page[i]);
  std::string body;
  if (format == AnswerFormat::kJson) {
    out.WriteOutputLine("Content-type: " + std::string(kJsonContentType));
    out.WriteOutputLine("");
    body = "{\"error\":{\"number\":" + number + ",\"description\":";
    AppendJsonString(&body, description);
    body += ",\"status\":" + status + "}}";
  } else {
    out.WriteOutputLine("Content-type: " + std::string(kCsvContentType));
    out.WriteOutputLine("Content-Disposition: attachment; filename=\"error.csv\"");
    out.WriteOutputLine("");
    out.WriteOutputLine("number,description,status");
    body = number + ",";
    AppendCsvField(&body, description);
    body += "," + status;
  }
  out.WriteOutputLine(body);
  out.Close();
}

}  // namespace veltro
