// The single way into the response: one line at a time, each ending in CR LF.
// The gateway writes into the output file (cgi/output.h); tests write into a
// string instead.
#ifndef VELTRO_BASE_RESPONSE_OUTPUT_H_
#define VELTRO_BASE_RESPONSE_OUTPUT_H_

#include <string>
#include <string_view>

namespace veltro {

class ResponseOutput {
 public:
  virtual ~ResponseOutput() = default;
  // Writes `text` followed by CR LF. Throws GatewayError 75 when the write fails.
  virtual void WriteOutputLine(std::string_view text) = 0;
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
