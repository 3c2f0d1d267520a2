#include "db/password_hash.h"

#include <crypt.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "db/db.h"

namespace veltro {
namespace db {
namespace {

constexpr char kHashPrefix[] = "$y$";

std::atomic<uint64_t> hashes_computed{0};

// A fresh salt with the method and cost that every new hash gets; empty when
// the system cannot make one.
std::string NewSetting() {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(kHashPrefix, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    return "";
  }
  return setting;
}

// crypt(3) of `password` with the method, cost and salt of `setting`.
std::string Crypt(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), setting.c_str(), data.get());
  hashes_computed.fetch_add(1, std::memory_order_relaxed);
  return hash != nullptr ? hash : "";
}

}  // namespace

std::string HashPassword(const std::string& password) {
  if (password.find('\0') != std::string::npos) {
    throw GatewayError(kErrEngine, "A password cannot hold a NUL character.");
  }
  const std::string setting = NewSetting();
  if (setting.empty()) throw GatewayError(kErrEngine, "The system cannot make a password hash.");
  const std::string hash = Crypt(password, setting);
  if (hash.empty() || hash[0] == '*') {
    throw GatewayError(kErrEngine, "The system cannot make a password hash.");
  }
  return hash;
}

bool PasswordMatches(const std::string& password, const std::string& hash) {
  // A locked or missing hash refuses no faster than a wrong password.
  if (hash.empty() || hash[0] == '*') return DummyPasswordMatches(password);
  if (password.find('\0') != std::string::npos) return false;
  const std::string computed = Crypt(password, hash);
  if (computed.size() != hash.size()) return false;
  // Compared in full, so that the time taken does not tell how much matched.
  unsigned char difference = 0;
  for (size_t i = 0; i < hash.size(); ++i) {
    difference |= static_cast<unsigned char>(computed[i] ^ hash[i]);
  }
  return difference == 0;
}

bool DummyPasswordMatches(const std::string& password) {
  // A salt alone costs crypt(3) as much as a whole hash; one per process will
  // do, as nothing is compared with what it gives.
  static const std::string setting = NewSetting();
  if (password.find('\0') == std::string::npos && !setting.empty()) Crypt(password, setting);
  return false;
}

uint64_t PasswordHashesComputed() { return hashes_computed.load(std::memory_order_relaxed); }

}  // namespace db
}  // namespace veltro
