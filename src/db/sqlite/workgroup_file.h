// The workgroup file SYSTEM.MDW: an SQLite database of a database folder's
// users and their password hashes, which sign-on checks and veltro-admin
// changes.
#ifndef VELTRO_DB_WORKGROUP_FILE_H_
#define VELTRO_DB_WORKGROUP_FILE_H_

#include <string>
#include <vector>

namespace veltro {
namespace db {

// True when the file at `path` (name found with ASCII case ignored) holds
// `user` (letter case ignored) with `password`. False for anything else,
// a missing, unreadable or damaged file included. An unknown user or an
// unreadable file takes one password hash, as a known user does.
bool WorkgroupAccepts(const std::string& path, const std::string& user,
                      const std::string& password);

// Gives `user` the password, adding the user when new and creating the file
// when absent. True when the user was new. Throws GatewayError on failure.
bool SetWorkgroupUser(const std::string& path, const std::string& user,
                      const std::string& password);

// Removes `user`; false when the file has no such user. Throws GatewayError
// when the file cannot be read or changed.
bool RemoveWorkgroupUser(const std::string& path, const std::string& user);

// The users' names in sorted order. Throws GatewayError when the file
// cannot be read.
std::vector<std::string> ListWorkgroupUsers(const std::string& path);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_WORKGROUP_FILE_H_
