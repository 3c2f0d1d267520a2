/*
 * Looks up files whose names may be written in another letter case, tests and converts names, and
 * splits text into lines. ReadTextLines reads a file whole and passes the text to SplitLines; the
 * other functions stand alone. No state is kept between calls.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/ascii_case.h"
#include "base/text.h"
#include "platform/platform.h"

namespace veltro {

// An exact match wins; otherwise the folder is searched without regard to case. On failure the
// path comes back as given, so the result need not exist.
std::string ResolveFileName(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) == 0) return path;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (folder.empty()) folder = "/";
  // A folder of the path may differ in case too.
  if (slash != std::string::npos && slash > 0 && ::stat(folder.c_str(), &st) != 0) {
    folder = ResolveFileName(folder);
  }
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return path;
  std::string found;
  int matches = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    if (EqualsNoCase(entry->d_name, name)) {
      found = entry->d_name;
      ++matches;
    }
  }
  ::closedir(dir);
  // Two names that differ only in case leave the choice open: take none.
  if (matches != 1) return path;
  return slash == std::string::npos ? found : folder + "/" + found;
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

// "a\r\nb\n" gives a and b: a final line feed adds no empty line, and empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    size_t stop = end;
    // A carriage return ending an unterminated last line stays.
    if (lf != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text.substr(start, stop - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

bool ReadTextLines(const std::string& path, std::vector<std::string>* lines) {
  std::string text;
  // On failure *lines keeps what it held.
  if (!ReadWholeFile(path, &text)) return false;
  *lines = SplitLines(text);
  return true;
}

std::string SlashPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace veltro
