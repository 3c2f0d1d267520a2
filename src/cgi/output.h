// The output file that the data file names: the response's one writer, which
// also knows how to throw away what it holds, as the error page needs.
#ifndef VELTRO_CGI_OUTPUT_H_
#define VELTRO_CGI_OUTPUT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/response_output.h"

namespace veltro {

// What one response may hold when the gateway settings name no other bound.
inline constexpr uint64_t kDefaultOutputBytes = uint64_t{256} << 20;

// The output file that the data file names.
class OutputFile : public ResponseOutput {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  // Creates or empties the file. Throws GatewayError 75 when it cannot.
  void Open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  int descriptor() const;
  // Also throws GatewayError 9020, writing nothing, when the line would take
  // the file past its byte bound; every later line then throws it too.
  void WriteOutputLine(std::string_view text) override;
  // The most bytes the file may hold, CR LF included; kDefaultOutputBytes
  // until set. REQUIRES: bytes > 0.
  void SetByteBound(uint64_t bytes);
  // The held lines wait in memory while they are few; past that, in this
  // file itself, past a gap left for the lines put ahead, so that a hold
  // needs no other file and memory stays flat; PutAhead moves them up to
  // close the gap. False for a file that cannot seek.
  bool HoldBack(uint64_t min_ahead_bytes, uint64_t max_ahead_bytes) override;
  // Throws GatewayError 9020, writing nothing, as WriteOutputLine does.
  void PutAhead(const std::vector<std::string>& lines) override;
  // Empties the file and writes from its start again, with no byte bound:
  // the error page is always written whole.
  void Discard();
  // Flushes and closes; throws GatewayError 75 when the data cannot be written.
  void Close();

 private:
  std::FILE* file_ = nullptr;
  uint64_t written_ = 0;
  uint64_t bound_ = kDefaultOutputBytes;
  bool past_bound_ = false;
  // Moves the held lines from memory into the file, past the gap.
  void Spill();

  // While holding: the lines held in memory until they spill into the file,
  // where the gap starts, its size, and the bytes that the bound counts for
  // the lines to come.
  bool holding_ = false;
  bool spilled_ = false;
  std::string held_;
  uint64_t max_ahead_ = 0;
  uint64_t hold_start_ = 0;
  uint64_t gap_ = 0;
  uint64_t reserved_ = 0;
};

}  // namespace veltro

#endif  // VELTRO_CGI_OUTPUT_H_
