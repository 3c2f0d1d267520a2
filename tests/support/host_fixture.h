// Helpers of the host tests: the real programs started on a free port of
// 127.0.0.1, raw HTTP exchanges with them, and a small shop database.
#ifndef VELTRO_TESTS_SUPPORT_HOST_FIXTURE_H_
#define VELTRO_TESTS_SUPPORT_HOST_FIXTURE_H_

#include <string>
#include <vector>

#include "test_support.h"

namespace veltro {
namespace hosttest {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// Sends `request` as it stands to 127.0.0.1:`port` and reads the answer to
// its end (the request should ask for "Connection: close").
RawResponse Exchange(int port, const std::string& request);

// A request to 127.0.0.1:`port` for `path` with `body`, "Connection: close"
// and the length.
std::string RawRequest(int port, const std::string& method, const std::string& path,
                       const std::string& content_type, const std::string& body,
                       const std::string& extra_headers = "");

// A socket connected to 127.0.0.1:`port`, or -1.
int Connect(int port);

// A port of 127.0.0.1 that was free a moment ago.
int FreePort();

// Waits (boundedly) until 127.0.0.1:`port` accepts connections.
bool WaitForPort(int port);

// A program started in the background, ended with SIGTERM on destruction.
class Process {
 public:
  // Starts `argv` with `env` added to the environment; standard output and
  // error go to files. Gives false when it cannot start.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& stdout_file, const std::string& stderr_file);
  ~Process() { Stop(); }
  // Ends the program (SIGTERM, then SIGKILL) and waits for it.
  void Stop();
  int pid() const { return pid_; }
  // Waits at most `seconds` for the program to end on its own; gives its
  // wait status, or -1 when it still runs.
  int WaitForExit(int seconds);

 private:
  int pid_ = -1;
};

// The names in a folder (none when it is missing).
std::vector<std::string> FolderEntries(const std::string& folder);

// Adds database "shop" to `site`: a public database with a table Orders of
// `rows` rows (OrderID 1.., Customer "c<n>", Qty n).
void AddShopDatabase(testing::GatewaySite& site, int rows);
// Lets every web user delete the shop's orders.
void AllowShopDeletes(testing::GatewaySite& site);

// A gateway stand-in: a shell script at `path` that answers with the data
// file it was given, as text/plain.
void WriteEchoGateway(const std::string& path);

}  // namespace hosttest
}  // namespace veltro

#endif  // VELTRO_TESTS_SUPPORT_HOST_FIXTURE_H_
