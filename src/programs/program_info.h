// What every program answers to --version and --help.
#ifndef VELTRO_PROGRAMS_PROGRAM_INFO_H_
#define VELTRO_PROGRAMS_PROGRAM_INFO_H_

#include <cstdio>
#include <cstring>

namespace veltro {

// The project's version, passed in by the build.
constexpr char kVersion[] = VELTRO_VERSION;

// Prints "NAME VERSION" and a line end on standard output.
inline void PrintVersion(const char* name) { std::printf("%s %s\n", name, kVersion); }

// When the only argument is --version or --help, prints the version or
// `usage` on standard output and gives true; otherwise prints nothing and
// gives false.
inline bool AnswerInfoOption(int argc, char** argv, const char* name, const char* usage) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    PrintVersion(name);
    return true;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
    return true;
  }
  return false;
}

}  // namespace veltro

#endif  // VELTRO_PROGRAMS_PROGRAM_INFO_H_
