/*
 * Turns the query string and body of a request into one ordered list of named fields.
 * DecodeFormFields ties the steps together: it decodes the query string, picks a body decoder by
 * media type and appends what that gives. On the multipart path the boundary is first taken from
 * the Content-Type, then the body is cut at the lines built from it. Nothing is kept between
 * calls, and the fields own copies of their text, so they may outlive the input views.
 */
#include "host/form_decoder.h"

#include "base/ascii_case.h"
#include "base/gateway_error.h"
#include "host/text.h"

namespace veltro {
namespace host {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in one pass and never looks at its own output again, so "%2541" becomes "%41" and not "A".
std::string UrlDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // Both digits must lie inside the text before they are read. In "50%" or "a%4" they do not,
      // so the last branch keeps the "%" as an ordinary character.
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
               HexDigit(s[i + 2]) >= 0) {
      // "%21" gives 2 * 16 + 1 = 33, the character "!"; the step of 2 below, with the loop's own,
      // passes the whole escape.
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Callers pass the count as it will be after adding, so the 1000th field is taken and the 1001st
// throws before it is stored.
void CheckFieldCount(size_t count) {
  if (count > kMaxFormFields) throw GatewayError(400, "Too many form fields");
}

[[noreturn]] void Malformed(const char* what) {
  throw GatewayError(400, std::string("Malformed multipart body: ") + what);
}

// The value of parameter `name` in a header value such as
// `form-data; name="a"; filename="b.txt"`; `found` tells whether it is there.
std::string HeaderParameter(std::string_view value, std::string_view name, bool* found) {
  *found = false;
  // The text before the first ";" is the main value and is skipped; without a ";" the loop does
  // not run and `found` stays false.
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return "";
    std::string_view key = TrimBlanks(value.substr(i, eq - i));
    size_t pos = eq + 1;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    std::string text;
    size_t next;
    if (pos < value.size() && value[pos] == '"') {
      // Browsers send quotes inside names as %22, so a quote ends the text.
      size_t close = value.find('"', pos + 1);
      if (close == std::string_view::npos) Malformed("unterminated quoted parameter");
      text = std::string(value.substr(pos + 1, close - pos - 1));
      // The search goes on behind the closing quote, so the ";" in filename="a;b.txt" does not end
      // the parameter.
      next = value.find(';', close + 1);
    } else {
      next = value.find(';', pos);
      text = std::string(TrimBlanks(
          value.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos)));
    }
    // The first parameter of that name wins. An empty value still sets `found`, which is how a
    // caller tells filename="" from no filename.
    if (EqualsNoCase(key, name)) {
      *found = true;
      return text;
    }
    i = next;
  }
  return "";
}

