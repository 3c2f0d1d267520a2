// veltro-admin: manages the users of a database folder's workgroup file.
//   veltro-admin user add FILE NAME      (password: one line of standard input)
//   veltro-admin user remove FILE NAME
//   veltro-admin user list FILE
//   veltro-admin --help | --version
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "db/sqlite/workgroup_file.h"
#include "programs/program_info.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: veltro-admin user add FILE NAME   (reads the password from standard input, one "
    "line)\n"
    "       veltro-admin user remove FILE NAME\n"
    "       veltro-admin user list FILE\n"
    "       veltro-admin --help | --version\n";

int Usage() {
  std::cerr << kUsage;
  return kExitUsage;
}

// One line of standard input, without its line end; false at end of input.
// On a terminal the line is asked for and not echoed.
bool ReadPassword(std::string* password) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal) {
    std::cerr << "Password: " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, *password));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
  if (got && !password->empty() && password->back() == '\r') password->pop_back();
  return got;
}

bool IsValidName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

int AddUser(const std::string& file, const std::string& name) {
  // Basic logins end the name at the first colon, so such a user could never sign on.
  if (name.find(':') != std::string::npos) {
    std::cerr << "veltro-admin: a user name must not hold a colon (\":\")\n";
    return kExitUsage;
  }
  std::string password;
  if (!ReadPassword(&password)) {
    std::cerr << "veltro-admin: no password on standard input\n";
    return kExitFailure;
  }
  if (password.empty()) {
    std::cerr << "veltro-admin: the password must not be empty; nothing was changed\n";
    return kExitFailure;
  }
  const bool is_new = veltro::db::SetWorkgroupUser(file, name, password);
  std::cout << (is_new ? "Added user " : "Changed the password of user ") << name
            << (is_new ? " to " : " in ") << file << "\n";
  return 0;
}

int RemoveUser(const std::string& file, const std::string& name) {
  if (!veltro::db::RemoveWorkgroupUser(file, name)) {
    std::cerr << "veltro-admin: " << file << " has no user " << name << "\n";
    return kExitFailure;
  }
  std::cout << "Removed user " << name << " from " << file << "\n";
  return 0;
}

int ListUsers(const std::string& file) {
  for (const std::string& name : veltro::db::ListWorkgroupUsers(file)) std::cout << name << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (veltro::AnswerInfoOption(argc, argv, "veltro-admin", kUsage)) return 0;
  if (argc < 4 || std::string(argv[1]) != "user") return Usage();
  const std::string command = argv[2];
  const std::string file = argv[3];
  try {
    if (command == "list" && argc == 4) return ListUsers(file);
    if ((command == "add" || command == "remove") && argc == 5) {
      const std::string name = argv[4];
      if (!IsValidName(name)) {
        std::cerr << "veltro-admin: a user name must not be empty or hold control characters\n";
        return kExitUsage;
      }
      return command == "add" ? AddUser(file, name) : RemoveUser(file, name);
    }
    return Usage();
  } catch (const std::exception& e) {
    std::cerr << "veltro-admin: " << e.what() << "\n";
    return kExitFailure;
  }
}
