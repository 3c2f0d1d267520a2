/*
 * Collects the lines in one string that grows until cleared.
 */
#include "base/response_output.h"

namespace veltro {

void StringOutput::WriteOutputLine(std::string_view text) {
  text_.append(text);
  text_.append("\r\n");
}

}  // namespace veltro
