// The gateway's entry point: one request per process. A start by hand shows
// a message (or answers --help and --version); a start by the web server
// reads the data file, dispatches, and turns any error into the error page.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "cgi/cgi.h"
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
    std::string line;
    std::getline(std::cin, line);
  } else {
    std::fprintf(stderr, "%s\n", kText);
  }
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "veltro: %s\n", what.c_str());
  return 1;
}

int Run(int argc, char** argv) {
  // A web server gives a data file's path, never one of these alone.
  if (AnswerInfoOption(argc, argv, "veltro", kUsage)) return 0;
  // Only the short date follows the environment; numbers keep the C forms.
  std::setlocale(LC_TIME, "");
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

  SystemClock clock;
  ProcessTitleCaption caption(argc, argv);
  DetachedSoundPlayer sound;
  Request request;
  request.clock = &clock;
  request.caption = &caption;
  request.sound = &sound;

  const IniFile data_file = IniFile::Load(data_path);
  OutputFile out;
  try {
    ReadRequestVariables(data_file, &request.cgi);
    out.Open(request.cgi.request.OutputFile);
  } catch (const GatewayError& e) {
    return Fail("cannot start the response for " + data_path + ": " + e.what());
  }
  request.out = &out;

  std::string message;
  try {
    ReadRemainingSections(data_file, &request.cgi);
    request.gateway = ReadGatewaySettings(GatewaySettingsPath(ExecutablePath()));
    out.SetByteBound(BoundSetting(request.gateway.MAXOUTPUTBYTES, kDefaultOutputBytes));
    ArmCpuBound(BoundSetting(request.gateway.MAXCPUSECONDS, kDefaultCpuSeconds), out,
                request.cgi.request, clock.LocalNow());
    DispatchRequest(request);
    DisarmCpuBound();
    out.Close();
    return 0;
  } catch (const GatewayError& e) {
    message = ErrorMessage(e);
  } catch (const std::bad_alloc& e) {
    std::fprintf(stderr, "veltro: %s\n", e.what());  // for the server's log
    message = ErrorMessage(GatewayError(7, "Out of memory"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltro: %s\n", e.what());
    message = ErrorMessage(GatewayError(51, "Internal error"));
  }
  DisarmCpuBound();
  try {
    WriteErrorPage(out, request.cgi.request, message, clock.LocalNow());
  } catch (const GatewayError& e) {
    return Fail(std::string("cannot write the error page: ") + e.what());
  }
  return 0;
}

}  // namespace
}  // namespace veltro

int main(int argc, char** argv) { return veltro::Run(argc, argv); }
