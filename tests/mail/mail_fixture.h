// A request on a real SQLite club database with Members and Membership
// tables, signed on as Admin, writing its page into a string.
#ifndef VELTRO_TESTS_MAIL_MAIL_FIXTURE_H_
#define VELTRO_TESTS_MAIL_MAIL_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/gateway_error.h"
#include "cgi/cgi.h"
#include "cgi/output.h"
#include "db/sqlite/sqlite_engine.h"
#include "request/request.h"
#include "support/test_support.h"

namespace veltro {

class MailFixture : public ::testing::Test {
 protected:
  static constexpr const char* kName = "club";

  void SetUp() override {
    root_ = dir_.path() + "/";
    testing::MakeDirs(root_ + kName);
    // The rows cover the awkward cases: two members named Ann Lee, a NULL and an empty Email, a
    // last name with a space in it, and apostrophes, which SQL writes doubled. The group Ghosts
    // lists a person who has no row in Members.
    testing::ExecSql(file(), R"(
      CREATE TABLE Members (FirstName TEXT, LastName TEXT, Email TEXT);
      INSERT INTO Members VALUES
        ('John', 'Smith', 'john@example.org'),
        ('Ann', 'Lee', 'ann1@example.org'),
        ('Ann', 'Lee', 'ann2@example.org'),
        ('Bob', 'Nomail', NULL),
        ('Mary', 'Ann Smith', 'mary@example.org'),
        ('Tom', 'O''Brien', 'tom@example.org'),
        ('Sue', 'Blank', '');
      CREATE TABLE Membership (GroupName TEXT, FirstName TEXT, LastName TEXT);
      INSERT INTO Membership VALUES
        ('Sales', 'John', 'Smith'), ('Sales', 'Ann', 'Lee'), ('Sales', 'Bob', 'Nomail'),
        ('Ghosts', 'Nobody', 'Atall'),
        ('O''Hare', 'Tom', 'O''Brien');
    )");
    workspace_ = engine_.CreateWorkspace("WS1", "Admin", "");
    // The request gets plain pointers to the workspace and the output, both of which stay owned by
    // the fixture.
    request_.workspace = workspace_.get();
    request_.out = &out_;
  }

  // With a root of "/tmp/x/" this gives "/tmp/x/club/club.MDB", so SetUp has to make the club
  // directory before it runs any SQL on the file.
  std::string file() const { return root_ + kName + "/" + kName + ".MDB"; }
  // Another name, such as "nodb", gives a location for which the fixture has created no database.
  db::DatabaseLocation location(const std::string& name = kName) const {
    return {root_, name, "ACCESS"};
  }
  std::vector<std::string> Lines() const { return testing::ResponseLines(out_.text()); }
  void AddField(const std::string& name, const std::string& value) {
    request_.cgi.form.Add(name, value);
  }

  // Declaration order matters, since members are destroyed in reverse: request_ goes before the
  // objects it points to, workspace_ before the engine that created it, and dir_ last.
  testing::TempDir dir_;
  std::string root_;
  db::SqliteEngine engine_;
  std::unique_ptr<db::Workspace> workspace_;
  StringOutput out_;
  Request request_;
};

// What the error page shows of the 9018 error that `call` throws, without
// its number; fails the test otherwise.
template <typename Call>
std::string MailErrorText(Call call) {
  try {
    call();
  } catch (const GatewayError& error) {
    // The checks are EXPECT and not ASSERT because the ASSERT macros need a function that returns
    // void.
    EXPECT_EQ(error.number(), kErrMail) << error.text();
    const std::string message = ErrorMessage(error), suffix = " (error #9018)";
    EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix);
    return message.substr(0, message.size() - suffix.size());
  }
  // Reached only when the call returns normally. An exception of another type passes through to
  // the test framework, which fails the test.
  ADD_FAILURE() << "no error";
  return "";
}

}  // namespace veltro

#endif  // VELTRO_TESTS_MAIL_MAIL_FIXTURE_H_
