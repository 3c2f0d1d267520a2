/*
 * Parses INI text into sections of key and value pairs and looks them up without regard to letter
 * case. Load reads a file and hands it to Parse; Find and Keys both go through FindSection.
 * Entries keep the order of the text, and a repeated section header adds to the earlier section.
 */
#include "platform/ini_file.h"

#include "base/ascii_case.h"
#include "base/text.h"
#include "platform/platform.h"

namespace veltro {

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  Section* current = nullptr;
  for (const std::string& raw : SplitLines(text)) {
    std::string_view line = TrimBlanks(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // Without a closing bracket the rest of the line is the name.
      std::string_view name = TrimBlanks(
          line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      current = nullptr;
      for (Section& s : ini.sections_) {
        if (EqualsNoCase(s.name, name)) current = &s;
      }
      if (current == nullptr) {
        ini.sections_.push_back(Section{std::string(name), {}});
        // Taken after push_back, which may move the sections and leave older pointers dangling.
        current = &ini.sections_.back();
      }
      continue;
    }
    if (current == nullptr) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimBlanks(line.substr(0, eq));
    if (key.empty()) continue;
    // Only the first = splits: a=b=c gives a the value b=c.
    current->entries.emplace_back(std::string(key), std::string(TrimBlanks(line.substr(eq + 1))));
  }
  return ini;
}

IniFile IniFile::Load(const std::string& path) {
  std::string text;
  // An unreadable file gives the same result as an empty one.
  if (!ReadWholeFile(path, &text)) return IniFile();
  return Parse(text);
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  name = TrimBlanks(name);
  for (const Section& s : sections_) {
    if (EqualsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

// Null means absent; a key with nothing after = gives an empty string. The first of repeated keys
// wins. The pointer leads into this object.
const std::string* IniFile::Find(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return nullptr;
  key = TrimBlanks(key);
  for (const auto& entry : s->entries) {
    if (EqualsNoCase(entry.first, key)) return &entry.second;
  }
  return nullptr;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section)) {
    for (const auto& entry : s->entries) keys.push_back(entry.first);
  }
  return keys;
}

}  // namespace veltro
