// The pages veltro-serve serves from its site folder.
#ifndef VELTRO_HOST_SITE_FILES_H_
#define VELTRO_HOST_SITE_FILES_H_

#include <string>
#include <string_view>

namespace veltro {
namespace host {

// The file of `site_root` that the decoded URL path `url_path` names
// (index.html for a folder) in `file`. Gives 200, 400 for a path that holds
// "..", a backslash or a control character, or 404 when no regular file
// inside the site (after symbolic links) has that name, or when a name
// below the site, as asked or as its links lead, begins with "." (.env,
// .git and their like are not pages).
int ResolveSitePath(const std::string& site_root, std::string_view url_path, std::string* file);

// The Content-Type for a file name by its extension.
std::string ContentTypeFor(std::string_view file_name);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_SITE_FILES_H_
