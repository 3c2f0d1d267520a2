// Password hashes of the workgroup file: salted crypt(3) hashes, never the
// password itself.
#ifndef VELTRO_DB_PASSWORD_HASH_H_
#define VELTRO_DB_PASSWORD_HASH_H_

#include <cstdint>
#include <string>

namespace veltro {
namespace db {

// A new salted hash of `password` (yescrypt). Throws GatewayError 3000 when
// the system cannot make one, or for a password holding a NUL byte.
std::string HashPassword(const std::string& password);

// True when `password` is the one `hash` was made from. An empty or locked
// ("*") hash matches nothing, after the work of DummyPasswordMatches.
bool PasswordMatches(const std::string& password, const std::string& hash);

// Always false, after the work of one PasswordMatches on a hash made as
// HashPassword makes them: refusing a user who has no hash then takes as long
// as refusing a wrong password, so the time does not tell which names exist.
bool DummyPasswordMatches(const std::string& password);

// How many hashes this process has computed, for tests that a refusal did
// the work of a check.
uint64_t PasswordHashesComputed();

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_PASSWORD_HASH_H_
