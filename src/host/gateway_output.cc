/*
 * Splits the gateway's output into status, headers and body. Both entry points share one head
 * parser, which fills the response and returns the offset where the body begins. For a file, only
 * a bounded first part is loaded; if that is the entire file the body is copied from it, otherwise
 * the open descriptor passes to the response with the body's offset and length. Output that does
 * not parse ends in a 502, a file that cannot be read in a 500.
 */
#include "host/gateway_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <utility>

#include "base/ascii_case.h"
#include "base/gateway_error.h"
#include "host/text.h"

namespace veltro {
namespace host {
namespace {

[[noreturn]] void NoResponse(const char* what) {
  throw GatewayError(502, std::string("The gateway's answer is not a response: ") + what);
}

// "NNN reason" of a status line or Status header.
void ParseStatus(std::string_view text, HttpResponse* response) {
  text = TrimBlanks(text);
  // Exactly three digits, then the end or a blank: "404" and "404 Gone away" pass, "4040" and "40"
  // do not. The casts keep isdigit defined for bytes above 127.
  if (text.size() < 3 || !isdigit(static_cast<unsigned char>(text[0])) ||
      !isdigit(static_cast<unsigned char>(text[1])) ||
      !isdigit(static_cast<unsigned char>(text[2])) || (text.size() > 3 && text[3] != ' ')) {
    NoResponse("bad status");
  }
  response->status = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
  if (response->status < 100) NoResponse("bad status");
  std::string_view reason = text.size() > 3 ? TrimBlanks(text.substr(4)) : "";
  // "404" alone gets the standard phrase "Not Found"; a phrase the gateway wrote itself is kept.
  response->reason = reason.empty() ? ReasonPhrase(response->status) : std::string(reason);
}

// Run on whole header lines, this also catches a CR in the middle of one, which could otherwise
// begin another line when the header is sent on.
bool HasControlOtherThanTab(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

// The server sends these itself; the gateway's "Date" is not even an HTTP
// date.
bool IsServersHeader(std::string_view name) {
  for (const char* h :
       {"Content-Length", "Connection", "Transfer-Encoding", "Keep-Alive", "Date"}) {
    if (EqualsNoCase(name, h)) return true;
  }
  return false;
}

// Parses the header lines at the start of `output` into `response` and
// gives where the body starts. `whole` tells whether `output` is all of the
// file or only its first part.
size_t ParseHead(std::string_view output, bool whole, HttpResponse* response) {
  if (output.empty()) NoResponse("the output file is empty");
  bool has_status = false;
  bool has_location = false;
  size_t pos = 0;
  // Header lines up to the first empty one; an output may end without it.
  for (bool first = true; pos < output.size(); first = false) {
    size_t lf = output.find('\n', pos);
    // In a partial read, a missing LF means the line may be cut off, so it must not be parsed. In
    // a whole file it is just the last line.
    if (lf == std::string_view::npos && !whole) NoResponse("the header lines are too long");
    std::string_view line =
        output.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? output.size() : lf + 1;
    // Lines may end in LF or CR LF; dropping the CR first lets either form of empty line end the
    // head.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // Only the very first line can be a status line; later on, "HTTP/" text must pass as a header
    // or is refused.
    if (first && line.substr(0, 5) == "HTTP/") {
      size_t space = line.find(' ');
      if (space == std::string_view::npos) NoResponse("bad status line");
      ParseStatus(line.substr(space + 1), response);
      has_status = true;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsHttpToken(line.substr(0, colon)) ||
        HasControlOtherThanTab(line)) {
      NoResponse("bad header line");
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (EqualsNoCase(name, "Status")) {
      ParseStatus(value, response);
      has_status = true;
      continue;
    }
    if (EqualsNoCase(name, "Location")) has_location = true;
    if (IsServersHeader(name)) continue;
    response->headers.emplace_back(std::string(name), std::string(value));
  }
  // Decided after all lines are read, since a Status header may follow the Location and then takes
  // precedence.
  if (!has_status && has_location) {
    response->status = 302;
    response->reason = ReasonPhrase(302);
  }
  return pos;
}

}  // namespace

HttpResponse ParseGatewayOutput(std::string_view output) {
  HttpResponse response;
  response.body = std::string(output.substr(ParseHead(output, true, &response)));
  return response;
}

HttpResponse ReadGatewayOutput(const std::string& path) {
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) close(fd);
    }
  } file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  // The size is taken from the open descriptor rather than the path, so it belongs to the very
  // file that is read.
  struct stat info;
  if (file.fd < 0 || fstat(file.fd, &info) != 0) {
    throw GatewayError(500, "Cannot read the gateway's answer");
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  std::string head(static_cast<size_t>(std::min<uint64_t>(size, kMaxOutputHeadBytes)), '\0');
  for (size_t done = 0; done < head.size();) {
    ssize_t n = pread(file.fd, head.data() + done, head.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size fstat gave; going on would loop without progress.
    if (n <= 0) throw GatewayError(500, "Cannot read the gateway's answer");
    done += static_cast<size_t>(n);
  }
  // A file of exactly 65536 bytes is still whole. An empty file also counts as whole and gets its
  // 502 from ParseHead.
  const bool whole = head.size() == size;
  HttpResponse response;
  const size_t body_start = ParseHead(head, whole, &response);
  if (whole) {
    response.body = head.substr(body_start);
  } else {
    // Setting fd to -1 keeps the destructor above from closing the descriptor now handed to the
    // body. With a 200-byte head in a 100000-byte file, the body is the 99800 bytes from offset
    // 200.
    response.body_file =
        std::make_shared<BodyFile>(std::exchange(file.fd, -1), body_start, size - body_start);
  }
  return response;
}

}  // namespace host
}  // namespace veltro
