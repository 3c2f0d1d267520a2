// The intake: the request variables of the data file and its name/value tables.
#include <cstdlib>

#include "cgi/answer_format.h"
#include "cgi/cgi.h"
#include "cgi/numbers.h"

namespace veltro {
namespace {

// The profile reader hands values through a buffer of this many characters.
constexpr size_t kValueBuffer = 4096;

// A table can end sooner, because the list of key names is itself cut to 4095 characters: of names
// 99 characters long, only 40 fit whole with their NULs.
constexpr size_t kMaxTableEntries = 100;

}  // namespace

std::string DataFilePath(std::string_view command_line) {
  // Only spaces separate words here; a tab is part of the path. "  req.ini -x" gives "req.ini".
  size_t begin = command_line.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::string();
  size_t end = command_line.find(' ', begin);
  return std::string(command_line.substr(
      begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

std::string ReadCgiValue(const IniFile& data_file, std::string_view section, std::string_view key) {
  if (!key.empty()) {
    const std::string* value = data_file.Find(section, key);
    if (value == nullptr) return std::string();
    return value->substr(0, kValueBuffer - 1);
  }
  std::string list;
  for (const std::string& name : data_file.Keys(section)) {
    list += name;
    list += '\0';
    // Stops collecting once the limit is reached; the last name may overshoot it and is trimmed
    // below.
    if (list.size() >= kValueBuffer - 1) break;
  }
  if (list.size() > kValueBuffer - 1) list.resize(kValueBuffer - 1);
  return list;
}

// Gets the section's key names as one NUL-separated list, then looks up each name's value on its
// own. For "a", NUL, "b", NUL the starts are 0 and 2, and start 4 ends the loop.
NameValueTable WalkKeyList(const IniFile& data_file, std::string_view section, size_t limit) {
  NameValueTable table;
  std::string list = ReadCgiValue(data_file, section, std::string_view());
  size_t start = 0;
  while (start + 1 < list.size() && table.size() < limit) {
    size_t nul = list.find('\0', start);
    // The cut in ReadCgiValue can remove the last NUL; the final name then runs to the end of the
    // list, and the next start lies past it.
    if (nul == std::string::npos) nul = list.size();
    std::string name = list.substr(start, nul - start);
    std::string value = ReadCgiValue(data_file, section, name);
    table.emplace_back(std::move(name), std::move(value));
    start = nul + 1;
  }
  return table;
}

void ReadRequestVariables(const IniFile& data_file, CgiData* data) {
  CgiRequest& r = data->request;
  auto cgi = [&](std::string_view key) { return ReadCgiValue(data_file, "CGI", key); };
  r.ServerSoftware = cgi("Server Software");
  r.ServerName = cgi("Server Name");
  r.RequestProtocol = cgi("Request Protocol");
  r.ServerAdmin = cgi("Server Admin");
  r.CgiVersion = cgi("CGI Version");
  r.RequestMethod = cgi("Request Method");
  // Only the first character counts, and in upper case: "Yes" and "Y" are true, "yes" and an
  // absent key are false.
  r.RequestKeepAlive = cgi("Request Keep-Alive").rfind('Y', 0) == 0;
  r.LogicalPath = cgi("Logical Path");
  r.PhysicalPath = cgi("Physical Path");
  r.ExecutablePath = cgi("Executable Path");
  r.QueryString = cgi("Query String");
  r.RemoteHost = cgi("Remote Host");
  r.RemoteAddress = cgi("Remote Address");
  r.RequestRange = cgi("Request Range");
  r.Referer = cgi("Referer");
  r.From = cgi("From");
  r.UserAgent = cgi("User Agent");
  r.AuthenticatedUsername = cgi("Authenticated Username");
  r.AuthenticatedPassword = cgi("Authenticated Password");
  r.AuthenticationRealm = cgi("Authentication Realm");
  r.AuthenticationMethod = cgi("Authentication Method");
  r.ContentType = cgi("Content Type");
  std::string length = cgi("Content Length");
  // An absent key reads as empty and takes the default here, since ParseWholeNumber is meant for
  // text that holds a number.
  r.ContentLength = length.empty() ? 0 : ParseWholeNumber(length);
  std::string port = cgi("Server Port");
  // -1 keeps an absent port distinct from a given 0.
  r.ServerPort = port.empty() ? -1 : ParseWholeNumber(port);
  r.ContentFile = ReadCgiValue(data_file, "System", "Content File");
  // Read here and not with the other "System" keys, because ReadRemainingSections runs only once
  // the output file is open.
  r.OutputFile = ReadCgiValue(data_file, "System", "Output File");
}

void ReadRemainingSections(const IniFile& data_file, CgiData* data) {
  CgiRequest& r = data->request;
  r.GmtOffset = LeadingNumber(ReadCgiValue(data_file, "System", "GMT Offset"));
  r.DebugMode = ReadCgiValue(data_file, "System", "Debug Mode").rfind('Y', 0) == 0;
  data->accept = WalkKeyList(data_file, "Accept", kMaxTableEntries);
  data->extra_headers = WalkKeyList(data_file, "Extra Headers", kMaxTableEntries);
  ReadFormFields(data_file, data);
  // Has to come last, as it reads both the form and the Accept table filled above. An error thrown
  // before this point finds request.answer still at its HTML default.
  r.answer = ChooseAnswerFormat(*data);
}

}  // namespace veltro
