/*
 * Runs a Python mail server as a child process and learns its port from the first line it writes
 * to a pipe. After that the two sides share only the temporary folder, where Messages reads the
 * numbered files afresh on each call. The destructor ends and reaps the child before the folder
 * member is removed.
 */
#include "support/smtp_recorder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace veltro {
namespace testing {

SmtpRecorder::SmtpRecorder() {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string python = "/usr/bin/python3";
  std::string script = std::string(VELTRO_SOURCE_DIR) + "/tests/mail/smtp_recorder.py";
  std::string folder = folder_.path();
  char* argv[] = {python.data(), script.data(), folder.data(), nullptr};
  if (posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end open, the child's death would not show as end of file, and the
  // loop below would wait out its whole bound.
  close(fds[1]);

  // The server prints its port once it listens; the bound only keeps a
  // broken server from hanging the test.
  std::string line;
  pollfd poll_fd{fds[0], POLLIN, 0};
  // The line may arrive in pieces. The 20 seconds bound each wait, not the loop as a whole.
  while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&poll_fd, 1, 20000) > 0) {
    char buffer[64];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  port_ = line.substr(0, line.find('\n'));
  if (port_.empty()) ADD_FAILURE() << "the SMTP server did not start (python3-aiosmtpd?)";
}

SmtpRecorder::~SmtpRecorder() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<ReceivedMail> SmtpRecorder::Messages() const {
  std::vector<ReceivedMail> messages;
  for (int n = 0;; ++n) {
    std::string base = folder_.path() + "/message-" + std::to_string(n);
    // Numbers run from 0 without gaps, so the first missing .data file ends the list.
    if (access((base + ".data").c_str(), F_OK) != 0) break;
    ReceivedMail mail;
    mail.sender = ReadFile(base + ".from");
    std::istringstream rcpt(ReadFile(base + ".rcpt"));
    for (std::string r; std::getline(rcpt, r);) mail.recipients.push_back(r);
    mail.data = ReadFile(base + ".data");
    messages.push_back(mail);
  }
  return messages;
}

std::string ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still 0 here, so the kernel picks a free one, and getsockname reads it back.
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return std::to_string(ntohs(address.sin_port));
}

std::vector<std::string> HeaderLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = data.find("\r\n", start);
    // A match at `start` itself is the empty line. "A: 1\r\nB: 2\r\n\r\nhi" gives "A: 1" and "B:
    // 2"; a folded header stays as separate lines.
    if (end == std::string::npos || end == start) break;
    lines.push_back(data.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace testing
}  // namespace veltro
