/*
 * Turns one request into the set of files that a gateway run reads. The form is decoded first,
 * then the content, field and upload files are written, and their paths are gathered into sections
 * that become the data file. The output file is made empty at the start, and its path goes both
 * into the data file and back to the caller. The files belong to the RequestFolder, so the paths
 * returned hold only as long as that object lives.
 */
#include "host/request_files.h"

#include "host/data_file.h"
#include "host/form_decoder.h"
#include "host/form_sections.h"
#include "host/text.h"

namespace veltro {
namespace host {
namespace {

// "[path] length type encoding [name]": the gateway splits at blanks, so the
// type loses its parameters and any blank.
std::string FormFileEntry(const std::string& path, const FormPart& upload) {
  // "text/plain; charset=x" is entered as "text/plain"; a type with nothing left falls back to the
  // general binary one, so that the entry keeps its number of parts.
  std::string type;
  for (char c : upload.content_type.substr(0, upload.content_type.find(';'))) {
    if (static_cast<unsigned char>(c) > ' ' && c != 0x7f) type += c;
  }
  if (type.empty()) type = "application/octet-stream";
  return "[" + path + "] " + std::to_string(upload.value.size()) + " " + type + " binary [" +
         OneLine(upload.file_name) + "]";
}

}  // namespace

RequestFiles WriteRequestFiles(const HttpRequest& request, RequestFolder& folder) {
  if (request.body.size() > kMaxBodyBytes) {
    throw GatewayError(413, "The request body is too large");
  }
  const std::string* content_type = FindHeader(request.headers, "Content-Type");
  FormSections form = ArrangeFormFields(DecodeFormFields(
      request.query_string, content_type ? *content_type : std::string(), request.body));

  std::vector<DataFileSection> sections;
  sections.push_back({"CGI", CgiVariables(request)});
  sections.push_back({"Accept", AcceptEntries(request)});
  const std::string output_path = folder.WriteFile("output", "");
  sections.push_back({"System",
                      {{"GMT Offset", std::to_string(LocalGmtOffset())},
                       {"Debug Mode", "No"},
                       {"Output File", output_path},
                       {"Content File", folder.WriteFile("content", request.body)}}});
  sections.push_back({"Extra Headers", ExtraHeaderEntries(request)});
  sections.push_back({"Form Literal", form.literal});
  DataFileSection external{"Form External", {}};
  int n = 0;
  for (const auto& [name, value] : form.external) {
    // Files are numbered, not named after the field: the client's text never becomes a file name,
    // and two fields of one name do not collide in WriteFile, which refuses a name already used.
    std::string path = folder.WriteFile("field" + std::to_string(++n), value);
    external.entries.emplace_back(name, path + " " + std::to_string(value.size()));
  }
  sections.push_back(std::move(external));
  DataFileSection files{"Form File", {}};
  n = 0;
  for (const FormPart& upload : form.files) {
    std::string path = folder.WriteFile("upload" + std::to_string(++n), upload.value);
    files.entries.emplace_back(upload.name, FormFileEntry(path, upload));
  }
  sections.push_back(std::move(files));
  // Written last, since it lists the paths of the files before it.
  return {folder.WriteFile("request.ini", DataFileText(sections)), output_path};
}

}  // namespace host
}  // namespace veltro
