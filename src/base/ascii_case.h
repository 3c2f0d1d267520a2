// Comparing and searching text with ASCII letter case ignored, as settings
// keys, profile names, file names and report tags are. Only ASCII letters
// fold; every other byte must match exactly.
#ifndef VELTRO_BASE_ASCII_CASE_H_
#define VELTRO_BASE_ASCII_CASE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace veltro {

// The first position at or after `from` where `needle` occurs in `text`
// before `limit`, ASCII case ignored; npos when there is none.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0,
                  size_t limit = std::string_view::npos);

// True when `a` and `b` are the same text, ASCII case ignored.
bool EqualsNoCase(std::string_view a, std::string_view b);

// True when `needle` stands in `text` at `at`, ASCII case ignored.
bool MatchesNoCase(std::string_view text, size_t at, std::string_view needle);

// `text` with ASCII letters in upper case.
std::string AsciiUpper(std::string_view text);

// `text` with ASCII letters in lower case.
std::string AsciiLower(std::string_view text);

}  // namespace veltro

#endif  // VELTRO_BASE_ASCII_CASE_H_
