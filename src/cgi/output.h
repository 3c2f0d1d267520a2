// The single way into the response: one line at a time, each ending in CR LF.
// The file writer also knows how to throw away what it holds, which the error
// page needs; tests write into a string instead.
#ifndef VELTRO_CGI_OUTPUT_H_
#define VELTRO_CGI_OUTPUT_H_

#include <cstdio>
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
  void WriteOutputLine(std::string_view text) override;
  // Empties the file and writes from its start again.
  void Discard();
  // Flushes and closes; throws GatewayError 75 when the data cannot be written.
  void Close();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace veltro

#endif  // VELTRO_CGI_OUTPUT_H_
