// veltro-cgi as a CGI server starts it, with a gateway stand-in beside it
// that never answers: a server that gives up on the request ends the run
// and leaves nothing of the request behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host_fixture.h"
#include "test_support.h"

#ifdef VELTRO_CGI_BINARY

namespace veltro {
namespace {

TEST(CgiProgramTest, ServerGivingUpEndsTheRunAndClearsTheFolder) {
  testing::TempDir tmp;
  const std::string bin = tmp.path() + "/bin", requests = tmp.path() + "/requests";
  const std::string pid_file = tmp.path() + "/gateway.pid";
  testing::MakeDirs(bin);
  testing::MakeDirs(requests);
  std::filesystem::copy_file(VELTRO_CGI_BINARY, bin + "/veltro-cgi");
  testing::WriteFile(bin + "/veltro", "#!/bin/sh\necho $$ > " + pid_file + ".tmp\nmv " + pid_file +
                                          ".tmp " + pid_file + "\nexec sleep 60\n");
  chmod((bin + "/veltro").c_str(), 0755);

  hosttest::Process cgi;
  ASSERT_TRUE(cgi.Start({bin + "/veltro-cgi"},
                        {"TMPDIR=" + requests, "REQUEST_METHOD=GET", "SERVER_PROTOCOL=HTTP/1.1",
                         "SCRIPT_NAME=/cgi-bin/veltro-cgi", "QUERY_STRING=ACTION=x",
                         "REMOTE_USER=alice", "HTTP_AUTHORIZATION=Basic YWxpY2U6czNjcmV0"},
                        tmp.path() + "/out", tmp.path() + "/err"));
  for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  EXPECT_EQ(hosttest::FolderEntries(requests).size(), 1u);  // the run's folder
  const int gateway = std::atoi(testing::ReadFile(pid_file).c_str());

  cgi.Stop();  // SIGTERM, as a server sends it
  EXPECT_NE(kill(gateway, 0), 0);
  EXPECT_TRUE(hosttest::FolderEntries(requests).empty());
  EXPECT_EQ(testing::ReadFile(tmp.path() + "/out").rfind("Status: 503", 0), 0u);
}

}  // namespace
}  // namespace veltro

#endif  // VELTRO_CGI_BINARY
