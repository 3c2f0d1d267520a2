// veltro-cgi as a CGI server starts it, with gateway stand-ins beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host_fixture.h"
#include "test_support.h"

#ifdef VELTRO_CGI_BINARY

namespace veltro {
namespace {

struct CgiRun {
  int status = -1;
  std::string out;
  std::string err;         // what the program wrote to standard error
  size_t input_taken = 0;  // bytes of the input the program read
  long max_rss_kb = 0;     // of the program and what it ran
};

// Runs `cgi` with only `env`, as a server does: `input` goes to its standard
// input through a socket, so that a program that stops reading makes the
// writer fail as it would make the server fail. A non-zero `address_space`
// bounds the program's memory (RLIMIT_AS) in bytes.
CgiRun RunCgi(const std::string& cgi, const std::vector<std::string>& env, const std::string& input,
              const std::string& out_file, rlim_t address_space = 0) {
  CgiRun run;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return run;
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(cgi.c_str()), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((out_file + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(pair[1], 0);
    dup2(out, 1);
    dup2(err, 2);
    if (address_space != 0) {
      const rlimit bound{address_space, address_space};
      setrlimit(RLIMIT_AS, &bound);
    }
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(pair[1]);
  std::thread writer([&] {
    while (run.input_taken < input.size()) {
      ssize_t n = send(pair[0], input.data() + run.input_taken, input.size() - run.input_taken,
                       MSG_NOSIGNAL);
      if (n <= 0) break;
      run.input_taken += static_cast<size_t>(n);
    }
    shutdown(pair[0], SHUT_WR);
  });
  rusage usage{};
  wait4(pid, &run.status, 0, &usage);
  writer.join();
  close(pair[0]);
  run.max_rss_kb = usage.ru_maxrss;
  run.out = testing::ReadFile(out_file);
  run.err = testing::ReadFile(out_file + ".err");
  return run;
}

// veltro-cgi in a folder of its own, beside a `veltro` that runs `script`.
class CgiRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = tmp_.path() + "/bin";
    requests_ = tmp_.path() + "/requests";
    testing::MakeDirs(bin_);
    testing::MakeDirs(requests_);
    std::filesystem::copy_file(VELTRO_CGI_BINARY, bin_ + "/veltro-cgi");
  }

  void Gateway(const std::string& script) {
    testing::WriteFile(bin_ + "/veltro", "#!/bin/sh\n" + script);
    chmod((bin_ + "/veltro").c_str(), 0755);
  }

  CgiRun Run(std::vector<std::string> env, const std::string& input = "",
             rlim_t address_space = 0) {
    env.insert(env.end(), {"TMPDIR=" + requests_, "PATH=/usr/bin:/bin", "SERVER_PROTOCOL=HTTP/1.1",
                           "SCRIPT_NAME=/cgi-bin/veltro-cgi"});
    return RunCgi(bin_ + "/veltro-cgi", env, input, tmp_.path() + "/out", address_space);
  }

  testing::TempDir tmp_;
  std::string bin_, requests_;
};

// What the gateway writes, after the header lines it is given.
std::string Answering(const std::string& head, const std::string& body_command) {
  return "out=$(sed -n 's/^Output File=//p' \"$1\" | tr -d '\\r')\n{ printf '" + head + "'; " +
         body_command + "; } > \"$out\"\n";
}

TEST_F(CgiRunTest, RefusedBodyIsReadToItsEndBeforeTheRefusal) {
  Gateway(Answering("Content-type: text/plain\\r\\n\\r\\n", "echo ran"));
  const std::string body(20 * 1024 * 1024, 'a');
  CgiRun run = Run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                    "CONTENT_TYPE=application/x-www-form-urlencoded"},
                   body);
  EXPECT_EQ(run.input_taken, body.size());
  EXPECT_EQ(run.out.rfind("Status: 413 ", 0), 0u) << run.out.substr(0, 200);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
}

TEST_F(CgiRunTest, LargePageIsCopiedWithoutGrowingTheProgram) {
  const size_t kLine = sizeof "row 0000001 of the page....................\n" - 1;
  auto page_of = [this](size_t lines) {
    Gateway(
        Answering("HTTP/1.0 200 OK\\r\\nDate: Sun 20 Dec 2026 10:00:00 GMT\\r\\n"
                  "Content-type: text/plain\\r\\n\\r\\n",
                  "seq -f 'row %07.0f of the page....................' " + std::to_string(lines)));
    return Run({"REQUEST_METHOD=GET", "QUERY_STRING=A=1"});
  };
  const CgiRun small = page_of(10);
  const size_t kLines = 1'000'000;
  const CgiRun run = page_of(kLines);
  // The web server dates the answer itself.
  const std::string head = "Status: 200 OK\r\nContent-type: text/plain\r\n\r\n";
  ASSERT_EQ(run.out.size(), head.size() + kLines * kLine);
  EXPECT_EQ(run.out.compare(0, head.size(), head), 0) << run.out.substr(0, 200);
  EXPECT_EQ(run.out.compare(run.out.size() - kLine, kLine,
                            "row 1000000 of the page....................\n"),
            0);
  // A 44 MB page costs what a page of ten lines does, give or take a little.
  EXPECT_LT(run.max_rss_kb - small.max_rss_kb, 8 * 1024)
      << "kB for ten lines " << small.max_rss_kb << ", for the page " << run.max_rss_kb;
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
}

