// The message as it goes on the wire. Input: header lines ("Name: value",
// values as a form sends them), "%%", the body. No form value may add a
// header line or end the header block, every line end on the wire is CR LF
// (a bare CR or LF could smuggle a second message past the server), and the
// envelope addresses hold no line break.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fuzz_input.h"
#include "mail/mail.h"
#include "mail/mail_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = veltro::fuzz::SplitParts(veltro::fuzz::InputText(data, size), 2);
  std::vector<veltro::MailHeader> headers;
  // Header values arrive with their own line breaks; only "\n" splits them here.
  std::string_view text = parts[0];
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        line.substr(0, colon).find_first_of("\r\n") == std::string_view::npos) {
      headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  const std::string wire = veltro::WireMessage(headers, parts[1]);
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\r' && (i + 1 == wire.size() || wire[i + 1] != '\n')) std::abort();
    if (wire[i] == '\n' && (i == 0 || wire[i - 1] != '\r')) std::abort();
  }
  // The header block ends at the first empty line, after exactly one line per header.
  size_t lines = 0;
  size_t start = 0;
  for (size_t end; (end = wire.find("\r\n", start)) != std::string::npos; start = end + 2) {
    if (end == start) break;
    ++lines;
  }
  if (lines != headers.size()) std::abort();
  for (const std::string& to : veltro::EnvelopeRecipients(headers)) {
    if (to.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  if (veltro::EnvelopeSender(headers).find_first_of("\r\n") != std::string::npos) std::abort();
  return 0;
}
