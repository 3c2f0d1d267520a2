// Writing one request's files into its folder: the data file, the content
// file, an empty output file, a file per long or unusual field value, and
// the uploads.
#ifndef VELTRO_HOST_REQUEST_FILES_H_
#define VELTRO_HOST_REQUEST_FILES_H_

#include <string>

#include "host/host.h"
#include "host/request_folder.h"

namespace veltro {
namespace host {

struct RequestFiles {
  std::string data_file;
  std::string output_file;
};

// Decodes the request's form and writes its files into `folder`. Throws
// GatewayError 400 for a malformed form or a field name that could change
// the data file's lines, 413 for a body over kMaxBodyBytes.
RequestFiles WriteRequestFiles(const HttpRequest& request, RequestFolder& folder);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_REQUEST_FILES_H_
