/*
 * Searches and compares text by folding one byte at a time, A-Z to a-z, so the locale has no say.
 * The search looks for the needle's first byte and then checks the rest from there. Equality is a
 * length check followed by the match at position 0.
 */
#include "base/ascii_case.h"

#include <cstring>

namespace veltro {
namespace {

inline unsigned char Fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from, size_t limit) {
  if (limit > text.size()) limit = text.size();
  // An empty needle is found at `from` itself, even when that equals `limit`.
  if (needle.empty()) return from <= limit ? from : std::string_view::npos;
  if (from >= limit || limit - from < needle.size()) return std::string_view::npos;
  // The check above keeps this from wrapping. With limit 10 and a needle of 3, last is 7, so
  // data[i + k] stays below `limit` unchecked.
  const size_t last = limit - needle.size();  // last possible start
  const unsigned char first = Fold(static_cast<unsigned char>(needle[0]));
  // A letter has two spellings, which one memchr cannot look for.
  const bool letter = first >= 'a' && first <= 'z';
  const char* data = text.data();
  size_t i = from;
  while (i <= last) {
    if (!letter) {
      // Tags start with '<': memchr skips the text between them quickly.
      const void* hit = std::memchr(data + i, needle[0], last - i + 1);
      if (hit == nullptr) return std::string_view::npos;
      i = static_cast<const char*>(hit) - data;
    } else if (Fold(static_cast<unsigned char>(data[i])) != first) {
      ++i;
      continue;
    }
    size_t k = 1;
    while (k < needle.size() && Fold(static_cast<unsigned char>(data[i + k])) ==
                                    Fold(static_cast<unsigned char>(needle[k]))) {
      ++k;
    }
    if (k == needle.size()) return i;
    // Moves on by one only, so overlapping starts are tried: "aab" in "aaab" fails at 0 and
    // matches at 1.
    ++i;
  }
  return std::string_view::npos;
}

bool MatchesNoCase(std::string_view text, size_t at, std::string_view needle) {
  // The first test must come first: the subtraction would wrap for an `at` past the end.
  if (at > text.size() || text.size() - at < needle.size()) return false;
  for (size_t k = 0; k < needle.size(); ++k) {
    if (Fold(static_cast<unsigned char>(text[at + k])) !=
        Fold(static_cast<unsigned char>(needle[k]))) {
      return false;
    }
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && MatchesNoCase(a, 0, b);
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace veltro
