// Password hashes of the workgroup file: salted crypt(3) hashes, never the
// password itself.
#ifndef VELTRO_DB_PASSWORD_HASH_H_
#define VELTRO_DB_PASSWORD_HASH_H_

#include <string>

namespace veltro {
namespace db {

// A new salted hash of `password` (yescrypt). Throws GatewayError 3000 when
// the system cannot make one, or for a password holding a NUL byte.
std::string HashPassword(const std::string& password);

// True when `password` is the one `hash` was made from.
bool PasswordMatches(const std::string& password, const std::string& hash);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_PASSWORD_HASH_H_
