#include "host/request_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cgi/gateway_error.h"

namespace veltro {
namespace host {
namespace {

bool UsableRoot(const std::string& root) {
  return !root.empty() && root.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

std::string TempRoot(const std::string& preferred) {
  if (UsableRoot(preferred)) return preferred;
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir != nullptr && UsableRoot(tmpdir)) return tmpdir;
  return "/tmp";
}

RequestFolder::RequestFolder(const std::string& root) {
  std::string pattern = root + "/veltro-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw GatewayError(500, "Cannot make the request folder");
  }
  path_ = buffer.data();
}

RequestFolder::~RequestFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string RequestFolder::WriteFile(const std::string& name, std::string_view bytes) {
  std::string file = path_ + "/" + name;
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw GatewayError(500, "Cannot write the request's files");
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      throw GatewayError(500, "Cannot write the request's files");
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) throw GatewayError(500, "Cannot write the request's files");
  return file;
}

}  // namespace host
}  // namespace veltro
