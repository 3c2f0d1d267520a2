/*
 * Makes, fills and removes the folder of one request, and picks the root it lies under. The
 * constructor makes the folder and keeps a descriptor on it, through which WriteFile creates files
 * and the destructor unlinks them. The maker's process number in the folder name is what
 * RemoveStaleRequestFolders later reads back through MakerOf to find folders whose process has
 * ended.
 */
#include "host/request_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/gateway_error.h"

namespace veltro {
namespace host {
namespace {

constexpr char kPrefix[] = "veltro-";

bool UsableRoot(const std::string& root) {
  return !root.empty() && root.find_first_of(" \t\r\n") == std::string::npos;
}

// The maker's process number of a request folder's name, or 0 for a name
// that is not one.
pid_t MakerOf(std::string_view name) {
  const size_t prefix = sizeof kPrefix - 1;
  if (name.compare(0, prefix, kPrefix) != 0) return 0;
  size_t dash = name.find('-', prefix);
  // At most nine digits, so the number below cannot overflow. For "veltro-1234-abcdef" the dash is
  // at 11 and the size is 18: the dash and the six characters that mkdtemp fills in.
  if (dash == std::string_view::npos || dash == prefix || dash - prefix > 9 ||
      name.size() != dash + 7) {
    return 0;
  }
  pid_t pid = 0;
  for (char c : name.substr(prefix, dash - prefix)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool IsGone(pid_t pid) {
  if (pid == getpid()) return true;
  // Signal 0 only asks whether the process exists. EPERM means that it does, under another user,
  // so ESRCH alone counts as gone.
  if (kill(pid, 0) == 0 || errno != ESRCH) return false;
  return true;
}

}  // namespace

std::string TempRoot(const std::string& preferred) {
  if (UsableRoot(preferred)) return preferred;
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir != nullptr && UsableRoot(tmpdir)) return tmpdir;
  return "/tmp";
}

std::string MemoryTempRoot() {
  if (getenv("TMPDIR") != nullptr) return std::string();
  for (const char* root : {static_cast<const char*>(getenv("XDG_RUNTIME_DIR")), "/dev/shm"}) {
    struct statfs fs;
    if (root != nullptr && UsableRoot(root) && access(root, W_OK | X_OK) == 0 &&
        statfs(root, &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
      return root;
    }
  }
  return std::string();
}

void RemoveStaleRequestFolders(const std::string& root) {
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return;
  // Names are gathered first and removed after closedir, so the directory does not change while
  // readdir walks it.
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    pid_t maker = MakerOf(entry->d_name);
    struct stat info;
    // The entry itself is examined, not what it points to: a symbolic link to a directory is no
    // directory here and stays.
    if (maker > 0 && fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == geteuid() && IsGone(maker)) {
      stale.push_back(root + "/" + entry->d_name);
    }
  }
  closedir(dir);
  for (const std::string& folder : stale) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

RequestFolder::RequestFolder(const std::string& root) {
  std::string pattern = root + "/" + kPrefix + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable copy that ends in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw GatewayError(500, "Cannot make the request folder");
  }
  path_ = buffer.data();
  dir_fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd_ < 0) {
    // The destructor does not run for an object whose constructor throws, so the folder has to go
    // here.
    rmdir(path_.c_str());
    throw GatewayError(500, "Cannot make the request folder");
  }
}

RequestFolder::~RequestFolder() {
  for (const std::string& name : names_) unlinkat(dir_fd_, name.c_str(), 0);
  close(dir_fd_);
  // Anything else in it (the gateway's own) takes the walk.
  if (rmdir(path_.c_str()) != 0 && errno != ENOENT) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

std::string RequestFolder::WriteFile(const std::string& name, std::string_view bytes) {
  int fd =
      openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw GatewayError(500, "Cannot write the request's files");
  // Noted before the first byte is written, so that the destructor also unlinks a file whose
  // writing failed halfway.
  names_.push_back(name);
  size_t done = 0;
  // write may take fewer bytes than asked, or be interrupted by a signal before it takes any; the
  // loop goes on from `done`.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      throw GatewayError(500, "Cannot write the request's files");
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so this counts as a failure too.
  if (close(fd) != 0) throw GatewayError(500, "Cannot write the request's files");
  return path_ + "/" + name;
}

}  // namespace host
}  // namespace veltro
