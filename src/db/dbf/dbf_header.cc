/*
 * Turns the header of a table file into a layout of fields, after checking it against the file's
 * size. DbfHeaderLength reads the full length from the fixed part, which tells a caller how many
 * bytes ParseDbfHeader needs. The numbers in the header are checked before the field descriptors
 * are walked. The layout is complete only when the result is true; otherwise the problem text says
 * what was wrong.
 */
#include "db/dbf/dbf_header.h"

#include <strings.h>

#include <cstring>
#include <limits>

namespace veltro {
namespace db {
namespace {

constexpr int kDescriptorSize = 32;
constexpr unsigned char kHeaderTerminator = 0x0D;

// Combining single bytes gives the same number on any machine: 10 27 00 00 in hex is 10000.
// Widening before the shift keeps a high top byte out of the sign bit of an int.
uint32_t Little32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

int Little16(const unsigned char* p) { return p[0] | p[1] << 8; }

bool Fail(std::string* problem, const char* text) {
  *problem = text;
  return false;
}

}  // namespace

bool DbfLayout::HasMemoFields() const {
  for (const DbfField& field : fields) {
    if (IsMemoType(field.type)) return true;
  }
  return false;
}

bool IsMemoType(char type) { return type == 'M' || type == 'G' || type == 'P'; }

int DbfHeaderLength(std::string_view fixed) {
  if (fixed.size() < static_cast<size_t>(kDbfFixedHeaderSize)) return -1;
  return Little16(reinterpret_cast<const unsigned char*>(fixed.data()) + 8);
}

bool ParseDbfHeader(std::string_view header, uint64_t file_size, DbfLayout* layout,
                    std::string* problem) {
  *layout = DbfLayout();
  if (file_size < static_cast<uint64_t>(kDbfFixedHeaderSize) ||
      header.size() < static_cast<size_t>(kDbfFixedHeaderSize)) {
    return Fail(problem, "it is too short for a table header");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
  const uint32_t record_count = Little32(bytes + 4);
  const int header_length = Little16(bytes + 8);
  const int record_length = Little16(bytes + 10);

  // The last condition matters for memory: the loop below reads descriptors up to header_length,
  // so that many bytes must really be in the buffer.
  if (header_length < kDbfFixedHeaderSize + kDescriptorSize ||
      static_cast<uint64_t>(header_length) > file_size ||
      static_cast<size_t>(header_length) > header.size()) {
    return Fail(problem, "its header length does not fit the file");
  }
  // The deletion flag takes one byte, and a field needs at least one more.
  if (record_length < 2) return Fail(problem, "its record length is not valid");
  if (record_count > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    return Fail(problem, "its record count does not fit the file");
  }
  // 64-bit arithmetic: 2^31 records of 65535 bytes stay far below overflow.
  const uint64_t data_end =
      static_cast<uint64_t>(header_length) + static_cast<uint64_t>(record_count) * record_length;
  // Extra bytes after the last record are accepted; only missing ones are refused.
  if (data_end > file_size) {
    return Fail(problem, "its records do not fit the file");
  }

  // Offsets are running sums of widths: fields of 10 and 5 bytes start at 1 and 11 and need a
  // record of at least 16 bytes.
  int offset = 1;  // the deletion flag comes first
  for (int at = kDbfFixedHeaderSize; at + kDescriptorSize <= header_length; at += kDescriptorSize) {
    const unsigned char* descriptor = bytes + at;
    if (descriptor[0] == kHeaderTerminator) break;
    DbfField field;
    const char* name = reinterpret_cast<const char*>(descriptor);
    // A name may fill all 11 bytes without a closing null, hence the bounded length.
    field.name.assign(name, strnlen(name, 11));
    field.type = static_cast<char>(descriptor[11]);
    field.width = descriptor[16];
    field.decimals = descriptor[17];
    field.offset = offset;
    if (field.name.empty()) return Fail(problem, "a field has no name");
    if (field.width == 0) return Fail(problem, "a field has no width");
    for (const DbfField& earlier : layout->fields) {
      if (strcasecmp(earlier.name.c_str(), field.name.c_str()) == 0) {
        return Fail(problem, "two fields have the same name");
      }
    }
    offset += field.width;
    if (offset > record_length) {
      return Fail(problem, "its fields do not fit its record length");
    }
    layout->fields.push_back(std::move(field));
  }
  if (layout->fields.empty()) return Fail(problem, "it has no fields");

  layout->header_length = header_length;
  layout->record_length = record_length;
  layout->record_count = record_count;
  layout->code_page = bytes[29];
  return true;
}

}  // namespace db
}  // namespace veltro
