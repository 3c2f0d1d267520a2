// What the entry point sets up around a request, through the real binary on a
// real database: the bounds on the response's bytes and on processor time,
// and the locale of the short date.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "test_support.h"

namespace veltro {
namespace {

using testing::GatewaySite;

constexpr char kSettings[] =
    "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\nTabularReportAllowed=1\r\n";

// n rows numbered from 1, as a FROM clause.
std::string Numbers(long n) {
  return "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
         std::to_string(n) + ") SELECT x FROM c)";
}

// The whole error page of `number`, to its last line.
bool IsErrorPage(const std::string& output, int number) {
  const std::string end = "</A></BODY></HTML>\r\n";
  return output.rfind("HTTP/1.0 500 Internal Error\r\n", 0) == 0 &&
         output.find("(error #" + std::to_string(number) + ")</PRE>") != std::string::npos &&
         output.size() >= end.size() &&
         output.compare(output.size() - end.size(), end.size(), end) == 0;
}

class EntryPointBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.AddDatabase("shop", kSettings);
    testing::ExecSql(site_.DatabaseFile("shop"),
                     "CREATE TABLE T (x INTEGER, r REAL); INSERT INTO T VALUES (1, 2.5);");
  }

  void Settings(const std::string& more) {
    site_.WriteGatewayIni(site_.DefaultGatewayIni() + more);
  }

  testing::VeltroRun Query(const std::string& fields, const std::string& from) {
    return site_.Run(GatewaySite::Form(
        "shop", {{"DBACTION", "Query"}, {"QUERYNAME", "Q"}, {"FIELDS0", fields}, {"FROM0", from}}));
  }

  GatewaySite site_;
};

TEST_F(EntryPointBoundsTest, HugeResponseEndsInTheErrorPageAlone) {
  // 250 bytes of query that would write 1.2 GB: 30 MB a row, 40 rows.
  Settings("MAXOUTPUTBYTES=100000\r\n");
  testing::VeltroRun run =
      Query("replace(hex(zeroblob(1000)), '00', hex(zeroblob(15000)))", Numbers(40));
  EXPECT_EQ(run.exit_status, 0) << run.error_text;
  EXPECT_TRUE(IsErrorPage(run.output, 9020)) << run.output.substr(0, 300);
  EXPECT_LT(run.output.size(), 4000u);
  EXPECT_NE(run.output.find("limit of 100000 bytes"), std::string::npos);
  EXPECT_EQ(run.output.find("<TD"), std::string::npos);

  // The error page itself is never cut, though it is larger than the bound.
  Settings("MAXOUTPUTBYTES=10\r\n");
  EXPECT_TRUE(IsErrorPage(Query("x", "T").output, 9020));
}

TEST_F(EntryPointBoundsTest, ResponseOfExactlyTheBoundPasses) {
  const std::string fields = "x, hex(zeroblob(200)), x * 0.5";
  const std::string whole = Query(fields, Numbers(500)).output;
  ASSERT_EQ(whole.rfind("Content-type: text/html\r\n", 0), 0u) << whole.substr(0, 300);

  // Blanks around the number are allowed; the key is found in any case.
  Settings("maxOutputBytes = " + std::to_string(whole.size()) + " \r\n");
  EXPECT_EQ(Query(fields, Numbers(500)).output, whole);

  Settings("MAXOUTPUTBYTES=" + std::to_string(whole.size() - 1) + "\r\n");
  EXPECT_TRUE(IsErrorPage(Query(fields, Numbers(500)).output, 9020));

  // Zero or a slip leaves the default bound, far above this page.
  for (const char* value : {"0", "64k", "-1"}) {
    Settings(std::string("MAXOUTPUTBYTES=") + value + "\r\n");
    EXPECT_EQ(Query(fields, Numbers(500)).output, whole) << value;
  }
}

TEST_F(EntryPointBoundsTest, ProcessorTimeBoundStopsTheRequest) {
  // Each row costs a few milliseconds; the rows and the count alone would run
  // far past the one second, and hit the 10 s statement bound only much later.
  Settings("MAXCPUSECONDS=1\r\n");
  testing::VeltroRun run =
      Query("x, hex(zeroblob(100)), length(hex(zeroblob(400000 + x)))", Numbers(1000000));
  EXPECT_EQ(run.exit_status, 0) << run.error_text;
  EXPECT_TRUE(IsErrorPage(run.output, 9021)) << run.output.substr(0, 300);
  EXPECT_NE(run.output.find("limit of 1 seconds of processor time"), std::string::npos);
  EXPECT_EQ(run.output.find("<TD"), std::string::npos);
}

