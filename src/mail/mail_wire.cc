#include "mail/mail_wire.h"

#include <strings.h>

#include "base/text.h"

namespace veltro {
namespace {

bool IsHeader(const MailHeader& header, const char* name) {
  return strcasecmp(header.name.c_str(), name) == 0;
}

}  // namespace

std::string EnvelopeAddress(std::string_view value) {
  size_t open = value.find('<');
  if (open != std::string_view::npos) {
    size_t close = value.find('>', open + 1);
    if (close != std::string_view::npos) {
      value = value.substr(open + 1, close - open - 1);
    }
  }
  return WithoutLineBreaks(TrimBlanks(value));
}

std::string EnvelopeSender(const std::vector<MailHeader>& headers) {
  for (const MailHeader& header : headers) {
    if (IsHeader(header, "From")) return EnvelopeAddress(header.value);
  }
  return "";
}

std::vector<std::string> EnvelopeRecipients(const std::vector<MailHeader>& headers) {
  std::vector<std::string> recipients;
  for (const MailHeader& header : headers) {
    if (!IsHeader(header, "To") && !IsHeader(header, "CC")) continue;
    std::string_view list = header.value;
    while (true) {
      size_t comma = list.find(',');
      std::string address = EnvelopeAddress(list.substr(0, comma));
      if (!address.empty()) recipients.push_back(address);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return recipients;
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return result;
}

std::string WireMessage(const std::vector<MailHeader>& headers, std::string_view body) {
  std::string wire;
  for (const MailHeader& header : headers) {
    wire += WithoutLineBreaks(header.name);
    wire += ": ";
    wire += WithoutLineBreaks(header.value);
    wire += "\r\n";
  }
  wire += "\r\n";
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\r' && c != '\n') {
      wire += c;
      continue;
    }
    // A CR LF or LF CR pair is one line end.
    char next = i + 1 < body.size() ? body[i + 1] : '\0';
    if ((next == '\r' || next == '\n') && next != c) ++i;
    wire += "\r\n";
  }
  return wire;
}

}  // namespace veltro
