// The layout of a .dbf table file: its field descriptors and record geometry,
// parsed from the header bytes and checked against the file's size.
#ifndef VELTRO_DB_DBF_DBF_HEADER_H_
#define VELTRO_DB_DBF_DBF_HEADER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltro {
namespace db {

// One field descriptor. `offset` counts from the start of the record, whose
// first byte is the deletion flag.
struct DbfField {
  std::string name;  // as stored, up to its first NUL
  char type = 0;     // 'C', 'N', 'F', 'D', 'L', 'M', ...
  int width = 0;
  int decimals = 0;
  int offset = 0;
};

struct DbfLayout {
  int header_length = 0;
  int record_length = 0;
  int64_t record_count = 0;
  uint8_t code_page = 0;  // the language driver byte; text is passed on as bytes
  std::vector<DbfField> fields;

  // True when a field's value lives in the memo file, which must then exist.
  bool HasMemoFields() const;
};

// Size of the fixed part of the header; the full header is `header_length`
// bytes (at most 65535) and starts with it.
inline constexpr int kDbfFixedHeaderSize = 32;

// Reads the header length from the fixed part; -1 when `fixed` is too short.
int DbfHeaderLength(std::string_view fixed);

// Parses the full header (`header`, at least the header length's bytes of the
// file, or the whole file when it is shorter) of a file of `file_size` bytes.
// False with a short description in `problem` when the header or the records
// it announces do not fit the file or do not make sense.
bool ParseDbfHeader(std::string_view header, uint64_t file_size, DbfLayout* layout,
                    std::string* problem);

// True for the field types whose value lives in the memo file.
bool IsMemoType(char type);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_DBF_DBF_HEADER_H_
