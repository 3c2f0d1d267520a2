/*
 * Turns a decoded URL path into a regular file below the site folder, and a file name into its
 * Content-Type. The path is first checked as text, step by step, and then again as the real path
 * that the system gives once symbolic links are followed, because a harmless name can still link
 * elsewhere. `file` is set only when the result is 200.
 */
#include "host/site_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "host/text.h"

namespace veltro {
namespace host {
namespace {

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

int ResolveSitePath(const std::string& site_root, std::string_view url_path, std::string* file) {
  if (url_path.empty() || url_path[0] != '/' || HasControlCharacter(url_path) ||
      url_path.find('\\') != std::string_view::npos) {
    return 400;
  }
  std::string relative;
  // "/a//./b" splits into "a", "", "." and "b" and gives "/a/b". The test for ".." stands before
  // the one for a leading dot, which would turn its 400 into a 404.
  for (std::string_view step : SplitOn(url_path.substr(1), "/")) {
    if (step == "..") return 400;
    if (step.empty() || step == ".") continue;
    if (step[0] == '.') return 404;
    relative += "/" + std::string(step);
  }
  const std::string root = RealPath(site_root);
  // With an empty root the paths below would resolve from the top of the file system, and `inside`
  // would accept them.
  if (root.empty()) return 404;
  // A symbolic link may not lead out of the site, nor to a hidden name in it.
  auto inside = [&root](const std::string& path) {
    // The "/" after the root keeps a sibling out: for /srv/site, the path /srv/site2/a fails. The
    // search for "/." begins at the root's end, so the site itself may lie below a hidden folder.
    return !path.empty() && (path == root || path.compare(0, root.size() + 1, root + "/") == 0) &&
           path.find("/.", root.size()) == std::string::npos;
  };
  std::string path = RealPath(root + relative);
  struct stat info;
  if (!inside(path) || stat(path.c_str(), &info) != 0) return 404;
  if (S_ISDIR(info.st_mode)) {
    // index.html may itself be a link, so it is resolved and checked like the folder before it.
    path = RealPath(path + "/index.html");
    if (!inside(path) || stat(path.c_str(), &info) != 0) return 404;
  }
  // Devices, pipes and a folder named index.html end here.
  if (!S_ISREG(info.st_mode)) return 404;
  *file = path;
  return 200;
}

std::string ContentTypeFor(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  // Only the text after the last dot counts, in lower case: "A.HTML" gives "html". No dot, or an
  // extension not listed, falls through to the general binary type.
  std::string ext = dot == std::string_view::npos ? "" : AsciiLower(file_name.substr(dot + 1));
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css";
  if (ext == "js") return "text/javascript";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "wav") return "audio/wav";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

}  // namespace host
}  // namespace veltro
