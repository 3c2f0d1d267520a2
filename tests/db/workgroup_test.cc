// Sign-on against the workgroup file, which the real veltro-admin program
// makes and changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "db/password_hash.h"
#include "db/sqlite/workgroup_file.h"
#include "db_fixture.h"

namespace veltro {
namespace db {
namespace {

using veltro::testing::ReadFile;
using veltro::testing::RunProgram;

// Tests signing on to the engine with users kept in a workgroup file. Admin runs the veltro-admin
// program to build or change that file, SetSystemDB points the engine at it, and SignOn turns an
// attempt to create a workspace into an error number. Without SetSystemDB the engine uses its
// built-in rule for Admin, so tests about stored users must call it before signing on. Some tests
// write the file directly to reach states that veltro-admin refuses to make.
class WorkgroupTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Only the path is set here. The file does not exist until a test makes it, and some tests
    // rely on its absence.
    workgroup_ = dir_.path() + "/SYSTEM.MDW";
  }

  // Runs veltro-admin; gives its exit status.
  int Admin(const std::vector<std::string>& args, const std::string& input = "",
            std::string* out = nullptr, std::string* err = nullptr) {
    std::vector<std::string> argv = {VELTRO_ADMIN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string ignored_out, ignored_err;
    // Output the caller did not ask for goes into local strings and is dropped.
    return RunProgram(argv, input, out != nullptr ? out : &ignored_out,
                      err != nullptr ? err : &ignored_err);
  }

  // The error number signing `user` on gives; 0 when accepted.
  int SignOn(const std::string& user, const std::string& password) {
    return ErrorOf([&] { engine_.CreateWorkspace("WS1", user, password); });
  }

  // Path of the workgroup file inside the test's own folder.
  std::string workgroup_;
};

// The built-in account accepts only an empty password: "secret" is refused for Admin, and so is
// any other name, such as alice, even with no password.
TEST_F(WorkgroupTest, WithoutAWorkgroupFileOnlyAdminWithNoPasswordSignsOn) {
  EXPECT_EQ(SignOn("Admin", ""), 0);
  EXPECT_EQ(SignOn("admin", ""), 0);
  EXPECT_EQ(SignOn("Admin", "secret"), kErrBadAccount);
  EXPECT_EQ(SignOn("alice", ""), kErrBadAccount);
  EXPECT_EQ(engine_.CreateWorkspace("WS1", "Admin", "")->UserName(), "Admin");
}

// Once a workgroup file is configured, failing to read it must not bring back the passwordless
// Admin. An absent file and one with unreadable content both refuse the account that the test
// above accepts.
TEST_F(WorkgroupTest, AMissingOrDamagedWorkgroupFileRefusesEveryone) {
  engine_.SetSystemDB(workgroup_);
  EXPECT_EQ(SignOn("Admin", ""), kErrBadAccount);
  veltro::testing::WriteFile(workgroup_, "this is not a workgroup file");
  EXPECT_EQ(SignOn("Admin", ""), kErrBadAccount);
}

TEST_F(WorkgroupTest, UsersAddedByVeltroAdminSignOnWithTheirPasswordOnly) {
  std::string out;
  ASSERT_EQ(Admin({"user", "add", workgroup_, "alice"}, "s3cret pass\n", &out), 0);
  EXPECT_NE(out.find("alice"), std::string::npos);
  // The password is the input line without its ending, so "\r\n" must be stripped whole. A
  // leftover carriage return would become part of the password and make the sign-on with "hunter2"
  // fail.
  ASSERT_EQ(Admin({"user", "add", workgroup_, "Bob"}, "hunter2\r\n"), 0);
  engine_.SetSystemDB(workgroup_);
  EXPECT_EQ(SignOn("alice", "s3cret pass"), 0);
  EXPECT_EQ(SignOn("ALICE", "s3cret pass"), 0);  // names ignore case, passwords do not
  EXPECT_EQ(SignOn("alice", "S3cret pass"), kErrBadAccount);
  EXPECT_EQ(SignOn("Bob", "hunter2"), 0);
  EXPECT_EQ(SignOn("Admin", ""), kErrBadAccount);  // only the file's users now
  try {
    engine_.CreateWorkspace("WS1", "alice", "guess-123");
  } catch (const GatewayError& e) {
    // The rejected password must not leak into either form of the error's message.
    EXPECT_EQ(std::string(e.what()).find("guess-123"), std::string::npos);
    EXPECT_EQ(e.text().find("guess-123"), std::string::npos);
  }
  const std::string bytes = ReadFile(workgroup_);
  EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
  // The stored value starts with $y$, the crypt prefix for yescrypt, so the file holds a hash and
  // not the password.
  EXPECT_EQ(veltro::testing::QueryValue(workgroup_,
                                        "SELECT substr(hash, 1, 3) FROM users "
                                        "WHERE name = 'alice'"),
            "$y$");
}

// Adding a name that exists replaces its hash, so the old password stops working at once. The word
// "Changed" in the output tells the administrator that no new user was made.
TEST_F(WorkgroupTest, AddingAnExistingUserChangesThePassword) {
  ASSERT_EQ(Admin({"user", "add", workgroup_, "alice"}, "first\n"), 0);
  std::string out;
  ASSERT_EQ(Admin({"user", "add", workgroup_, "alice"}, "second\n", &out), 0);
  EXPECT_NE(out.find("Changed"), std::string::npos) << out;
  engine_.SetSystemDB(workgroup_);
  EXPECT_EQ(SignOn("alice", "first"), kErrBadAccount);
  EXPECT_EQ(SignOn("alice", "second"), 0);
}

TEST_F(WorkgroupTest, ListAndRemove) {
  ASSERT_EQ(Admin({"user", "add", workgroup_, "zoe"}, "a\n"), 0);
  ASSERT_EQ(Admin({"user", "add", workgroup_, "Admin"}, "pw\n"), 0);
  std::string out;
  ASSERT_EQ(Admin({"user", "list", workgroup_}, "", &out), 0);
  // The listing does not follow the order of adding: zoe was added first but comes after Admin.
  EXPECT_EQ(out, "Admin\nzoe\n");
  EXPECT_EQ(Admin({"user", "remove", workgroup_, "zoe"}), 0);
  // Removing a user who is already gone is an error, not a silent success.
  EXPECT_NE(Admin({"user", "remove", workgroup_, "zoe"}), 0);
  ASSERT_EQ(Admin({"user", "list", workgroup_}, "", &out), 0);
  EXPECT_EQ(out, "Admin\n");
  engine_.SetSystemDB(workgroup_);
  // With a file in place, Admin is an ordinary user and needs the stored password.
  EXPECT_EQ(SignOn("Admin", "pw"), 0);
  EXPECT_EQ(SignOn("zoe", "a"), kErrBadAccount);
}

// Users that could never sign on through a Basic login are not made, and the
// file is left as it was. An older file's such user can still be removed.
TEST_F(WorkgroupTest, AddRefusesNamesAndPasswordsThatCannotSignOn) {
  const struct {
    const char* name;
    const char* input;
    const char* told;  // a word of the message
  } cases[] = {
      {"bob:x", "pw\n", "colon"},    {":", "pw\n", "colon"},         {"bob\tx", "pw\n", "control"},
      {"bob\nx", "pw\n", "control"}, {"bob\x7f", "pw\n", "control"}, {"alice", "\n", "empty"},
      {"carol", "\r\n", "empty"},
  };
  std::string err;
  for (const auto& c : cases) {
    // PrintToString escapes the tab, newline and DEL in the names, so a failure trace stays
    // readable.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.name)));
    EXPECT_NE(Admin({"user", "add", workgroup_, c.name}, c.input, nullptr, &err), 0);
    EXPECT_NE(err.find(c.told), std::string::npos) << err;
    // The checks come before the file is opened for writing, so a refused first user does not even
    // leave an empty workgroup file behind.
    EXPECT_FALSE(std::filesystem::exists(workgroup_));
  }
  ASSERT_EQ(Admin({"user", "add", workgroup_, "alice"}, "first\n"), 0);
  // Writes the user directly, without the name check that veltro-admin applies, to stand for a
  // file that already holds such a name.
  SetWorkgroupUser(workgroup_, "old:name", "pw");
  const std::string before = ReadFile(workgroup_);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.name)));
    EXPECT_NE(Admin({"user", "add", workgroup_, c.name}, c.input, nullptr, &err), 0);
    // In this round alice exists, so her case with an empty password would be a password change.
    // The bytes must still match, and her old password is tried below.
    EXPECT_EQ(ReadFile(workgroup_), before);
  }
  engine_.SetSystemDB(workgroup_);
  EXPECT_EQ(SignOn("alice", "first"), 0);
  // Remove does not apply the rules for new names; otherwise such a user could never be cleaned
  // up.
  EXPECT_EQ(Admin({"user", "remove", workgroup_, "old:name"}, "", nullptr, &err), 0) << err;
}

