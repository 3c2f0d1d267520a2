#include "cgi/output.h"

#include <unistd.h>

#include <limits>

#include "base/gateway_error.h"

namespace veltro {

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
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
  // One process, one thread: the stream's lock is pure cost.
  if (file_ == nullptr || fwrite_unlocked(text.data(), 1, text.size(), file_) != text.size() ||
      fwrite_unlocked("\r\n", 1, 2, file_) != 2) {
    throw GatewayError(kErrPathAccess);
  }
}

void OutputFile::Discard() {
  if (file_ == nullptr) throw GatewayError(kErrPathAccess);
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
