// The gateway's entry point: one request per process, or many in turn as a
// host's warm worker. A start by hand shows
// a message (or answers --help and --version); a start by the web server
// reads the data file, dispatches, and turns any error into the error page.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cgi/cgi.h"
#include "gateway/entry.h"
#include "gateway/gateway.h"
#include "platform/platform.h"
#include "programs/program_info.h"

namespace veltro {
namespace {

constexpr char kUsage[] =
    "usage: veltro DATAFILE\n"
    "The web server starts veltro once per request with the path of the request's\n"
    "data file; the response goes into the output file that the data file names.\n"
    "  --help     print this text\n"
    "  --version  print the version\n";

void ShowCgiOnlyMessage() {
  const char* kText = "This is a Windows CGI program";
  if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
    std::fprintf(stderr, "veltro\n\n%s\n\n[ OK ] (press Enter) ", kText);
    // Through stdio, not iostreams, whose set-up every request would pay for.
    int c;
    do {
      c = std::getchar();
    } while (c != '\n' && c != EOF);
  } else {
    std::fprintf(stderr, "%s\n", kText);
  }
}

// Not a path a web server gives: its data files end in ".ini".
constexpr char kWorkerOption[] = "--worker";

int Run(int argc, char** argv) {
  // A web server gives a data file's path, never one of these alone.
  if (AnswerInfoOption(argc, argv, "veltro", kUsage)) return 0;
  // Only the short date follows the environment; numbers keep the C forms.
  UseEnvironmentDateLocale();
  // No bulk of page cache set aside and touched at each open: a small
  // database needs a few pages, not twenty (a third of a small query's page
  // faults); a large one takes its pages one at a time all the same.
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  // The gateway uses SQLite from its one thread only: no mutex taken at
  // every call (a lock and an unlock for each value of each row read).
  sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  const std::string data_path = DataFilePath(command_line);
  if (data_path.empty()) {
    ShowCgiOnlyMessage();
    return 0;
  }

  ProcessTitleCaption caption(argc, argv);
  const std::string settings_path = GatewaySettingsPath(ExecutablePath());
  // Started so by a host's pool: the control channel is descriptor 3.
  if (argc == 2 && std::string(argv[1]) == kWorkerOption) {
    return ServeWorkerRequests(3, settings_path, caption);
  }
  return ServeDataFile(data_path, settings_path, caption);
}

}  // namespace
}  // namespace veltro

int main(int argc, char** argv) { return veltro::Run(argc, argv); }