// Refusing an unknown user, or any user of a file that cannot be read, costs
// one password hash, as refusing a known user's wrong password does.
TEST_F(WorkgroupTest, EverySignOnCostsOneHash) {
  const std::string missing = dir_.path() + "/missing.MDW";
  const std::string damaged = dir_.path() + "/damaged.MDW";
  veltro::testing::WriteFile(damaged, "this is not a workgroup file");
  SetWorkgroupUser(workgroup_, "alice", "s3cret");
  // An asterisk is not a valid hash, so no password can match it. The case below tries "*" itself,
  // which would be accepted if the stored text were compared directly.
  veltro::testing::ExecSql(workgroup_, "INSERT INTO users VALUES ('locked', '*');");
  const struct {
    // A reference, so the strings named in the cases must outlive the array; they are all declared
    // above it or in the fixture.
    const std::string& file;
    const char* user;
    const char* password;
    int error;
  } cases[] = {
      {workgroup_, "alice", "s3cret", 0},
      {workgroup_, "alice", "wrong", kErrBadAccount},
      {workgroup_, "mallory", "s3cret", kErrBadAccount},
      {workgroup_, "Admin", "", kErrBadAccount},
      {workgroup_, "locked", "*", kErrBadAccount},
      {missing, "alice", "s3cret", kErrBadAccount},
      {damaged, "alice", "s3cret", kErrBadAccount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.user);
    engine_.SetSystemDB(c.file);
    // The counter keeps growing, and SetWorkgroupUser may already have added to it, so each case
    // compares against a reading taken just before its sign-on.
    const uint64_t before = PasswordHashesComputed();
    EXPECT_EQ(SignOn(c.user, c.password), c.error);
    // Equal work keeps the time of a refusal from telling whether the user exists.
    EXPECT_EQ(PasswordHashesComputed() - before, 1u);
  }
}

TEST_F(WorkgroupTest, BadUseFailsWithAMessage) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"user"},
      {"user", "add", workgroup_},
      {"user", "frob", workgroup_, "x"},
      {"group", "add", workgroup_, "x"},
      {"user", "add", workgroup_, ""},
      {"user", "list", workgroup_, "extra"},
      {"user", "list", dir_.path() + "/missing.MDW"},
      {"user", "remove", dir_.path() + "/missing.MDW", "x"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::string err;
    // A usable password is supplied each time, so the failure comes from the arguments or the
    // missing file and not from the input.
    EXPECT_NE(Admin(args, "pw\n", nullptr, &err), 0);
    EXPECT_FALSE(err.empty());
  }
  std::string err;
  // Input that ends without any line differs from the blank line tested earlier, yet it must fail
  // too, with a message that mentions the password.
  EXPECT_NE(Admin({"user", "add", workgroup_, "alice"}, "", nullptr, &err), 0);  // no password line
  EXPECT_NE(err.find("password"), std::string::npos) << err;
}

}  // namespace
}  // namespace db
}  // namespace veltro
