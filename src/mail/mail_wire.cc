/*
 * Turns a list of headers and a body into what an SMTP transfer needs: sender and recipient
 * addresses, text with CR LF line ends, and encodings for text that plain 7-bit lines cannot
 * carry. Line ends in bodies are all measured by one helper, so splitting, measuring and encoding
 * agree on where a line stops. Folds made while encoding a subject are recognised again when the
 * header is written, and other breaks there become blanks. The functions share no state, but
 * encoding has to come before the message is assembled.
 */
#include "mail/mail_wire.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace veltro {
namespace {

bool IsHeader(const MailHeader& header, const char* name) {
  return strcasecmp(header.name.c_str(), name) == 0;
}

// The length of the line end at `i` of `text` (2 for a CR LF or LF CR pair),
// 0 when there is none.
size_t LineEndAt(std::string_view text, size_t i) {
  // The caller guarantees i < text.size(). Two equal characters are two line ends, so LF LF is an
  // empty line and not a pair.
  char c = text[i];
  if (c != '\r' && c != '\n') return 0;
  char next = i + 1 < text.size() ? text[i + 1] : '\0';
  return (next == '\r' || next == '\n') && next != c ? 2 : 1;
}

// A header value on one line, but for the folds that EncodedWords makes.
std::string HeaderValue(std::string_view value) {
  std::string result(value);
  for (size_t i = 0; i < result.size(); ++i) {
    // The blank after CR LF must exist inside the value; a CR LF at its very end is no fold and
    // becomes two blanks.
    bool fold = result.compare(i, 2, "\r\n") == 0 && i + 2 < result.size() &&
                (result[i + 2] == ' ' || result[i + 2] == '\t');
    if (fold) {
      // Stops on the fold's blank, and the loop's own step then passes it.
      i += 2;
    } else if (result[i] == '\r' || result[i] == '\n') {
      result[i] = ' ';
    }
  }
  return result;
}

std::string Base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast keeps bytes from 0x80 up from being sign-extended into the other bits of n. One
    // byte 0x41 gives n = 0x410000, whose upper two groups are both 16, so the result is "QQ==".
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string EnvelopeAddress(std::string_view value) {
  size_t open = value.find('<');
  // A "<" without a later ">" leaves the value whole.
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
      // This test has to come before the prefix is removed: npos + 1 wraps to 0, so nothing would
      // be removed and the loop would never end.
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
    wire += HeaderValue(header.value);
    wire += "\r\n";
  }
  wire += "\r\n";
  for (size_t i = 0; i < body.size(); ++i) {
    size_t end = LineEndAt(body, i);
    if (end == 0) {
      wire += body[i];
      continue;
    }
    // Steps over the second character of a pair, which would otherwise count as another line end.
    // The "\n\r" that SendMailMessage appends thus goes out as one CR LF.
    i += end - 1;
    wire += "\r\n";
  }
  return wire;
}

bool HasEightBitBytes(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

size_t LongestLine(std::string_view text) {
  size_t longest = 0, line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t end = LineEndAt(text, i);
    if (end == 0) {
      // The maximum is updated with each byte, so a last line without a line end counts too.
      longest = std::max(longest, ++line);
      continue;
    }
    i += end - 1;
    line = 0;
  }
  return longest;
}

std::string EncodedWords(std::string_view text) {
  // 39 bytes make 52 base64 digits: a word of 64 characters, and a first
  // line "Subject: " and word of 73.
  constexpr size_t kWordBytes = 39;
  std::string words;
  while (!text.empty()) {
    size_t n = std::min(kWordBytes, text.size());
    // When the cut would fall inside a character, it moves back at most three bytes to that
    // character's first byte. With a two-byte character at bytes 38 and 39, text[39] is a
    // continuation byte, cut becomes 38 and the word takes 38 bytes. If no first byte is found, as
    // in text that is not UTF-8, n stays as it was; it never reaches 0, so the loop always
    // advances.
    size_t cut = n;
    while (cut > 0 && cut < text.size() && IsContinuationByte(text[cut]) && n - cut < 3) --cut;
    if (cut > 0 && cut < text.size() && !IsContinuationByte(text[cut])) n = cut;
    // HeaderValue keeps exactly this sequence as a fold; without the blank it would flatten the
    // break.
    if (!words.empty()) words += "\r\n ";
    words += "=?UTF-8?B?" + Base64(text.substr(0, n)) + "?=";
    text.remove_prefix(n);
  }
  return words;
}

std::string QuotedPrintable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t line = 0;  // characters on the current output line
  // A piece is placed whole, so an escape is never split by a soft break. At 73 characters "=C3"
  // would reach 76, so the line is closed with "=" first.
  auto put = [&](const std::string& piece) {
    // Room is left for the "=" of a soft break.
    if (line + piece.size() > 75) {
      out += "=\r\n";
      line = 0;
    }
    out += piece;
    line += piece.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    size_t end = LineEndAt(text, i);
    if (end != 0) {
      i += end - 1;
      out += "\r\n";
      line = 0;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Mail systems may strip blanks at a line's end, so one there is written as "=20" or "=09".
    // The end of the text counts as a line end.
    bool last_on_line = i + 1 == text.size() || LineEndAt(text, i + 1) != 0;
    // A literal "=" would be read as the start of an escape, so it becomes "=3D".
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last_on_line);
    put(literal ? std::string(1, static_cast<char>(c))
                : std::string{'=', kHex[c >> 4], kHex[c & 15]});
  }
  return out;
}

std::string MailDate(const std::tm& local) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The weekday and a month in range from the fields themselves.
  std::tm day = local;
  // Reading the local fields as UTC and converting them back leaves the clock time unchanged,
  // while out-of-range fields are normalised and tm_wday is computed.
  std::time_t as_utc = timegm(&day);
  gmtime_r(&as_utc, &day);
  // Taken from `local`, because the conversion above leaves `day` with a UTC offset. The sign is
  // split off before dividing: -12600 seconds are -210 minutes, printed as "-0330".
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[day.tm_wday], day.tm_mday, kMonths[day.tm_mon], day.tm_year + 1900,
                day.tm_hour, day.tm_min, day.tm_sec, sign, offset / 60, offset % 60);
  return buffer;
}

}  // namespace veltro
