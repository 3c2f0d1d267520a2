// The private folder of one gateway run: made with mode 0700 under a
// temporary root, holding the data file and every file it names, removed
// with everything in it when the folder object goes away. Its name
// ("veltro-PID-XXXXXX") tells which process made it, so that a host that
// starts can remove what a killed one left behind.
#ifndef VELTRO_HOST_REQUEST_FOLDER_H_
#define VELTRO_HOST_REQUEST_FOLDER_H_

#include <string>
#include <string_view>
#include <vector>

namespace veltro {
namespace host {

// The root for request folders: `preferred`, else TMPDIR, else /tmp. A root
// holding a blank is passed over: the gateway cuts its paths at blanks.
std::string TempRoot(const std::string& preferred);

// The root a long-running host prefers: "" (TempRoot then takes TMPDIR or
// /tmp) when TMPDIR is set, else XDG_RUNTIME_DIR or /dev/shm where it is a
// memory file system the host may write, so that no request reaches the disk.
std::string MemoryTempRoot();

// Removes the request folders under `root` that are this user's and whose
// maker is gone, or bore this process's number (and so is gone too: this
// process, just started, has made none yet). Call it before making any.
// Folders of live processes, and anything else, are left alone.
void RemoveStaleRequestFolders(const std::string& root);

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
  int dir_fd_ = -1;
  // What WriteFile made, so that the folder goes without a directory walk.
  std::vector<std::string> names_;
};

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_REQUEST_FOLDER_H_
