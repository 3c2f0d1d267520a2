/*
 * Reads a body from an open file at positions the caller supplies and advances itself, by the
 * count each read gives, which may be less than it asked for.
 */
#include "host/body_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace veltro {
namespace host {

BodyFile::BodyFile(int fd, uint64_t offset, uint64_t length)
    : fd_(fd), offset_(offset), length_(length) {}

BodyFile::~BodyFile() {
  if (fd_ >= 0) close(fd_);
}

ssize_t BodyFile::Read(uint64_t position, char* buffer, size_t size) const {
  if (position >= length_) return 0;
  // The position is below length_ here, so the subtraction can't wrap; the cut keeps a read from
  // running past the body into later bytes of the file.
  size = static_cast<size_t>(std::min<uint64_t>(size, length_ - position));
  if (size == 0) return 0;
  for (;;) {
    ssize_t n = pread(fd_, buffer, size, static_cast<off_t>(offset_ + position));
    if (n < 0 && errno == EINTR) continue;
    // The file ending early is a failure too: its length was promised.
    return n > 0 ? n : -1;
  }
}

std::shared_ptr<BodyFile> OpenBodyFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  // The open descriptor is examined, not the path, so the size belongs to the very file that will
  // be read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  return std::make_shared<BodyFile>(fd, 0, static_cast<uint64_t>(info.st_size));
}

}  // namespace host
}  // namespace veltro
