/*
 * Builds an error's two texts: what() takes the detail as passed, while text() falls back to the
 * number's standard wording, so number 6 without a text gives "error 6" and "Overflow".
 */
#include "base/gateway_error.h"

#include <string_view>
#include <utility>

namespace veltro {
namespace {

std::string StandardText(int number) {
  switch (number) {
    case kErrInvalidArgument: return "Invalid procedure call or argument";
    case kErrOverflow: return "Overflow";
    case kErrTypeMismatch: return "Type mismatch";
    case kErrFileNotFound: return "File not found";
    case kErrPathAccess: return "Path/File access error";
    default: return std::string();
  }
}

std::string WhatOf(int number, const std::string& text) {
  return "error " + std::to_string(number) + (text.empty() ? "" : ": " + text);
}

}  // namespace

// The base is initialised before the members, so WhatOf reads `text` before it is moved from.
GatewayError::GatewayError(int number, std::string text)
    : std::runtime_error(WhatOf(number, text)),
      number_(number),
      text_(text.empty() ? StandardText(number) : std::move(text)) {}

GatewayError::GatewayError(int number, int form, std::string text)
    : GatewayError(number, std::move(text)) {
  form_ = form;
}

}  // namespace veltro
