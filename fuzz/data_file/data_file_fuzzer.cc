// The request data file: the profile reader, the request variables and the
// four form sections, then the field look-ups every action makes. Files
// named by "Form External" are read from a scratch folder the target makes.
#include <cstdlib>
#include <fstream>
#include <string>

#include "cgi/cgi.h"
#include "common/fuzz_input.h"
#include "common/scratch_folder.h"
#include "platform/ini_file.h"

namespace {

// Values the seeds' "Form External" entries name by relative path.
void MakeValueFiles() {
  veltro::fuzz::MakeScratchFolder();
  std::ofstream("v1") << "  value with blanks  ";
  std::ofstream("v2") << "line one\r\nline \"two\"\r\n";
  std::ofstream("empty");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeValueFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = veltro::fuzz::InputText(data, size);
  // The web server writes the data file and every path in it; device and
  // process files only make the target read without end.
  for (std::string_view dangerous : {"/dev", "/proc", "/sys"}) {
    if (text.find(dangerous) != std::string_view::npos) return -1;
  }
  veltro::IniFile file = veltro::IniFile::Parse(text);
  veltro::CgiData cgi;
  try {
    veltro::ReadRequestVariables(file, &cgi);
    veltro::ReadRemainingSections(file, &cgi);
  } catch (const veltro::GatewayError&) {
    return 0;
  }
  if (cgi.form.fields().size() > veltro::FormFieldTable::kMaxFields) std::abort();
  for (const veltro::FormField& field : cgi.form.fields()) {
    veltro::FormFieldValue(cgi.form, field.name);
  }
  veltro::FormFieldValue(cgi.form, "ACTION");
  veltro::ReadCgiValue(file, "Form Literal", "");
  veltro::DataFilePath(text.substr(0, 200));
  return 0;
}
