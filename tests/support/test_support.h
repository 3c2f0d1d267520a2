// Test fixtures shared by the subsystems' tests: temporary folders, real
// SQLite files, and a site that runs the real `veltro` binary on data files
// written by the test, with its settings file beside a copy of the binary.
#ifndef VELTRO_TESTS_SUPPORT_TEST_SUPPORT_H_
#define VELTRO_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <string>
#include <utility>
#include <vector>

#include "base/gateway_error.h"

namespace veltro {
namespace testing {

// The number of the GatewayError that `action` throws; 0 when it throws none.
template <typename F>
int ErrorOf(F action) {
  try {
    action();
  } catch (const GatewayError& e) {
    return e.number();
  }
  return 0;
}

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);

// Runs SQL on an SQLite file (created when absent); fails the test on error.
void ExecSql(const std::string& database_file, const std::string& sql);
// The first column of the first row as text ("" for none or Null).
std::string QueryValue(const std::string& database_file, const std::string& sql);

using Fields = std::vector<std::pair<std::string, std::string>>;

struct VeltroRun {
  int exit_status = -1;
  std::string output;      // the output file's contents
  std::string error_text;  // what the process wrote to standard error
};

// Values of the data file's "CGI" section that a test may set.
struct CgiValues {
  std::string authenticated_username;
  std::string authenticated_password;
  std::string server_software = "veltro-test/1.0";
  std::string server_admin = "webmaster@example.org";
  std::string gmt_offset = "0";
};

// A temporary site: bin/veltro (a copy of the built binary), bin/veltro.ini,
// and the database root data/.
class GatewaySite {
 public:
  GatewaySite();

  const std::string& root() const { return dir_.path(); }
  std::string data_root() const { return dir_.path() + "/data/"; }
  std::string executable() const { return dir_.path() + "/bin/veltro"; }

  // Replaces the gateway settings file; the default names data/ as DBDATAROOT
  // and "/cgi-bin/veltro" as VELTRONAME.
  void WriteGatewayIni(const std::string& text);
  std::string DefaultGatewayIni() const;

  // Makes data/NAME/ with NAME.ini holding `settings`; gives the folder.
  std::string AddDatabase(const std::string& name, const std::string& settings);
  // data/NAME/NAME.MDB
  std::string DatabaseFile(const std::string& name) const;

  // The form fields of a request on database `name` of type ACCESS.
  static Fields Form(const std::string& name, Fields more);

  // Writes a data file with `fields` and runs the binary on it.
  VeltroRun Run(const Fields& fields, const CgiValues& cgi = CgiValues()) const;
  // Runs the binary on a data file written by the test itself.
  VeltroRun RunDataFile(const std::string& data_file_path) const;

  // A data file's text for `fields`: short plain values in "Form Literal",
  // the others in "Form External" files written under `folder`.
  static std::string DataFileText(const Fields& fields, const CgiValues& cgi,
                                  const std::string& output_file, const std::string& folder);

 private:
  TempDir dir_;
  mutable int runs_ = 0;
};

// Runs a program with arguments and optional standard input; gives the exit
// status and fills stdout/stderr when asked.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* out,
               std::string* err);

#ifdef VELTRO_ADMIN_BINARY
// Adds `user` with `password` to the workgroup file `workgroup` (made if
// missing) as a publisher does, through veltro-admin. Gives "" once added,
// otherwise what veltro-admin said.
std::string AddWorkgroupUser(const std::string& workgroup, const std::string& user,
                             const std::string& password);
#endif

// The lines of a response split at CR LF.
std::vector<std::string> ResponseLines(const std::string& output);
// The body: everything after the first empty line.
std::string ResponseBody(const std::string& output);
// Whether one of the response's lines is `line`, whole.
bool HasResponseLine(const std::string& output, const std::string& line);
// The number of the gateway's error page; 0 when the output is no error
// page, -1 when it is one without a number.
int ErrorPageNumber(const std::string& output);
// The page without its first "Date:" header line, which may tick between
// two runs that a test compares.
std::string WithoutDateLine(std::string page);

}  // namespace testing
}  // namespace veltro

#endif  // VELTRO_TESTS_SUPPORT_TEST_SUPPORT_H_
