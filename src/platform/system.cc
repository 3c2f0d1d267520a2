/*
 * Answers the platform interfaces with Linux and POSIX calls: the system clocks, a caption written
 * over the argument storage and into the thread name, and sounds handed to a spawned player. The
 * caption object works in order: its constructor measures the storage and saves what it held,
 * SetCaption overwrites it, and Restore puts the saved bytes back. The free functions keep no
 * state here, but UseEnvironmentDateLocale changes the process locale that ShortDate then formats
 * with.
 */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

extern char** environ;

namespace veltro {

std::tm SystemClock::LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

double SystemClock::MonotonicSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double SystemClock::SecondsSinceMidnight() {
  // One reading gives both the whole seconds and the fraction, so they belong to the same instant:
  // 01:02:03 with 500000000 ns gives 3600 + 120 + 3 + 0.5 = 3723.5.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ts.tv_nsec / 1e9;
}

ProcessTitleCaption::ProcessTitleCaption(int argc, char** argv) {
  // The arguments lie one after the other; their storage is the title's room.
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  area_ = argv[0];
  char* end = argv[0] + std::strlen(argv[0]);
  for (int i = 1; i < argc; ++i) {
    // An argument that does not start right after the previous one's NUL ends the area, so that no
    // foreign memory is written over.
    if (argv[i] != end + 1) break;
    end = argv[i] + std::strlen(argv[i]);
  }
  // The last NUL is not counted, yet it is part of the storage: "ab" and "cd" side by side give 5,
  // and the byte at index 5 is still written.
  area_size_ = static_cast<size_t>(end - area_);
  original_area_.assign(area_, area_size_);
  char name[17] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  original_name_ = name;
}

void ProcessTitleCaption::Restore() {
  if (area_ == nullptr) return;
  prctl(PR_SET_NAME, original_name_.c_str(), 0, 0, 0);
  std::memcpy(area_, original_area_.data(), area_size_);
  area_[area_size_] = '\0';
}

void ProcessTitleCaption::SetCaption(const std::string& caption) {
  // Linux keeps at most 15 bytes of a thread name besides its NUL.
  prctl(PR_SET_NAME, caption.substr(0, 15).c_str(), 0, 0, 0);
  if (area_ == nullptr || area_size_ == 0) return;
  size_t n = caption.size() < area_size_ ? caption.size() : area_size_;
  std::memcpy(area_, caption.data(), n);
  // The + 1 takes in the closing NUL: a caption of 5 bytes in an area of 20 clears the 16 bytes
  // from index 5 to 20, leaving nothing of a longer earlier caption.
  std::memset(area_ + n, 0, area_size_ - n + 1);
}

void DetachedSoundPlayer::Play(const std::string& path) {
  static const char* const kPlayers[] = {"/usr/bin/aplay", "/usr/bin/paplay", "/usr/bin/pw-play"};
  for (const char* player : kPlayers) {
    if (::access(player, X_OK) != 0) continue;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // In a session of its own the player gets no signals meant for this process's group or
    // terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string file = path;
    char* args[] = {const_cast<char*>(player), const_cast<char*>("-q"), file.data(), nullptr};
    if (std::strstr(player, "aplay") == nullptr) args[1] = file.data(), args[2] = nullptr;
    pid_t pid;
    posix_spawn(&pid, player, &actions, &attr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Never waited for: the player outlives the request, and init reaps it.
    return;
  }
}

std::string ShortDate(const std::tm& local) {
  char buffer[64];
  // A date that does not fit gives n = 0, and so an empty string.
  size_t n = std::strftime(buffer, sizeof buffer, "%x", &local);
  return std::string(buffer, n);
}

namespace {

// The locale that setlocale(LC_TIME, "") would take, by POSIX's order.
const char* EnvironmentDateLocale() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to empty text counts as unset, and the next one is asked.
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

void UseEnvironmentDateLocale() {
  const std::string_view name = EnvironmentDateLocale();
  // Only the start-up's own C locale is known to be in force.
  const bool still_c = std::strcmp(std::setlocale(LC_TIME, nullptr), "C") == 0;
  if (still_c && (name.empty() || name == "C" || name == "POSIX")) return;
  // glibc's C.UTF-8 copies C's dates; loading it reads the alias file and its
  // LC_TIME, most of a small request's locale cost. A LOCPATH may hold another.
  if (still_c && (name == "C.UTF-8" || name == "C.utf8") && std::getenv("LOCPATH") == nullptr) {
    return;
  }
  std::setlocale(LC_TIME, "");
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  // readlink writes no NUL, so the length has to come from its result.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

bool SendControlLine(int fd, std::string_view text) {
  const std::string line = std::string(text) + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A send may take only part of the line; the next round goes on from there.
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace veltro
