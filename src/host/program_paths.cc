/*
 * Works out where the gateway program lies and under which URL path it answers, and cuts a list of
 * origins into its entries.
 */
#include "host/program_paths.h"

#include <unistd.h>

#include <climits>

#include "host/text.h"

namespace veltro {
namespace host {

std::string VeltroBesideThisProgram() {
  char buffer[PATH_MAX];
  // readlink writes no closing NUL, so the string is built from the length it gives.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "veltro";
  std::string self(buffer, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + "veltro";
}

std::string GatewayUrlPath(std::string_view settings_text) {
  std::string value;
  // The loop runs to the end, so the last line that holds the name wins.
  for (std::string_view line : SplitOn(settings_text, "\n")) {
    if (AsciiLower(line).find("veltroname") == std::string::npos) continue;
    size_t eq = line.find('=');
    value = std::string(TrimBlanks(eq == std::string_view::npos ? line : line.substr(eq + 1)));
    if (!value.empty() && value.back() == '\r') value.pop_back();
    value = std::string(TrimBlanks(value));
  }
  size_t scheme = value.find("://");
  if (scheme != std::string::npos) {
    size_t path = value.find('/', scheme + 3);
    value = path == std::string::npos ? "/" : value.substr(path);
  }
  value = value.substr(0, value.find_first_of("?#"));
  if (value.empty() || value[0] != '/') return "";
  return value;
}

std::vector<std::string> SplitOriginList(std::string_view text) {
  std::vector<std::string> origins;
  std::string current;
  // The added blank ends the last entry, which would otherwise never be pushed.
  for (char c : std::string(text) + " ") {
    if (c == ' ' || c == ',' || c == '\t' || c == '\n') {
      if (!current.empty()) origins.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return origins;
}

}  // namespace host
}  // namespace veltro
