/*
 * Lets a test run the real gateway binary and look at its answer. GatewaySite lays out a temporary
 * site; Run turns form fields into a data file in a fresh folder, and RunDataFile runs the binary
 * on it through RunProgram and reads the answer from response.out beside that file. The response
 * functions then take the text apart, while the SQLite functions prepare and check databases
 * without the gateway.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gtest/gtest.h"

namespace veltro {
namespace testing {

TempDir::TempDir() {
  char pattern[] = "/tmp/veltro-test-XXXXXX";
  char* made = mkdtemp(pattern);
  // Going on with an empty path_ would turn paths such as path_ + "/bin" into folders of the real
  // root.
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() { RemoveTree(path_); }

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << contents;
  // A failed ASSERT returns from this function only; the calling test goes on unless it checks for
  // the failure.
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

// A missing file gives "", the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

// The error_code overload doesn't throw on a failed removal, which matters because destructors
// call this.
void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void ExecSql(const std::string& database_file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database_file.c_str(), &db), SQLITE_OK);
  // Waits up to 5 seconds for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // Copied before sqlite3_free releases the text. The check itself comes last, since a failed
  // ASSERT returns and would leave the database open.
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

std::string QueryValue(const std::string& database_file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value;
  // Read-only, so asking about a missing file doesn't create it. A failed open or bad SQL also
  // gives "", with no test failure.
  if (sqlite3_open_v2(database_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  // SQLite can hand back a connection even when opening fails, so it is closed on both paths,
  // after the statement is finalized.
  sqlite3_close(db);
  return value;
}

GatewaySite::GatewaySite() {
  MakeDirs(root() + "/bin");
  MakeDirs(data_root());
  // A copy, not a link: the settings file is found beside the running executable.
  std::filesystem::copy_file(VELTRO_BINARY, executable());
  chmod(executable().c_str(), 0755);
  WriteGatewayIni(DefaultGatewayIni());
}

std::string GatewaySite::DefaultGatewayIni() const {
  return "VELTRONAME=/cgi-bin/veltro\r\nVELTROLOGO=/images/logo.gif\r\n"
         "VELTROICON=/images/veltro.gif\r\nDBDATAROOT=" +
         data_root() + "\r\n";
}

void GatewaySite::WriteGatewayIni(const std::string& text) {
  WriteFile(root() + "/bin/veltro.ini", text);
}

std::string GatewaySite::AddDatabase(const std::string& name, const std::string& settings) {
  // data_root() ends with a slash, so the name follows directly.
  std::string folder = data_root() + name;
  MakeDirs(folder);
  WriteFile(folder + "/" + name + ".ini", settings);
  return folder;
}

std::string GatewaySite::DatabaseFile(const std::string& name) const {
  return data_root() + name + "/" + name + ".MDB";
}

Fields GatewaySite::Form(const std::string& name, Fields more) {
  Fields fields = {
      {"ACTION", "SubmitExternalQuery"}, {"DBPATH", ""}, {"DBTYPE", "ACCESS"}, {"DBNAME", name}};
  // Appended, not replaced: a DBTYPE in `more` leaves the ACCESS entry in place and is written as
  // DBTYPE_1.
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

namespace {

// Tells which values can't stand on a NAME=value line: 254 bytes still fit, 255 don't, and a line
// break would split the entry. The bytes are read as unsigned so that those from 0x80 up don't
// count as control characters.
bool NeedsExternal(const std::string& value) {
  if (value.size() > 254) return true;
  if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) return true;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f || c == '"') return true;
  }
  return false;
}

}  // namespace

std::string GatewaySite::DataFileText(const Fields& fields, const CgiValues& cgi,
                                      const std::string& output_file, const std::string& folder) {
  std::string text = "[CGI]\r\nRequest Protocol=HTTP/1.0\r\nRequest Method=POST\r\n";
  text += "Server Software=" + cgi.server_software + "\r\n";
  text += "Server Admin=" + cgi.server_admin + "\r\n";
  text += "Authenticated Username=" + cgi.authenticated_username + "\r\n";
  text += "Authenticated Password=" + cgi.authenticated_password + "\r\n";
  text += "\r\n[System]\r\nGMT Offset=" + cgi.gmt_offset + "\r\n";
  text += "Output File=" + output_file + "\r\n";
  // Collected apart because literal and external fields may alternate, while each section has to
  // be written in one piece.
  std::string literal = "\r\n[Form Literal]\r\n", external = "\r\n[Form External]\r\n";
  std::map<std::string, int> seen;
  int n = 0;
  for (const auto& [name, value] : fields) {
    // A repeated field goes out as NAME, NAME_1, NAME_2 ..., as web servers write it.
    int count = seen[name]++;
    std::string key = count == 0 ? name : name + "_" + std::to_string(count);
    if (NeedsExternal(value)) {
      std::string path = folder + "/field" + std::to_string(n++);
      WriteFile(path, value);
      // The entry holds the path and the length in bytes, such as "NOTE=/tmp/x/run1/field0 300".
      // `n` counts over all fields, so no two share a file.
      external += key + "=" + path + " " + std::to_string(value.size()) + "\r\n";
    } else {
      literal += key + "=" + value + "\r\n";
    }
  }
  return text + literal + external;
}

VeltroRun GatewaySite::Run(const Fields& fields, const CgiValues& cgi) const {
  // Each run has its own folder, so a run that writes no answer gives an empty output and not the
  // previous one. The counter is mutable because Run is const.
  std::string folder = root() + "/run" + std::to_string(++runs_);
  MakeDirs(folder);
  std::string data_file = folder + "/request.ini";
  WriteFile(data_file, DataFileText(fields, cgi, folder + "/response.out", folder));
  return RunDataFile(data_file);
}

// The path must contain a slash, and a data file written by a test must name response.out in its
// own folder as the output file, because only that file is read.
VeltroRun GatewaySite::RunDataFile(const std::string& data_file_path) const {
  VeltroRun run;
  std::string out_text;
  run.exit_status = RunProgram({executable(), data_file_path}, "", &out_text, &run.error_text);
  std::string folder = data_file_path.substr(0, data_file_path.rfind('/'));
  run.output = ReadFile(folder + "/response.out");
  return run;
}

// Uses files, not pipes, so a large output can't fill a pipe and block the child while the parent
// waits. argv[0] must be a path, as execv doesn't search PATH.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* out,
               std::string* err) {
  TempDir io;
  std::string in_path = io.path() + "/in", out_path = io.path() + "/out",
              err_path = io.path() + "/err";
  WriteFile(in_path, input);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Besides reporting a failed execv, _exit keeps the child from running the destructor of `io`,
    // which would remove the folder the parent still reads.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (out != nullptr) *out = ReadFile(out_path);
  if (err != nullptr) *err = ReadFile(err_path);
  // A crash by SIGSEGV (11) gives 139, apart from the program's own small exit codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#ifdef VELTRO_ADMIN_BINARY
std::string AddWorkgroupUser(const std::string& workgroup, const std::string& user,
                             const std::string& password) {
  std::string out, err;
  // The password goes in as a line on standard input, not as an argument.
  const int status = RunProgram({VELTRO_ADMIN_BINARY, "user", "add", workgroup, user},
                                password + "\n", &out, &err);
  return status == 0 ? std::string()
                     : "veltro-admin exited with " + std::to_string(status) + ": " + err;
}
#endif

// "A\r\n\r\nB" gives "A", "" and "B". A CR LF at the very end adds no empty line, and a lone LF
// doesn't split.
std::vector<std::string> ResponseLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(output.substr(start));
      break;
    }
    lines.push_back(output.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string ResponseBody(const std::string& output) {
  size_t end = output.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : output.substr(end + 4);
}

// Looks at the lines of the body as well as the headers.
bool HasResponseLine(const std::string& output, const std::string& line) {
  const std::vector<std::string> lines = ResponseLines(output);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int ErrorPageNumber(const std::string& output) {
  if (output.rfind("HTTP/1.0 500", 0) != 0) return 0;
  const size_t at = output.find("(error #");
  // The marker is 8 characters long, so reading starts at the digits: "(error #42)" gives 42.
  return at == std::string::npos ? -1 : std::stoi(output.substr(at + 8));
}

std::string WithoutDateLine(std::string page) {
  const size_t at = page.find("\r\nDate: ");
  // Cuts from the CR LF before "Date:" up to the one that ends it, so one separator stays:
  // "A\r\nDate: x\r\nB" becomes "A\r\nB".
  if (at != std::string::npos) page.erase(at, page.find("\r\n", at + 2) - at);
  return page;
}

}  // namespace testing
}  // namespace veltro
