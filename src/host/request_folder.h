// The private folder of one gateway run: made with mode 0700 under a
// temporary root, holding the data file and every file it names, removed
// with everything in it when the folder object goes away.
#ifndef VELTRO_HOST_REQUEST_FOLDER_H_
#define VELTRO_HOST_REQUEST_FOLDER_H_

#include <string>
#include <string_view>

namespace veltro {
namespace host {

// The root for request folders: `preferred`, else TMPDIR, else /tmp. A root
// holding a blank is passed over: the gateway cuts its paths at blanks.
std::string TempRoot(const std::string& preferred);

class RequestFolder {
 public:
  // Makes a new folder under `root`. Throws GatewayError 500 when it cannot.
  explicit RequestFolder(const std::string& root);
  ~RequestFolder();
  RequestFolder(const RequestFolder&) = delete;
  RequestFolder& operator=(const RequestFolder&) = delete;

  const std::string& path() const { return path_; }

  // Writes `bytes` to the new file `name` (mode 0600) and gives its path.
  // Throws GatewayError 500 when it cannot.
  std::string WriteFile(const std::string& name, std::string_view bytes);

 private:
  std::string path_;
};

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_REQUEST_FOLDER_H_
