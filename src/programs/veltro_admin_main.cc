// veltro-admin: manages the users of a database folder's workgroup file, and
// puts databases on a PostgreSQL server.
//   veltro-admin user add FILE NAME      (password: one line of standard input)
//   veltro-admin user remove FILE NAME
//   veltro-admin user list FILE
//   veltro-admin link FILE URI [--sign-on=server|gateway]   (URI "-": one line of standard input)
//   veltro-admin move FILE URI [--replace] [--sign-on=server|gateway]
//   veltro-admin --help | --version
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "db/move/move_database.h"
#include "db/sqlite/workgroup_file.h"
#include "programs/program_info.h"

namespace {

constexpr int kExitFailure = 1;
// Given for a wrong command line and also for a user name that is refused; work that was tried and
// did not succeed gives kExitFailure.
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: veltro-admin user add FILE NAME   (reads the password from standard input, one "
    "line)\n"
    "       veltro-admin user remove FILE NAME\n"
    "       veltro-admin user list FILE\n"
    "       veltro-admin link FILE URI [--sign-on=server|gateway]   (URI - reads it from standard "
    "input, one line)\n"
    "       veltro-admin move FILE URI [--replace] [--sign-on=server|gateway]\n"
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
    // TCSAFLUSH also drops what was typed before the prompt, so that it is not taken for the start
    // of the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, *password));
  if (terminal) {
    // Runs whether or not a line was read; otherwise the terminal would stay without echo after
    // the program ends.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's own Enter was not echoed, so the line end is written here.
    std::cerr << "\n";
  }
  // Input with CR LF line ends would otherwise leave the CR as the password's last character.
  if (got && !password->empty() && password->back() == '\r') password->pop_back();
  return got;
}

bool IsValidName(const std::string& name) {
  if (name.empty()) return false;
  // The bytes are taken as unsigned: with a signed char, those of a UTF-8 name from 0x80 up would
  // be negative, fall below 0x20 and be refused.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Checks the name before asking for the password and writes to the file only once both have
// passed, so each early return leaves it as it was. Errors thrown while writing are reported by
// main.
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
  // The same call serves new and existing users; its result only chooses the wording of the
  // message.
  const bool is_new = veltro::db::SetWorkgroupUser(file, name, password);
  std::cout << (is_new ? "Added user " : "Changed the password of user ") << name
            << (is_new ? " to " : " in ") << file << "\n";
  return 0;
}

// Removing a name the file does not have is a failure with exit code 1, so a script can tell it
// from a removal.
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

// The URI argument; "-" reads it from standard input, which keeps a password
// in it out of the process list.
bool UriArgument(const std::string& argument, std::string* uri) {
  if (argument != "-") {
    *uri = argument;
    return true;
  }
  // Only the end of input without a line gives false; a blank line is passed on as an empty URI.
  if (!std::getline(std::cin, *uri)) return false;
  if (!uri->empty() && uri->back() == '\r') uri->pop_back();
  return true;
}

int Link(const std::string& file, const std::string& uri, const std::string& sign_on) {
  const std::string note = veltro::db::WriteLink(file, uri, sign_on);
  std::cout << "Linked " << file << " to " << veltro::db::DescribeUri(uri) << "\n";
  // Notes go to standard error, which leaves the result line alone on standard output.
  if (!note.empty()) std::cerr << "veltro-admin: note: " << note << "\n";
  return 0;
}

// Progress of a large table's rows, on a terminal only.
void ShowProgress(const std::string& table, int64_t done, int64_t total) {
  constexpr int64_t kLargeTable = 10000;
  if (total < kLargeTable || isatty(STDERR_FILENO) == 0) return;
  // The CR takes the cursor back to the start of the line, so each report overwrites the one
  // before. A table of 9999 rows shows nothing; one of 10000 is reported.
  std::fprintf(stderr, "\r%s: %lld of %lld rows", table.c_str(), static_cast<long long>(done),
               static_cast<long long>(total));
  // The last report ends the line, so that later messages start on a fresh one.
  if (done >= total) std::fprintf(stderr, "\n");
  std::fflush(stderr);
}

int Move(const std::string& file, const std::string& uri, bool replace,
         const std::string& sign_on) {
  veltro::db::MoveOptions options;
  options.replace = replace;
  options.sign_on = sign_on;
  options.progress = ShowProgress;
  const veltro::db::MoveResult moved = veltro::db::MoveDatabase(file, uri, options);
  for (const std::string& note : moved.notes) std::cerr << "veltro-admin: note: " << note << "\n";
  std::cout << "Moved " << moved.tables.size() << (moved.tables.size() == 1 ? " table" : " tables")
            << " (" << moved.rows << (moved.rows == 1 ? " row" : " rows") << ") of " << file
            << " to " << veltro::db::DescribeUri(uri) << "; the SQLite file is kept as " << file
            << ".sqlite\n";
  return 0;
}

// Handles link and move, whose file is argv[2] and URI argv[3], with options from argv[4] on.
// Options are checked before the URI is read, so a wrong command line consumes no standard input.
int ServerCommand(int argc, char** argv) {
  const std::string command = argv[1];
  if (argc < 4) return Usage();
  bool replace = false;
  std::string sign_on;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    constexpr char kSignOn[] = "--sign-on=";
    // A second --replace, or one given to link, fails this test and the next and ends in the usage
    // text.
    if (command == "move" && option == "--replace" && !replace) {
      replace = true;
    } else if (option.compare(0, sizeof kSignOn - 1, kSignOn) == 0 && sign_on.empty()) {
      sign_on = option.substr(sizeof kSignOn - 1);
      if (sign_on != "server" && sign_on != "gateway") return Usage();
    } else {
      return Usage();
    }
  }
  std::string uri;
  if (!UriArgument(argv[3], &uri)) {
    std::cerr << "veltro-admin: no URI on standard input\n";
    return kExitFailure;
  }
  // The database calls report failure by throwing; here that becomes a message and exit code 1.
  try {
    return command == "link" ? Link(argv[2], uri, sign_on) : Move(argv[2], uri, replace, sign_on);
  } catch (const std::exception& e) {
    std::cerr << "veltro-admin: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (veltro::AnswerInfoOption(argc, argv, "veltro-admin", kUsage)) return 0;
  // These two are told apart first because their command word is argv[1], while the user commands
  // have theirs in argv[2].
  if (argc >= 2 && (std::string(argv[1]) == "link" || std::string(argv[1]) == "move")) {
    return ServerCommand(argc, argv);
  }
  // The count is tested first: argv[1], argv[2] and argv[3] may be read only when argc is at least
  // 4.
  if (argc < 4 || std::string(argv[1]) != "user") return Usage();
  const std::string command = argv[2];
  const std::string file = argv[3];
  try {
    // The counts must match exactly: list takes a file and nothing more, while add and remove also
    // need a name. A surplus argument, as from an unquoted name with a blank in it, gives the
    // usage text instead of acting on half a name.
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
