// Helpers that cut one fuzzer input into the several texts a target needs.
// Parts are separated by a line holding only "%%", so seeds stay readable.
#ifndef VELTRO_FUZZ_COMMON_FUZZ_INPUT_H_
#define VELTRO_FUZZ_COMMON_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltro {
namespace fuzz {

inline std::string_view InputText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Exactly `count` parts: the text up to each "\n%%\n", the last taking the
// rest; missing parts are empty.
inline std::vector<std::string_view> SplitParts(std::string_view text, size_t count) {
  std::vector<std::string_view> parts;
  constexpr std::string_view kSeparator = "\n%%\n";
  while (parts.size() + 1 < count) {
    size_t at = text.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + kSeparator.size());
  }
  parts.push_back(text);
  parts.resize(count);
  return parts;
}

// The lines of `text` as a line-by-line reader gives them: split at LF, a CR
// before the LF dropped.
inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace fuzz
}  // namespace veltro

#endif  // VELTRO_FUZZ_COMMON_FUZZ_INPUT_H_
