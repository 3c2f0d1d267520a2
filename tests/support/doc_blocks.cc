/*
 * Cuts a marked code block out of a markdown file by flipping state at each fence, and adapts text
 * to a test by plain substring replacement; both return an empty string when nothing matches.
 */
#include "doc_blocks.h"

#include <sstream>

#include "test_support.h"

namespace veltro {
namespace testing {

std::string DocBlock(const std::string& markdown, const std::string& marker) {
  std::istringstream lines(ReadFile(std::string(VELTRO_SOURCE_DIR) + "/" + markdown));
  std::string line, block;
  bool inside = false, wanted = false;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      // A block is returned only at its closing fence, so an unclosed one yields an empty string.
      if (inside && wanted) return block;
      inside = !inside;
      // The marker is a word of the info string, after the language.
      std::istringstream words(line.substr(3));
      std::string word;
      wanted = false;
      words >> word;
      while (inside && words >> word) wanted = wanted || word == marker;
      continue;
    }
    if (inside && wanted) block += line + "\n";
  }
  return "";
}

std::string Localized(std::string text,
                      const std::vector<std::pair<std::string, std::string>>& replacements) {
  for (const auto& [from, to] : replacements) {
    size_t at = text.find(from);
    if (at == std::string::npos) return "";
    // The search resumes after the inserted text, so replacing a with aa ends instead of matching
    // its own output.
    for (; at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

}  // namespace testing
}  // namespace veltro
