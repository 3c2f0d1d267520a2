// Searching report text for tags whose letter case does not matter. Only
// ASCII letters fold; every other byte must match exactly.
#ifndef VELTRO_REPORT_TAG_SEARCH_H_
#define VELTRO_REPORT_TAG_SEARCH_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace veltro {

// The first position at or after `from` where `needle` occurs in `text`
// before `limit`, ASCII case ignored; npos when there is none.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0,
                  size_t limit = std::string_view::npos);

// True when `needle` stands in `text` at `at`, ASCII case ignored.
bool MatchesNoCase(std::string_view text, size_t at, std::string_view needle);

// `text` with ASCII letters in upper case.
std::string AsciiUpper(std::string_view text);

}  // namespace veltro

#endif  // VELTRO_REPORT_TAG_SEARCH_H_
