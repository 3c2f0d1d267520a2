// Linux stand-ins for the Windows facilities: the clock, the status window's
// caption (the process title), the access sound, file names found with ASCII
// case ignored, and the running program's path. Each facility that a test may
// want to replace is an interface with a system implementation.
#ifndef VELTRO_PLATFORM_PLATFORM_H_
#define VELTRO_PLATFORM_PLATFORM_H_

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace veltro {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time.
  virtual std::tm LocalNow() = 0;
  // Monotonic seconds, for measuring waits.
  virtual double MonotonicSeconds() = 0;
  // Seconds since local midnight, with their fraction where the clock has one.
  virtual double SecondsSinceMidnight() {
    std::tm now = LocalNow();
    return now.tm_hour * 3600.0 + now.tm_min * 60.0 + now.tm_sec;
  }
};

class SystemClock : public Clock {
 public:
  std::tm LocalNow() override;
  double MonotonicSeconds() override;
  double SecondsSinceMidnight() override;
};

// The status window's caption.
class StatusCaption {
 public:
  virtual ~StatusCaption() = default;
  virtual void SetCaption(const std::string& caption) = 0;
};

// Shows the caption as the process title, as ps and top show it.
class ProcessTitleCaption : public StatusCaption {
 public:
  // REQUIRES: argv as main received it; the title is written over its storage.
  ProcessTitleCaption(int argc, char** argv);
  void SetCaption(const std::string& caption) override;
  // Puts back the title and thread name the process started with.
  void Restore();

 private:
  char* area_ = nullptr;
  size_t area_size_ = 0;
  std::string original_area_, original_name_;
};

// Keeps every caption, for tests.
class RecordingCaption : public StatusCaption {
 public:
  void SetCaption(const std::string& caption) override { captions.push_back(caption); }
  std::vector<std::string> captions;
};

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Starts playing the wave file and returns at once; failures are silent.
  virtual void Play(const std::string& path) = 0;
};

// Starts aplay, paplay or pw-play (the first found) detached, without a shell.
class DetachedSoundPlayer : public SoundPlayer {
 public:
  void Play(const std::string& path) override;
};

// The short date form of the process locale (strftime "%x").
std::string ShortDate(const std::tm& local);

// Takes the environment's LC_TIME for the process (LC_ALL, LC_TIME, LANG),
// leaving the other categories as they are. Loads nothing where that locale's
// dates are the C locale's own: C, POSIX and glibc's C.UTF-8.
void UseEnvironmentDateLocale();

// The path of the running executable (/proc/self/exe).
std::string ExecutablePath();

// Sends `text` and a LF whole on the socket `fd` (never raising SIGPIPE);
// false when the peer is gone.
bool SendControlLine(int fd, std::string_view text);

// `path` when that file exists; otherwise the one entry of its folder whose
// name matches with ASCII case ignored; otherwise `path` unchanged, so that
// opening it fails as a missing file does.
std::string ResolveFileName(const std::string& path);

// True when a name taken from a form stays inside its folder: it is not
// empty, not "." or "..", and holds no "/", "\" or ":".
bool IsPlainFileName(std::string_view name);

// Splits text into lines at LF; a CR before the LF is not part of the line.
// A last line without LF counts; an empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text);

// Reads a text file as lines (SplitLines); false when it cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>* lines);

// "\" turned into "/", for paths that settings and forms write the Windows way.
std::string SlashPath(std::string_view path);

}  // namespace veltro

#endif  // VELTRO_PLATFORM_PLATFORM_H_
