// Checking a web login against a database folder's workgroup file.
#ifndef VELTRO_HOST_WORKGROUP_LOGIN_H_
#define VELTRO_HOST_WORKGROUP_LOGIN_H_

#include <string>

namespace veltro {
namespace host {

// True when the workgroup file `workgroup` signs `user` on with `password`;
// false for an empty file name or user, or a file that cannot be read.
bool CheckWorkgroupLogin(const std::string& workgroup, const std::string& user,
                         const std::string& password);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_WORKGROUP_LOGIN_H_
