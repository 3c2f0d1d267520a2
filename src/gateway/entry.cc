#include "gateway/entry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "cgi/cgi.h"
#include "gateway/confine.h"
#include "gateway/gateway.h"
#include "mail/curl_mail_client.h"
#include "platform/platform.h"

namespace veltro {
namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "veltro: %s\n", what.c_str());
  return 1;
}

// One line from `fd`, without its "\n"; false at the end or on an error.
// Nothing past the line is taken: a peek finds its end, so a path costs two
// calls, not one a byte.
bool ReadControlLine(int fd, std::string* line) {
  line->clear();
  char buffer[512];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_PEEK);
    if (n < 0 && errno == ENOTSOCK) {
      n = read(fd, buffer, 1);  // a pipe: a byte at a time
    } else if (n > 0) {
      const void* lf = std::memchr(buffer, '\n', static_cast<size_t>(n));
      if (lf != nullptr) n = static_cast<const char*>(lf) - buffer + 1;
      n = read(fd, buffer, static_cast<size_t>(n));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const bool ends = buffer[n - 1] == '\n';
    line->append(buffer, static_cast<size_t>(ends ? n - 1 : n));
    if (ends) return true;
    if (line->size() > 4096) return false;
  }
}

}  // namespace

int ServeDataFile(const std::string& data_path, const std::string& settings_path,
                  StatusCaption& caption, const ConfinementResult* confined_before) {
  SystemClock clock;
  DetachedSoundPlayer sound;
  // Its own per request: a transfer that an error cut short must not reach
  // the next one.
  CurlMailClient mail;
  Request request;
  request.clock = &clock;
  request.caption = &caption;
  request.sound = &sound;
  request.mail = &mail;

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
    request.gateway = ReadGatewaySettings(settings_path);
    out.SetByteBound(BoundSetting(request.gateway.MAXOUTPUTBYTES, kDefaultOutputBytes));
    ArmCpuBound(BoundSetting(request.gateway.MAXCPUSECONDS, kDefaultCpuSeconds), out,
                request.cgi.request, clock.LocalNow());
    DispatchRequest(request, [&](const Request& known) {
      ConfineRequest(known, data_path, settings_path, confined_before);
    });
    DisarmCpuBound();
    out.Close();
    return 0;
  } catch (const GatewayError& e) {
    std::fprintf(stderr, "%s\n", ErrorLogLine(e).c_str());  // for the server's log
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

int ServeWorkerRequests(int control_fd, const std::string& settings_path,
                        ProcessTitleCaption& caption) {
  // A sound player started by a request must not hold the host's channel.
  fcntl(control_fd, F_SETFD, FD_CLOEXEC);
  const mode_t start_mask = umask(0);
  umask(start_mask);
  sigset_t start_signals;
  sigprocmask(SIG_SETMASK, nullptr, &start_signals);
  if (!SendControlLine(control_fd, "ready")) return 1;
  std::string data_path;
  // Landlock cannot be widened again, and a fork per request would cost
  // several times the request itself: the worker confines itself once, at
  // its first request, to what any request of the site may need (the
  // database root, the host's folder of request folders, the settings, the
  // mail and linked servers' ports, the sound players), and each request
  // only checks that confinement against its settings.
  std::optional<ConfinementResult> confined;
  while (ReadControlLine(control_fd, &data_path)) {
    if (!confined) confined = ConfineWorker(settings_path, data_path);
    ServeDataFile(data_path, settings_path, caption, &*confined);
    LiftCpuLimit();
    caption.Restore();
    umask(start_mask);
    sigprocmask(SIG_SETMASK, &start_signals, nullptr);
    std::setlocale(LC_ALL, "C");
    UseEnvironmentDateLocale();
    // Players that have ended; one still playing is reaped after a later request.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::fflush(stderr);
    if (!SendControlLine(control_fd, "done")) return 1;
  }
  return 0;
}

}  // namespace veltro
