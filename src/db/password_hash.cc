#include "db/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "db/db.h"

namespace veltro {
namespace db {
namespace {

constexpr char kHashPrefix[] = "$y$";

}  // namespace

std::string HashPassword(const std::string& password) {
  if (password.find('\0') != std::string::npos) {
    throw GatewayError(kErrEngine, "A password cannot hold a NUL character.");
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(kHashPrefix, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    throw GatewayError(kErrEngine, "The system cannot make a password hash.");
  }
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), setting, data.get());
  if (hash == nullptr || hash[0] == '*') {
    throw GatewayError(kErrEngine, "The system cannot make a password hash.");
  }
  return hash;
}

bool PasswordMatches(const std::string& password, const std::string& hash) {
  if (password.find('\0') != std::string::npos || hash.empty() || hash[0] == '*') return false;
  auto data = std::make_unique<crypt_data>();
  const char* computed = crypt_r(password.c_str(), hash.c_str(), data.get());
  if (computed == nullptr || std::strlen(computed) != hash.size()) return false;
  // Compared in full, so that the time taken does not tell how much matched.
  unsigned char difference = 0;
  for (size_t i = 0; i < hash.size(); ++i) {
    difference |= static_cast<unsigned char>(computed[i] ^ hash[i]);
  }
  return difference == 0;
}

}  // namespace db
}  // namespace veltro
