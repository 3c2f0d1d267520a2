// Finding a report file and reading its sections and group column.
#include <dirent.h>

#include <string>

#include "base/ascii_case.h"
#include "base/gateway_error.h"
#include "platform/platform.h"
#include "report/report.h"

namespace veltro {
namespace {

bool HasRptExtension(std::string_view name) {
  return name.size() > 4 && FindNoCase(name, ".rpt", name.size() - 4) != std::string_view::npos;
}

// The line holds "<" S ">" or "<" S " ", exact case.
bool IsStartLine(const std::string& line, std::string_view section) {
  for (size_t at = line.find('<'); at != std::string::npos; at = line.find('<', at + 1)) {
    size_t after = at + 1 + section.size();
    if (after < line.size() && line.compare(at + 1, section.size(), section) == 0 &&
        (line[after] == '>' || line[after] == ' ')) {
      return true;
    }
  }
  return false;
}

bool IsEndLine(const std::string& line, std::string_view section) {
  std::string tag = "</";
  tag += section;
  tag += '>';
  return line.find(tag) != std::string::npos;
}

}  // namespace

std::string ListReportFiles(const std::string& folder) {
  std::string list;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (entry->d_type == DT_DIR || !HasRptExtension(name)) continue;
      list += name;
      list += ';';
    }
    ::closedir(dir);
  }
  return list.empty() ? ";" : list;
}

bool IsListedReport(std::string_view listing, std::string_view report_name) {
  // A name from the form must stay inside the report folder.
  if (!IsPlainFileName(report_name) || report_name.find("..") != std::string_view::npos) {
    return false;
  }
  // Kept quirk: a substring test, so part of a listed name passes (and then fails with 53);
  // stored forms rely on it.
  return AsciiUpper(listing).find(AsciiUpper(report_name)) != std::string::npos;
}

std::string ReadReportSection(const ReportLines& lines, std::string_view section) {
  size_t i = 0;
  while (i < lines.size() && !IsStartLine(lines[i], section)) ++i;
  if (i == lines.size()) {
    throw GatewayError(kErrReportSection).WithLogDetail("no <" + std::string(section) + "> line");
  }
  std::string text;
  for (++i; i < lines.size(); ++i) {
    if (IsEndLine(lines[i], section)) return text;
    text += '\r';
    text += lines[i];
  }
  throw GatewayError(kErrReportSection).WithLogDetail("no </" + std::string(section) + "> line");
}

std::string ReadGroupFieldName(const ReportLines& lines) {
  for (const std::string& line : lines) {
    if (line.find("GROUPHEADER") == std::string::npos) continue;
    size_t name = line.find("NAME=");
    if (name == std::string::npos) throw GatewayError(kErrInvalidArgument);
    size_t start = name + 6;  // past NAME= and the opening quote
    size_t close = start <= line.size() ? line.find('"', start) : std::string::npos;
    if (close == std::string::npos) throw GatewayError(kErrInvalidArgument);
    return line.substr(start, close - start);
  }
  throw GatewayError(kErrReportSection).WithLogDetail("no GROUPHEADER line");
}

}  // namespace veltro
