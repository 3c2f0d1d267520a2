// The four programs' --version and --help, through the real binaries.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace veltro {
namespace {

// A program's path and the name it must give for itself in its output.
struct Program {
  const char* name;
  const char* binary;
};

// Built on the first call and kept, so the returned reference stays valid for the callers' loops.
const std::vector<Program>& Programs() {
  static const std::vector<Program> programs = {
      {"veltro", VELTRO_BINARY},
      {"veltro-admin", VELTRO_ADMIN_BINARY},
      {"veltro-cgi", VELTRO_CGI_BINARY},
      {"veltro-serve", VELTRO_SERVE_BINARY},
  };
  return programs;
}

TEST(ProgramInfoTest, EveryProgramAnswersVersionWithTheProjectsVersion) {
  for (const Program& p : Programs()) {
    std::string out, err;
    EXPECT_EQ(testing::RunProgram({p.binary, "--version"}, "", &out, &err), 0) << p.name;
    // Compares the whole output, so an extra line or a missing line end fails.
    EXPECT_EQ(out, std::string(p.name) + " " + VELTRO_PROJECT_VERSION + "\n");
    EXPECT_EQ(err, "") << p.name;
  }
}

TEST(ProgramInfoTest, EveryProgramAnswersHelpWithItsUsage) {
  for (const Program& p : Programs()) {
    std::string out, err;
    EXPECT_EQ(testing::RunProgram({p.binary, "--help"}, "", &out, &err), 0) << p.name;
    // Searching backwards from position 0 can match only at the start. The blank after the name
    // keeps "veltro" from accepting the usage line of "veltro-admin".
    EXPECT_EQ(out.rfind(std::string("usage: ") + p.name + " ", 0), 0u) << out;
    EXPECT_NE(out.find("--version"), std::string::npos) << out;
    EXPECT_EQ(err, "") << p.name;
  }
}

// A server passes a query's search words as arguments: under a server they
// are never options, and the answer is a response.
TEST(ProgramInfoTest, CgiProgramUnderAServerIgnoresOptions) {
  // Gives the program a temporary folder of its own, removed from the shared one.
  testing::TempDir requests;
  for (const char* option : {"--version", "--help"}) {
    std::string out, err;
    // env -i clears the inherited environment, so the program sees just these three variables. The
    // option is passed both as the query and as an argument, as a server would.
    EXPECT_EQ(testing::RunProgram({"/usr/bin/env", "-i", "REQUEST_METHOD=GET",
                                   "QUERY_STRING=" + std::string(option),
                                   "TMPDIR=" + requests.path(), VELTRO_CGI_BINARY, option},
                                  "", &out, &err),
              0);
    EXPECT_EQ(out.find(VELTRO_PROJECT_VERSION), std::string::npos) << out;
    EXPECT_EQ(out.find("usage:"), std::string::npos) << out;
    EXPECT_EQ(out.rfind("Status: ", 0), 0u) << out;
  }
}

}  // namespace
}  // namespace veltro
