// Decoding of the form fields a request carries: URL-encoded query strings
// and bodies, and multipart/form-data bodies. Pure functions of their input;
// malformed input throws GatewayError 400.
#ifndef VELTRO_HOST_FORM_DECODER_H_
#define VELTRO_HOST_FORM_DECODER_H_

#include <string>
#include <string_view>
#include <vector>

namespace veltro {
namespace host {

// Most fields (uploads included) one request may carry (400 beyond).
inline constexpr size_t kMaxFormFields = 1000;

struct FormPart {
  std::string name;
  std::string value;  // the file's bytes for an upload
  bool is_file = false;
  std::string file_name;     // as the browser gave it
  std::string content_type;  // of an upload, as sent
};

// "a=1&b=x+y%21" in order; a pair without "=" has an empty value, empty
// pairs are skipped, malformed escapes stay as written. Throws 400 past
// kMaxFormFields pairs.
std::vector<FormPart> DecodeUrlEncoded(std::string_view text);

// The boundary parameter of a multipart Content-Type value, or "" when it
// has none or one that is not 1 to 70 characters.
std::string MultipartBoundary(std::string_view content_type);

// The parts of a multipart/form-data body in order. Throws 400 for a body
// that does not follow the format (missing delimiters, part without
// Content-Disposition name, no closing delimiter) or past kMaxFormFields parts.
std::vector<FormPart> DecodeMultipart(std::string_view body, std::string_view boundary);

// The fields of a request: its query string's, then its body's when the
// Content-Type is URL-encoded or multipart (other bodies carry no fields).
std::vector<FormPart> DecodeFormFields(std::string_view query_string, std::string_view content_type,
                                       std::string_view body);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_FORM_DECODER_H_