// Memory running out at any step of a large post, the request folder made
// or not: every run answers 200 or 500, names the failure on standard error
// and leaves no folder (it may hold a login). The sanitizers' own reserve
// does not fit under an address space bound.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(CgiRunTest, MemoryRunningOutStillAnswersAndClearsTheFolder) {
  Gateway(Answering("Content-type: text/plain\\r\\n\\r\\n", "echo ran"));
  const std::string body = "A=" + std::string(9'000'000, 'x');
  int refused = 0, answered = 0;
  for (rlim_t mb = 4; mb <= 128; mb += 2) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    const CgiRun run = Run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                            "CONTENT_TYPE=application/x-www-form-urlencoded"},
                           body, mb << 20);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    if (WEXITSTATUS(run.status) == 127 && run.out.empty()) continue;  // could not even start
    EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
    if (run.out.rfind("Status: 500 ", 0) == 0) {
      ++refused;
      EXPECT_NE(run.err.find("veltro-cgi: std::bad_alloc"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.out.rfind("Status: 200 OK\r\n", 0), 0u) << run.out.substr(0, 200);
      ++answered;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(answered, 0);
}
#endif

// nginx's fastcgi_params passes a user it has not checked; the recipe
// blanks it with a second REMOTE_USER, and both may reach the program.
TEST_F(CgiRunTest, LoginNamedTwiceDifferentlyIsNone) {
  Gateway(Answering("Content-type: text/plain\\r\\n\\r\\n", "cat \"$1\""));
  struct Case {
    std::vector<std::string> env;
    const char* user;
  } cases[] = {
      {{"REMOTE_USER=administrator", "REMOTE_USER="}, nullptr},
      {{"REMOTE_USER=", "REMOTE_USER=administrator"}, nullptr},
      {{"REMOTE_USER=alice", "REMOTE_USER=alice"}, "alice"},
  };
  for (Case& c : cases) {
    c.env.push_back("REQUEST_METHOD=GET");
    CgiRun run = Run(c.env);
    EXPECT_EQ(run.out.rfind("Status: 200 ", 0), 0u) << run.out;
    const size_t at = run.out.find("Authenticated Username=");
    if (c.user == nullptr) {
      EXPECT_EQ(at, std::string::npos) << c.env[0] << "\n" << run.out;
    } else {
      EXPECT_NE(run.out.find(std::string("Authenticated Username=") + c.user + "\r\n"),
                std::string::npos)
          << run.out;
    }
  }
}

#ifdef VELTRO_ADMIN_BINARY
TEST_F(CgiRunTest, WorkgroupChecksBasicLoginsItself) {
  const std::string workgroup = tmp_.path() + "/SYSTEM.MDW";
  ASSERT_EQ(testing::AddWorkgroupUser(workgroup, "alice", "s3cret"), "");
  Gateway(Answering("Content-type: text/plain\\r\\n\\r\\n", "cat \"$1\""));
  struct Case {
    std::vector<std::string> env;
    const char* user;  // signed on as, or nullptr for a refusal
  } cases[] = {
      {{}, nullptr},
      {{"HTTP_AUTHORIZATION=Basic YWxpY2U6d3Jvbmc="}, nullptr},  // alice:wrong
      {{"HTTP_AUTHORIZATION=Basic Ym9iOnMzY3JldA=="}, nullptr},  // bob:s3cret
      // A user the server names without having checked it counts for nothing.
      {{"REMOTE_USER=alice"}, nullptr},
      {{"REMOTE_USER=admin", "HTTP_AUTHORIZATION=Basic YWxpY2U6czNjcmV0"}, "alice"},
      {{"HTTP_AUTHORIZATION=Basic YWxpY2U6czNjcmV0"}, "alice"},  // alice:s3cret
  };
  for (Case& c : cases) {
    c.env.insert(c.env.end(), {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3",
                               "CONTENT_TYPE=application/x-www-form-urlencoded",
                               "VELTRO_WORKGROUP=" + workgroup, "VELTRO_REALM=Shop \"x\""});
    CgiRun run = Run(c.env, "A=1");
    const std::string what = c.env.front();
    EXPECT_EQ(run.input_taken, 3u) << what;
    if (c.user == nullptr) {
      EXPECT_EQ(run.out.rfind("Status: 401 ", 0), 0u) << what << "\n" << run.out;
      EXPECT_NE(run.out.find("\r\nWWW-Authenticate: Basic realm=\"Shop x\"\r\n"), std::string::npos)
          << run.out;
      EXPECT_EQ(run.out.find("Authenticated"), std::string::npos);
    } else {
      EXPECT_EQ(run.out.rfind("Status: 200 ", 0), 0u) << what << "\n" << run.out;
      EXPECT_NE(run.out.find(std::string("Authenticated Username=") + c.user + "\r\n"),
                std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find("Authenticated Password=s3cret\r\n"), std::string::npos);
      EXPECT_NE(run.out.find("Authentication Realm=Shop \"x\""), std::string::npos);
    }
  }
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());
}
#endif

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
