// The host's own check of Basic logins against a workgroup file: refusing a
// name the file does not hold costs a password hash, as a wrong password does.
#include "host/workgroup_login.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/password_hash.h"
#include "db/sqlite/workgroup_file.h"
#include "test_support.h"

namespace veltro {
namespace host {
namespace {

TEST(WorkgroupLoginTest, KnownAndUnknownUsersCostOneHashEach) {
  testing::TempDir dir;
  const std::string workgroup = dir.path() + "/SYSTEM.MDW";
  db::SetWorkgroupUser(workgroup, "alice", "s3cret");
  const std::string missing = dir.path() + "/missing.MDW";
  const struct {
    const std::string& file;
    const char* user;
    const char* password;
    bool accepted;
  } cases[] = {
      {workgroup, "alice", "s3cret", true}, {workgroup, "ALICE", "s3cret", true},
      {workgroup, "alice", "wrong", false}, {workgroup, "bob", "s3cret", false},
      {missing, "alice", "s3cret", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.user + ":" + c.password);
    const uint64_t before = db::PasswordHashesComputed();
    EXPECT_EQ(CheckWorkgroupLogin(c.file, c.user, c.password), c.accepted);
    EXPECT_EQ(db::PasswordHashesComputed() - before, 1u);
  }
}

}  // namespace
}  // namespace host
}  // namespace veltro