// Sets an environment variable for the scope, putting back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The tabular report's date, each digit shown as "9".
std::string DateShape(const std::string& output) {
  const std::string kCell = "<TH ALIGN=RIGHT>Date:</TH><TD ALIGN=CENTER COLSPAN=";
  size_t start = output.find(kCell);
  if (start == std::string::npos || (start = output.find("> <I>", start)) == std::string::npos) {
    return "(no date cell)";
  }
  start += 5;
  std::string shape = output.substr(start, output.find("</I>", start) - start);
  for (char& c : shape) {
    if (c >= '0' && c <= '9') c = '9';
  }
  return shape;
}

// The sanitizers' own reserve does not fit under an address space bound.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The gateway on `data_file` with its address space bounded to `bytes`;
// gives the wait status and fills standard error.
int RunBounded(const std::string& binary, const std::string& data_file, rlim_t bytes,
               const std::string& err_file, std::string* err) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    const rlimit bound{bytes, bytes};
    setrlimit(RLIMIT_AS, &bound);
    execl(binary.c_str(), binary.c_str(), data_file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *err = testing::ReadFile(err_file);
  return status;
}

// Memory running out in the middle of a request: the error page of 7 and
// the exception's description on standard error, for the server's log.
TEST_F(EntryPointBoundsTest, MemoryRunningOutEndsInErrorSevenAndALogLine) {
  const std::string folder = site_.root() + "/bounded";
  testing::MakeDirs(folder);
  const std::string data_file = folder + "/request.ini";
  testing::WriteFile(
      data_file, GatewaySite::DataFileText(
                     GatewaySite::Form(
                         "shop", {{"DBACTION", "Show"}, {"FIELDS0", std::string(8'000'000, 'x')}}),
                     testing::CgiValues(), folder + "/response.out", folder));
  int out_of_memory = 0, shown = 0;
  for (rlim_t mb = 4; mb <= 128; mb += 8) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    std::remove((folder + "/response.out").c_str());
    std::string err;
    const int status = RunBounded(site_.executable(), data_file, mb << 20, folder + "/err", &err);
    // A bound below the program's own size: the kernel cannot map a gateway
    // linked whole and ends it at exec, before any of it runs.
    const bool started = access((folder + "/response.out").c_str(), F_OK) == 0;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && !started && err.empty()) continue;
    const std::string output = testing::ReadFile(folder + "/response.out");
    EXPECT_TRUE(WIFEXITED(status)) << err;
    if (IsErrorPage(output, 7)) {
      ++out_of_memory;
      EXPECT_NE(output.find("<PRE>Out of memory (error #7)</PRE>"), std::string::npos);
      EXPECT_EQ(err, "veltro: std::bad_alloc\n");
    } else if (output.rfind("Content-type: text/html\r\n", 0) == 0) {
      ++shown;
    }
  }
  EXPECT_GT(out_of_memory, 0);
  EXPECT_GT(shown, 0);
}
#endif

TEST_F(EntryPointBoundsTest, TodaysDateFollowsTheLocaleNumbersDoNot) {
  testing::TempDir locales;
  std::string out, err;
  if (access("/usr/bin/localedef", X_OK) != 0 ||
      testing::RunProgram(
          {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", locales.path() + "/de_DE.UTF-8"}, "",
          &out, &err) != 0) {
    GTEST_SKIP() << "no de_DE locale can be made here (the locales package): " << err;
  }
  ScopedEnv path("LOCPATH", locales.path());
  // C.UTF-8 (taken without loading it) dates as C does, as does LANG alone.
  for (const char* name : {"C", "C.UTF-8", "POSIX"}) {
    ScopedEnv all("LC_ALL", name);
    EXPECT_EQ(DateShape(Query("x, r", "T").output), "99/99/99") << name;
  }
  {
    ScopedEnv all("LC_ALL", "");
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(DateShape(Query("x, r", "T").output), "99.99.9999");
  }
  // Every category named, yet only the date changes: the real keeps its point.
  ScopedEnv all("LC_ALL", "de_DE.UTF-8");
  const std::string output = Query("x, r", "T").output;
  EXPECT_EQ(DateShape(output), "99.99.9999");
  EXPECT_NE(output.find("<TD ALIGN=CENTER>2.5</TD>"), std::string::npos) << output;
}

}  // namespace
}  // namespace veltro
