// The credentials of an "Authorization: Basic ..." header.
#ifndef VELTRO_HOST_BASIC_AUTH_H_
#define VELTRO_HOST_BASIC_AUTH_H_

#include <string>
#include <string_view>

namespace veltro {
namespace host {

struct BasicCredentials {
  std::string user;
  std::string password;
};

// Decodes `header_value` ("Basic " and base64 of "user:password"). Gives
// false for another scheme, bad base64, no ":", an empty user, or a control
// character in either part.
bool DecodeBasicCredentials(std::string_view header_value, BasicCredentials* out);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_BASIC_AUTH_H_
