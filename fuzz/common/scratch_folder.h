// A private folder under /tmp for a fuzz target's files, made the working
// folder and removed when the target exits.
#ifndef VELTRO_FUZZ_COMMON_SCRATCH_FOLDER_H_
#define VELTRO_FUZZ_COMMON_SCRATCH_FOLDER_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace veltro {
namespace fuzz {

inline std::string& ScratchFolderPath() {
  static std::string path;
  return path;
}

// The folder's path, without a trailing "/". Aborts when it cannot be made.
inline std::string MakeScratchFolder() {
  char pattern[] = "/tmp/veltro-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
  ScratchFolderPath() = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolderPath(), ignored);
  });
  return pattern;
}

}  // namespace fuzz
}  // namespace veltro

#endif  // VELTRO_FUZZ_COMMON_SCRATCH_FOLDER_H_
