#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltro {

std::string_view Trim(std::string_view text, std::string_view chars) {
  const size_t begin = text.find_first_not_of(chars);
  if (begin == std::string_view::npos) return text.substr(text.size());
  const size_t end = text.find_last_not_of(chars);
  return text.substr(begin, end - begin + 1);
}

std::string_view TrimSpaces(std::string_view text) { return Trim(text, " "); }

std::string_view TrimBlanks(std::string_view text) { return Trim(text, " \t"); }

std::string_view TrimWhitespace(std::string_view text) { return Trim(text, " \t\r\n\v\f"); }

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  // One open, fstat and read for a settings file: every request reads a few,
  // and stdio's buffer asked twice more for the end it had already seen.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  // The extra byte shows the end.
  size_t want = sized ? static_cast<size_t>(st.st_size) + 1 : 65536;
  contents->clear();
  bool ok = true;
  for (;;) {
    const size_t had = contents->size();
    contents->resize(had + want);
    const ssize_t n = ::read(fd, &(*contents)[had], want);
    if (n < 0 && errno == EINTR) {
      contents->resize(had);
      continue;
    }
    if (n <= 0) {
      contents->resize(had);
      ok = n == 0;
      break;
    }
    contents->resize(had + static_cast<size_t>(n));
    // A regular file read short is at its end; a file grown since its fstat
    // or one of no known size is read on.
    if (sized && static_cast<size_t>(n) < want) break;
    want = 65536;
  }
  ::close(fd);
  return ok;
}

}  // namespace veltro
