// The single way into the response: one line at a time, each ending in CR LF.
// The gateway writes into the output file (cgi/output.h); tests write into a
// string instead.
#ifndef VELTRO_BASE_RESPONSE_OUTPUT_H_
#define VELTRO_BASE_RESPONSE_OUTPUT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltro {

class ResponseOutput {
 public:
  virtual ~ResponseOutput() = default;
  // Writes `text` followed by CR LF. Throws GatewayError 75 when the write fails.
  virtual void WriteOutputLine(std::string_view text) = 0;

  // For lines that can be known only after the ones that follow them (a
  // count ahead of the rows counted): after HoldBack the lines written are
  // kept back, and PutAhead writes `lines` in front of them and ends the
  // hold. `min_ahead_bytes` and `max_ahead_bytes` bound what PutAhead will
  // write, CR LF included; a byte bound counts the least meanwhile. False
  // (and nothing held) where the output cannot; the writer then needs its
  // lines in order.
  virtual bool HoldBack(uint64_t min_ahead_bytes, uint64_t max_ahead_bytes) {
    (void)min_ahead_bytes, (void)max_ahead_bytes;
    return false;
  }
  // REQUIRES: a HoldBack that returned true, and `lines` within its bounds.
  virtual void PutAhead(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) WriteOutputLine(line);
  }
};

// Collects the response in memory, for unit tests.
class StringOutput : public ResponseOutput {
 public:
  void WriteOutputLine(std::string_view text) override;
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace veltro

#endif  // VELTRO_BASE_RESPONSE_OUTPUT_H_
