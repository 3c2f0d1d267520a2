// The docs' configuration blocks as tests' fixtures, so that a recipe the
// docs show is the one a test runs.
#ifndef VELTRO_TESTS_SUPPORT_DOC_BLOCKS_H_
#define VELTRO_TESTS_SUPPORT_DOC_BLOCKS_H_

#include <string>
#include <utility>
#include <vector>

namespace veltro {
namespace testing {

// The text of the fenced block of a markdown file (relative to the source
// folder) whose info string holds `marker`, as "conf=nginx-fcgi"; "" when
// no block does.
std::string DocBlock(const std::string& markdown, const std::string& marker);

// `text` with every `from` of the pairs made its `to`, in order; "" when a
// `from` is not in the text, so that a recipe that changes under the test
// fails it rather than passing unchanged.
std::string Localized(std::string text,
                      const std::vector<std::pair<std::string, std::string>>& replacements);

}  // namespace testing
}  // namespace veltro

#endif  // VELTRO_TESTS_SUPPORT_DOC_BLOCKS_H_
