/*
 * Reads memos by block number through one file descriptor. Open records the file size and the
 * block size, and Read depends on both, so it needs a successful Open first. Read checks a block's
 * place and length against the file size before it allocates or reads the memo.
 */
#include "db/dbf/fpt_memo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltro {
namespace db {
namespace {

constexpr uint64_t kHeaderSize = 512;
constexpr uint64_t kBlockHeaderSize = 8;
// Bounds what one memo may make the process allocate, whatever the file says.
constexpr uint32_t kMaxMemoBytes = 64u << 20;
constexpr uint32_t kTextMemo = 1;

uint32_t Big32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// pread may return fewer bytes than asked, so this loops; reaching the end of the file early
// counts as failure.
bool ReadAt(int fd, uint64_t offset, void* out, size_t count) {
  auto* at = static_cast<unsigned char*>(out);
  while (count > 0) {
    const ssize_t got = pread(fd, at, count, static_cast<off_t>(offset));
    if (got <= 0) return false;
    at += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

FptMemoFile::~FptMemoFile() {
  if (fd_ >= 0) close(fd_);
}

bool FptMemoFile::Open(const std::string& path, std::string* problem) {
  // The destructor closes this descriptor also when a later check fails.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd_ < 0 || fstat(fd_, &info) != 0) {
    *problem = "it cannot be read";
    return false;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  unsigned char header[8];
  if (size_ < kHeaderSize || !ReadAt(fd_, 0, header, sizeof header)) {
    *problem = "it is too short for a memo file header";
    return false;
  }
  // High byte first: hex 00 40 means blocks of 64 bytes. Zero would put every block at offset 0.
  block_size_ = uint32_t{header[6]} << 8 | header[7];
  if (block_size_ == 0) {
    *problem = "its block size is not valid";
    return false;
  }
  return true;
}

bool FptMemoFile::Read(int64_t block, std::string* bytes, bool* is_text,
                       std::string* problem) const {
  // Blocks start after the header; 2^32 blocks of 65535 bytes fit 64 bits.
  const uint64_t offset = static_cast<uint64_t>(block) * block_size_;
  unsigned char head[kBlockHeaderSize];
  // With 64-byte blocks, block 8 starts at 512 and is the first one accepted. The subtraction
  // cannot wrap, because Open demands at least 512 bytes.
  if (block <= 0 || block > 0xFFFFFFFFLL || offset < kHeaderSize ||
      offset > size_ - kBlockHeaderSize || !ReadAt(fd_, offset, head, sizeof head)) {
    *problem = "a memo block lies outside the file";
    return false;
  }
  const uint32_t length = Big32(head + 4);
  // offset is at most size_ - 8 here, so this subtraction cannot wrap either.
  if (length > size_ - offset - kBlockHeaderSize || length > kMaxMemoBytes) {
    *problem = "a memo length does not fit the file";
    return false;
  }
  bytes->resize(length);
  if (length > 0 && !ReadAt(fd_, offset + kBlockHeaderSize, bytes->data(), length)) {
    *problem = "a memo block cannot be read";
    return false;
  }
  *is_text = Big32(head) == kTextMemo;
  return true;
}

}  // namespace db
}  // namespace veltro
