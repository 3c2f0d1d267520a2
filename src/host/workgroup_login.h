// Checking a web login against a database folder's workgroup file.
#ifndef VELTRO_HOST_WORKGROUP_LOGIN_H_
#define VELTRO_HOST_WORKGROUP_LOGIN_H_

#include <string>

namespace veltro {
namespace host {

// True when the workgroup file `workgroup` signs `user` on with `password`.
// An empty password never passes: the engine's default account has one.
bool CheckWorkgroupLogin(const std::string& workgroup, const std::string& user,
                         const std::string& password);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_WORKGROUP_LOGIN_H_