// The next `delimiter` at or after `from` that ends its line or closes the
// body; a line that only begins with it is content.
size_t FindDelimiter(std::string_view body, std::string_view delimiter, size_t from) {
  for (size_t at = body.find(delimiter, from); at != std::string_view::npos;
       at = body.find(delimiter, at + 1)) {
    size_t after = at + delimiter.size();
    if (body.substr(after, 2) == "--") return at;
    while (after < body.size() && (body[after] == ' ' || body[after] == '\t')) ++after;
    // With the boundary "ab", a content line "--abc" fails both tests and the search goes on one
    // byte further.
    if (body.substr(after, 2) == "\r\n") return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<FormPart> DecodeUrlEncoded(std::string_view text) {
  std::vector<FormPart> parts;
  size_t start = 0;
  // With "<=" the loop also reaches start == text.size(), where substr still gives an empty pair.
  // `end` is then the size, so start moves past it and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      CheckFieldCount(parts.size() + 1);
      FormPart part;
      size_t eq = pair.find('=');
      // Splitting comes before decoding, so "%26" and "%3D" in a field cannot act as separators.
      // Without "=" eq is npos and the whole pair is the name.
      part.name = UrlDecode(pair.substr(0, eq));
      if (eq != std::string_view::npos) part.value = UrlDecode(pair.substr(eq + 1));
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  return parts;
}

std::string MultipartBoundary(std::string_view content_type) {
  bool found = false;
  std::string boundary;
  try {
    // `found` is not looked at, because a missing boundary gives "" and is refused below like an
    // empty one.
    boundary = HeaderParameter(content_type, "boundary", &found);
  } catch (const GatewayError&) {
    return "";  // an unterminated quoted parameter
  }
  if (boundary.empty() || boundary.size() > 70) return "";
  for (unsigned char c : boundary) {
    if (c < 0x20 || c == 0x7f) return "";
  }
  return boundary;
}

std::vector<FormPart> DecodeMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) Malformed("no boundary");
  const std::string delimiter = "--" + std::string(boundary);
  // The line break before a delimiter belongs to the delimiter, so a part's value does not end in
  // an extra CR LF.
  const std::string next_delimiter = "\r\n" + delimiter;

  // The first delimiter starts the body or follows a preamble line.
  size_t pos;
  if (body.substr(0, delimiter.size()) == delimiter) {
    pos = delimiter.size();
  } else {
    pos = body.find(next_delimiter);
    if (pos == std::string_view::npos) Malformed("no delimiter");
    pos += next_delimiter.size();
  }

  std::vector<FormPart> parts;
  for (;;) {
    // After a delimiter: "--" closes the body, otherwise padding and CR LF.
    if (body.substr(pos, 2) == "--") return parts;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") Malformed("delimiter not followed by a line end");
    pos += 2;

    size_t headers_end = body.find("\r\n\r\n", pos);
    size_t content_start;
    std::string_view headers;
    // This case must be tested first, as headers_end may then point into the content or a later
    // part. The part is still refused below, since it names no field.
    if (body.substr(pos, 2) == "\r\n") {
      content_start = pos + 2;  // a part without header lines
    } else if (headers_end == std::string_view::npos) {
      Malformed("part headers do not end");
    } else {
      headers = body.substr(pos, headers_end - pos);
      // The 4 bytes skipped are the CR LF of the last header line and the empty line's own.
      content_start = headers_end + 4;
    }
    size_t content_end = FindDelimiter(body, next_delimiter, content_start);
    if (content_end == std::string_view::npos) Malformed("no closing delimiter");

    CheckFieldCount(parts.size() + 1);
    FormPart part;
    bool has_disposition = false;
    for (std::string_view line : SplitOn(headers, "\r\n")) {
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) Malformed("part header without a colon");
      std::string_view name = TrimBlanks(line.substr(0, colon));
      std::string_view value = TrimBlanks(line.substr(colon + 1));
      if (EqualsNoCase(name, "Content-Disposition")) {
        size_t semicolon = value.find(';');
        if (!EqualsNoCase(TrimBlanks(value.substr(0, semicolon)), "form-data")) {
          Malformed("part is not form-data");
        }
        bool found = false;
        part.name = HeaderParameter(value, "name", &found);
        if (!found) Malformed("part without a name");
        // The mere presence of "filename" makes the part an upload, so a file input sent with
        // filename="" counts as a file too.
        part.file_name = HeaderParameter(value, "filename", &part.is_file);
        has_disposition = true;
      } else if (EqualsNoCase(name, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    if (!has_disposition) Malformed("part without Content-Disposition");
    part.value = std::string(body.substr(content_start, content_end - content_start));
    parts.push_back(std::move(part));
    // Leaves pos just behind the delimiter, the same state as after the first one, so the top of
    // the loop can judge whether the body closes here.
    pos = content_end + next_delimiter.size();
  }
}

std::vector<FormPart> DecodeFormFields(std::string_view query_string, std::string_view content_type,
                                       std::string_view body) {
  std::vector<FormPart> fields = DecodeUrlEncoded(query_string);
  std::string_view media = TrimBlanks(content_type.substr(0, content_type.find(';')));
  std::vector<FormPart> from_body;
  if (EqualsNoCase(media, "application/x-www-form-urlencoded")) {
    from_body = DecodeUrlEncoded(body);
  } else if (EqualsNoCase(media, "multipart/form-data")) {
    std::string boundary = MultipartBoundary(content_type);
    // DecodeMultipart would refuse an empty boundary as well; testing here gives the message that
    // fits a bad Content-Type.
    if (boundary.empty()) Malformed("no usable boundary");
    from_body = DecodeMultipart(body, boundary);
  }
  // Each decoder limits only its own list: 600 query fields and 600 body fields pass singly, but
  // their sum of 1200 throws.
  CheckFieldCount(fields.size() + from_body.size());
  for (FormPart& part : from_body) fields.push_back(std::move(part));
  return fields;
}

}  // namespace host
}  // namespace veltro
