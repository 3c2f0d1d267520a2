// A response body that stays in a file until it is sent, so that a page of
// any size costs the host no more memory than one chunk.
#ifndef VELTRO_HOST_BODY_FILE_H_
#define VELTRO_HOST_BODY_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace veltro {
namespace host {

// Bytes a host copies at a time from a body file to the client.
inline constexpr size_t kBodyChunkBytes = 64 * 1024;

class BodyFile {
 public:
  // Takes over the open descriptor `fd`, whose bytes from `offset` to
  // `offset + length` are the body. The file may be unlinked already: it
  // lasts until the descriptor is closed, when the object goes away.
  BodyFile(int fd, uint64_t offset, uint64_t length);
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  uint64_t length() const { return length_; }

  // Copies up to `size` bytes of the body from `position` on into `buffer`
  // and gives their count: 0 at the body's end, -1 when the file cannot be
  // read. Safe to call from several threads.
  ssize_t Read(uint64_t position, char* buffer, size_t size) const;

 private:
  int fd_;
  uint64_t offset_, length_;
};

// The whole of the regular file `path` as a body, or nullptr when it cannot
// be opened.
std::shared_ptr<BodyFile> OpenBodyFile(const std::string& path);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_BODY_FILE_H_
