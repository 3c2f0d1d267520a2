// The profile reader that stands in for the Windows one: bracketed sections
// of "key=value" lines. Section and key names ignore ASCII case and the blanks
// around them; a value is the text after the first "=", without surrounding
// blanks; the first of several equal keys answers; keys keep file order.
#ifndef VELTRO_PLATFORM_INI_FILE_H_
#define VELTRO_PLATFORM_INI_FILE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltro {

class IniFile {
 public:
  // Parses `text`; lines may end in LF or CR LF. Never fails.
  static IniFile Parse(std::string_view text);
  // Reads and parses a file; a file that cannot be read gives an empty IniFile.
  static IniFile Load(const std::string& path);

  // The value of `key` in `section`, or nullptr when either is absent.
  const std::string* Find(std::string_view section, std::string_view key) const;
  // The section's key names in file order (empty when the section is absent).
  std::vector<std::string> Keys(std::string_view section) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const Section* FindSection(std::string_view name) const;

  std::vector<Section> sections_;
};

}  // namespace veltro

#endif  // VELTRO_PLATFORM_INI_FILE_H_
