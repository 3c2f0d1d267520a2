// A FoxPro .fpt memo file: a header that fixes the block size, then blocks,
// each a type and a length followed by the memo's bytes.
#ifndef VELTRO_DB_DBF_FPT_MEMO_FILE_H_
#define VELTRO_DB_DBF_FPT_MEMO_FILE_H_

#include <cstdint>
#include <string>

namespace veltro {
namespace db {

class FptMemoFile {
 public:
  FptMemoFile() = default;
  FptMemoFile(const FptMemoFile&) = delete;
  FptMemoFile& operator=(const FptMemoFile&) = delete;
  ~FptMemoFile();

  // Opens the file and reads its header. False with a short description in
  // `problem` when it cannot be read or its header makes no sense.
  bool Open(const std::string& path, std::string* problem);

  // Reads the memo that starts at block `block` (> 0). `is_text` tells a
  // text memo from a picture or object. False with `problem` when the block
  // or its length does not fit the file.
  bool Read(int64_t block, std::string* bytes, bool* is_text, std::string* problem) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint32_t block_size_ = 0;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_DBF_FPT_MEMO_FILE_H_
