// Confinement: a process restricts itself, for the rest of its life, to the
// files, programs, TCP ports and socket families it still needs (Landlock for
// files and TCP, seccomp for system calls). What each kind of gateway run and
// each host may reach is decided here, in the Rules functions, and nowhere
// else; the callers only say what the run is.
#ifndef VELTRO_PLATFORM_CONFINEMENT_H_
#define VELTRO_PLATFORM_CONFINEMENT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace veltro {

// What a confined process may still do. Paths that do not exist are passed
// over; a folder's rule holds for everything beneath it.
struct ConfinementRules {
  std::vector<std::string> read;        // read files, list folders
  std::vector<std::string> list;        // list folders only (names, not contents)
  std::vector<std::string> write;       // read and write; in folders also make and remove files
  std::vector<std::string> folders;     // as write, and also make and remove folders
  std::vector<std::string> unlink;      // folders whose entries may only be removed
  std::vector<std::string> execute;     // programs that may be started (read as well)
  std::vector<uint16_t> connect_ports;  // TCP ports that may be connected to, any host
  std::vector<uint16_t> bind_ports;     // TCP ports that may be listened on
  std::vector<int> socket_families;     // families socket() and socketpair() may make
  bool may_exec = false;                // execve stays (the programs are still limited above)
  // False: only the system call filter, files and TCP left open (a host
  // whose gateway program is a script, which may run anything).
  bool landlock = true;
};

// The gateway's kinds of run, as far as what they reach differs.
enum class GatewayAction {
  kNoDatabase,  // the request names no database ("NA"): only its answer
  kRead,        // queries, stored queries, Show, Exit: the database
  kRecords,     // add, edit, delete: the database
  kMail,        // SendMail: the database (recipients) and the SMTP port
};

// What one gateway run is about to do.
struct GatewayReach {
  GatewayAction action = GatewayAction::kNoDatabase;
  std::string settings_file, data_file, output_file;
  // The request's private folder: SQLite's scratch files go there.
  std::string scratch_folder;
  std::string database_folder;   // "" for none
  std::string database_root;     // listed when the folder's name was found by letter case
  bool loads_libraries = false;  // an engine that loads its library on first use
  bool linked_database = false;  // a link to a PostgreSQL server (libpq)
  // Nothing is written beside the database (FoxPro tables, a link): its
  // folder is only read.
  bool read_only_folder = false;
  std::vector<uint16_t> database_ports;  // the servers' TCP ports
  uint16_t smtp_port = 0;
};

// What a whole site's runs may need together: for a warm worker, which
// serves one request after another and cannot widen its confinement, and for
// the hosts, whose confinement also bounds the gateways they start.
struct SiteReach {
  std::string settings_file;
  std::string data_root;     // DBDATAROOT, from the gateway's folder where relative
  std::string request_root;  // where the host makes its request folders
  bool linked_databases = false;
  std::vector<uint16_t> database_ports;
  uint16_t smtp_port = 0;                  // 0: no mail server set
  std::vector<std::string> sound_players;  // programs a request may start (the access sound)
};

// A host's own needs beyond its gateways'.
struct HostReach {
  SiteReach site;
  std::string site_folder;              // pages it serves, "" for none
  std::string gateway_program;          // veltro
  std::vector<std::string> read_files;  // further files it reads (a workgroup file)
  int listen_port = -1;                 // TCP port it listens on; -1 for none (a Unix socket, CGI)
  std::string socket_file;              // its Unix socket, removed as it ends; "" for none
};

// The one table of what each run may reach.
ConfinementRules GatewayRules(const GatewayReach& reach);
ConfinementRules SiteRules(const SiteReach& reach);
ConfinementRules HostRules(const HostReach& reach);

// What Confine achieved.
struct ConfinementResult {
  int landlock_abi = 0;   // 0: no Landlock
  bool files = false;     // Landlock restricts files
  bool tcp = false;       // Landlock restricts TCP (ABI 4 and later)
  bool syscalls = false;  // the seccomp filter is in place
  std::string problem;    // what was missing, for the one line on standard error

  bool Whole() const { return files && syscalls; }
};

// The Landlock ABI version of the running kernel, 0 when it has none.
int LandlockAbi();

// Restricts the calling process (all of its threads for seccomp; Landlock
// binds the calling thread, so call it before starting any) to `rules`, as
// far as the kernel allows. Irreversible. Never throws.
ConfinementResult Confine(const ConfinementRules& rules);

// The paths of the sound players found on this machine, in DetachedSoundPlayer's order.
std::vector<std::string> SoundPlayerPrograms();

// Off on purpose: VELTRO_NO_CONFINEMENT=1 in the environment, for the
// benchmark's comparison only.
bool ConfinementSwitchedOff();

}  // namespace veltro

#endif  // VELTRO_PLATFORM_CONFINEMENT_H_
