// CGI interface: the request data file and its form fields, the response
// output, the numbered errors and the error page. The data file is read once,
// at the start of the process; everything here is read-only afterwards.
#ifndef VELTRO_CGI_CGI_H_
#define VELTRO_CGI_CGI_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/gateway_error.h"
#include "cgi/output.h"
#include "platform/ini_file.h"

namespace veltro {

// What FormFieldValue gives for a field the form does not have.
inline constexpr std::string_view kNotFound = "NOT-FOUND";

struct FormField {
  std::string name;
  std::string value;
};

// The form's fields: "Form Literal" entries first, then "Form External" ones,
// at most kMaxFields together.
class FormFieldTable {
 public:
  static constexpr size_t kMaxFields = 100;

  // Appends a field; gives false (and adds nothing) once the table is full.
  bool Add(std::string name, std::string value);
  const std::vector<FormField>& fields() const { return fields_; }

 private:
  std::vector<FormField> fields_;
};

// The value of the first field named exactly `name`, followed by ";" and the
// value of every later field whose name holds `name` + "_"; "NOT-FOUND" when
// no field has that name.
std::string FormFieldValue(const FormFieldTable& table, std::string_view name);

struct HugeField {
  std::string name;
  int32_t offset = 0;
  int32_t length = 0;
};

struct FileField {
  std::string name;
  std::string path;
  int32_t length = 0;
  std::string content_type;
  std::string encoding;
  std::string browser_name;
};

// Splits a "Form File" value "[path] length type encoding [name]" into the
// parts of a FileField (all but the name). Throws GatewayError 5 or 13 for a
// value whose parts are missing or whose length is no number.
FileField ParseFileField(std::string_view value);

// What a response is written as: the page, or an answer for programs
// (cgi/answer_format.h).
enum class AnswerFormat { kHtml, kJson, kCsv };

// The request variables of the "CGI" and "System" sections.
struct CgiRequest {
  std::string ServerSoftware, ServerName, RequestProtocol, ServerAdmin, CgiVersion, RequestMethod,
      LogicalPath, PhysicalPath, ExecutablePath, QueryString, RemoteHost, RemoteAddress,
      RequestRange, Referer, From, UserAgent, AuthenticatedUsername, AuthenticatedPassword,
      AuthenticationRealm, AuthenticationMethod, ContentType;
  bool RequestKeepAlive = false;
  int64_t ContentLength = 0;
  int64_t ServerPort = -1;
  std::string ContentFile, OutputFile;
  int64_t GmtOffset = 0;  // seconds that local time is ahead of GMT
  bool DebugMode = false;
  // Chosen once the form is read (ChooseAnswerFormat); the error answer's format.
  AnswerFormat answer = AnswerFormat::kHtml;
};

using NameValueTable = std::vector<std::pair<std::string, std::string>>;

// Everything the intake reads from the data file.
struct CgiData {
  CgiRequest request;
  NameValueTable accept;         // at most 100
  NameValueTable extra_headers;  // at most 100
  FormFieldTable form;
  std::vector<HugeField> huge;   // at most 100
  std::vector<FileField> files;  // at most 16
};

// The data file path: the first blank-separated word of the command line.
std::string DataFilePath(std::string_view command_line);

// ReadCgiValue: a key's value (at most 4095 characters), or with an empty key
// the section's key names each followed by NUL, cut to what fits in 4096
// characters. Never fails; absent sections and keys read as empty.
std::string ReadCgiValue(const IniFile& data_file, std::string_view section, std::string_view key);

// Reads the "CGI" and "System" sections into `data->request`. Throws
// GatewayError 13 for a Content Length or Server Port that is no number.
void ReadRequestVariables(const IniFile& data_file, CgiData* data);

// Reads "GMT Offset", "Debug Mode", the "Accept" and "Extra Headers" tables
// and the four form sections (ReadFormFields), then chooses request.answer. Called once the output
// file is open; throws GatewayError for a "Form External", "Form Huge" or "Form File" entry that is
// malformed or names a file that cannot be read.
void ReadRemainingSections(const IniFile& data_file, CgiData* data);
void ReadFormFields(const IniFile& data_file, CgiData* data);

// "ddd dd mmm yyyy hh:mm:ss GMT": the local date and time `local` less
// `gmt_offset` seconds.
std::string FormatGmtDate(const std::tm& local, int64_t gmt_offset);

// The error page's lines for `message` (the text of ErrorMessage). For a
// request.answer of JSON or CSV, the same status, server and date lines over
// the number, the description as plain text and the status in that format.
std::vector<std::string> ErrorPageLines(const CgiRequest& request, const std::string& message,
                                        const std::tm& now_local);

// The text the error page shows: the message of the number (or the error's
// own description), then " (error #", the number and ")". The error's text
// (a form's value, an item, a file path, an engine's description) is escaped
// here; only the messages' own markup stays markup.
std::string ErrorMessage(const GatewayError& error);

// The server's log line of an error page: "veltro: error N: " and what was
// missing or refused, with the error's log detail; control characters made
// blanks. Holds no form value: the causes of 9015, 9016 and the engine's
// errors are named without the text that may quote one.
std::string ErrorLogLine(const GatewayError& error);

// Writes the error page over whatever `out` holds, from `message` (the text of
// ErrorMessage), and closes the file.
void WriteErrorPage(OutputFile& out, const CgiRequest& request, const std::string& message,
                    const std::tm& now_local);

// What one request may use of processor time when the gateway settings name
// no other bound.
inline constexpr uint64_t kDefaultCpuSeconds = 60;

// Bounds the process's processor time to `seconds` (a second less than its
// hard limit where that is lower). When they are used up, the error page of
// 9021, dated `now_local`, replaces what `out` holds and the process ends at
// once with status 0. Arming again replaces bound and page.
// REQUIRES: out open, seconds > 0.
void ArmCpuBound(uint64_t seconds, const OutputFile& out, const CgiRequest& request,
                 const std::tm& now_local);
// Lifts the bound, before a response is closed. The processor time limit
// stays set: a process that ends after its one request needs no more.
void DisarmCpuBound();
// Lifts the bound and the limit with it, for a process that goes on to
// another request.
void LiftCpuLimit();

}  // namespace veltro

#endif  // VELTRO_CGI_CGI_H_
