#include "cgi/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "base/gateway_error.h"

namespace veltro {
namespace {

// Beyond the most the lines put ahead can take: the held lines move up in
// chunks of at least this size, each of which the kernel copies within the
// file.
constexpr uint64_t kHoldGapBytes = uint64_t{1} << 20;
// Held lines wait in memory up to this size, so that a small page is written
// once, in order, with no copy within the file; past it they go to the file.
constexpr size_t kHoldMemoryBytes = size_t{256} << 10;

bool CopyBack(int fd, uint64_t from, uint64_t to, uint64_t length) {
  // Front to back, so that no chunk is read after it has been written over.
  std::vector<char> buffer(1 << 16);
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    const ssize_t n = pread(fd, buffer.data(), want, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = pwrite(fd, buffer.data() + done, static_cast<size_t>(n - done),
                               static_cast<off_t>(to + static_cast<uint64_t>(done)));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
    from += static_cast<uint64_t>(n), to += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

// Moves `length` bytes of the file at `from` to `to`, which lies before it.
bool MoveBack(int fd, uint64_t from, uint64_t to, uint64_t length) {
  // Chunks no longer than the distance never overlap their target, as the
  // kernel's copy requires.
  const uint64_t chunk = std::min<uint64_t>(from - to, uint64_t{1} << 30);
  while (length > 0) {
    loff_t in = static_cast<loff_t>(from), out = static_cast<loff_t>(to);
    const ssize_t n = copy_file_range(fd, &in, fd, &out, std::min(chunk, length), 0);
    if (n < 0 && errno == EINTR) continue;
    // Where the kernel cannot copy within this file, the bytes pass through here.
    if (n <= 0) return CopyBack(fd, from, to, length);
    from += static_cast<uint64_t>(n), to += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAt(int fd, const std::string& text, uint64_t at) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n =
        pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::Open(const std::string& path) {
  // Readable too, so that held lines can be moved within it.
  file_ = std::fopen(path.c_str(), "w+b");
  if (file_ == nullptr) file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) throw GatewayError(kErrPathAccess);
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

int OutputFile::descriptor() const { return file_ == nullptr ? -1 : fileno(file_); }

void OutputFile::SetByteBound(uint64_t bytes) { bound_ = bytes; }

void OutputFile::WriteOutputLine(std::string_view text) {
  const uint64_t line_bytes = text.size() + 2;
  if (past_bound_ || written_ + line_bytes > bound_) {
    past_bound_ = true;
    throw GatewayError(kErrOutputBound, std::to_string(bound_));
  }
  written_ += line_bytes;
  if (holding_ && !spilled_) {
    held_.append(text);
    held_.append("\r\n");
    if (held_.size() > kHoldMemoryBytes) Spill();
    return;
  }
  // One process, one thread: the stream's lock is pure cost.
  if (file_ == nullptr || fwrite_unlocked(text.data(), 1, text.size(), file_) != text.size() ||
      fwrite_unlocked("\r\n", 1, 2, file_) != 2) {
    throw GatewayError(kErrPathAccess);
  }
}

bool OutputFile::HoldBack(uint64_t min_ahead_bytes, uint64_t max_ahead_bytes) {
  if (file_ == nullptr || holding_) return false;
  struct stat info;
  if (fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  holding_ = true;
  spilled_ = false;
  held_.clear();
  max_ahead_ = max_ahead_bytes;
  reserved_ = min_ahead_bytes;
  written_ += reserved_;
  return true;
}

void OutputFile::Spill() {
  if (std::fflush(file_) != 0) throw GatewayError(kErrPathAccess);
  const off_t here = lseek(fileno(file_), 0, SEEK_CUR);
  if (here < 0) throw GatewayError(kErrPathAccess);
  hold_start_ = static_cast<uint64_t>(here);
  gap_ = max_ahead_ + kHoldGapBytes;
  if (fseeko(file_, static_cast<off_t>(hold_start_ + gap_), SEEK_SET) != 0 ||
      fwrite_unlocked(held_.data(), 1, held_.size(), file_) != held_.size()) {
    throw GatewayError(kErrPathAccess);
  }
  std::string().swap(held_);
  spilled_ = true;
}

void OutputFile::PutAhead(const std::vector<std::string>& lines) {
  if (!holding_) {
    ResponseOutput::PutAhead(lines);
    return;
  }
  written_ -= reserved_;
  reserved_ = 0;
  std::string ahead;
  for (const std::string& line : lines) {
    const uint64_t line_bytes = line.size() + 2;
    if (past_bound_ || written_ + line_bytes > bound_) {
      past_bound_ = true;
      throw GatewayError(kErrOutputBound, std::to_string(bound_));
    }
    written_ += line_bytes;
    ahead += line;
    ahead += "\r\n";
  }
  if (!spilled_) {
    if (fwrite_unlocked(ahead.data(), 1, ahead.size(), file_) != ahead.size() ||
        fwrite_unlocked(held_.data(), 1, held_.size(), file_) != held_.size()) {
      throw GatewayError(kErrPathAccess);
    }
    std::string().swap(held_);
    holding_ = false;
    return;
  }
  if (ahead.size() > gap_) throw GatewayError(kErrPathAccess);
  if (std::fflush(file_) != 0) throw GatewayError(kErrPathAccess);
  const int fd = fileno(file_);
  const off_t end = lseek(fd, 0, SEEK_CUR);
  const uint64_t held_start = hold_start_ + gap_;
  if (end < 0 || static_cast<uint64_t>(end) < held_start) throw GatewayError(kErrPathAccess);
  const uint64_t held = static_cast<uint64_t>(end) - held_start;
  const uint64_t moved_to = hold_start_ + ahead.size();
  const uint64_t new_end = moved_to + held;
  if (!MoveBack(fd, held_start, moved_to, held) || !WriteAt(fd, ahead, hold_start_) ||
      ftruncate(fd, static_cast<off_t>(new_end)) != 0 ||
      fseeko(file_, static_cast<off_t>(new_end), SEEK_SET) != 0) {
    throw GatewayError(kErrPathAccess);
  }
  holding_ = false;
}

void OutputFile::Discard() {
  if (file_ == nullptr) throw GatewayError(kErrPathAccess);
  holding_ = false;
  spilled_ = false;
  std::string().swap(held_);
  reserved_ = 0;
  std::fflush(file_);
  std::rewind(file_);
  if (ftruncate(fileno(file_), 0) != 0) throw GatewayError(kErrPathAccess);
  written_ = 0;
  bound_ = std::numeric_limits<uint64_t>::max();
  past_bound_ = false;
}

void OutputFile::Close() {
  if (file_ == nullptr) return;
  int status = std::fclose(file_);
  file_ = nullptr;
  if (status != 0) throw GatewayError(kErrPathAccess);
}

}  // namespace veltro
