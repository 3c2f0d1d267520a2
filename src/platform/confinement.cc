#include "platform/confinement.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/confinement_filter.h"
#if __has_include("seccomp_filters.h")
#include "seccomp_filters.h"  // made at build time
#else
namespace veltro {
namespace {
// A build that does not make them (the fuzz build): libseccomp compiles each filter.
constexpr ReadyFilter kReadyFilters[] = {{false, false, {}, 0, nullptr, 0}};
}  // namespace
}  // namespace veltro
#endif

namespace veltro {
namespace {

// Debian 12's kernel headers stop at ABI 2; the later ABIs' parts, as the
// kernel defines them.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
constexpr uint64_t kNetBindTcp = 1ULL << 0;
constexpr uint64_t kNetConnectTcp = 1ULL << 1;
constexpr int kRuleNetPort = 2;

struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;  // ABI 4
};
struct NetPortAttr {
  uint64_t allowed_access;
  uint64_t port;
} __attribute__((packed));

constexpr uint64_t kFileRead = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr uint64_t kFileWrite =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;
constexpr uint64_t kFileExecute = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE;
constexpr uint64_t kFolderRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kFolderList = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kFolderWrite =
    kFolderRead | kFileWrite | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE;
constexpr uint64_t kFolderTree = kFolderWrite | LANDLOCK_ACCESS_FS_MAKE_DIR |
                                 LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REFER;
// Rights that name a file itself; the others only apply to folders.
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                 LANDLOCK_ACCESS_FS_IOCTL_DEV;

// Everything Landlock can refuse at each ABI.
uint64_t HandledFs(int abi) {
  uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1: bits 0 to 12
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) handled |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return handled;
}

// The program loader, which every exec opens for execution too.
std::string ProgramInterpreter() {
  const auto* headers = reinterpret_cast<const Elf64_Phdr*>(getauxval(AT_PHDR));
  const unsigned long count = getauxval(AT_PHNUM);
  if (headers == nullptr) return std::string();
  uintptr_t base = 0;
  for (unsigned long i = 0; i < count; ++i) {
    if (headers[i].p_type == PT_PHDR) base = getauxval(AT_PHDR) - headers[i].p_vaddr;
  }
  for (unsigned long i = 0; i < count; ++i) {
    if (headers[i].p_type == PT_INTERP) {
      return reinterpret_cast<const char*>(base + headers[i].p_vaddr);
    }
  }
  return std::string();
}

void Append(std::vector<std::string>* to, std::initializer_list<const char*> paths) {
  to->insert(to->end(), paths.begin(), paths.end());
}

void AppendEnvironmentPath(std::vector<std::string>* to, const char* name,
                           const char* under = nullptr) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return;
  to->push_back(under == nullptr ? std::string(value) : std::string(value) + under);
}

// What every run reads: the time zone (glibc looks the zone file up again
// as the clock is read; the rule follows /etc/localtime's link to its file)
// and the randomness SQLite seeds with. The locale was loaded at start.
void AddCommon(ConfinementRules* rules) {
  Append(&rules->read, {"/etc/localtime", "/dev/urandom"});
  if (std::getenv("TZ") != nullptr) rules->read.push_back("/usr/share/zoneinfo");
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers read the process's maps and the program and its libraries
  // to describe a fault or a leak.
  // The whole of /proc: a host's rules bound the gateways it starts too,
  // whose /proc/self is another folder.
  Append(&rules->read, {"/proc", "/etc/ld.so.cache", "/lib", "/lib64", "/usr/lib", "/usr/lib64"});
  char program[4096];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length > 0) rules->read.emplace_back(program, static_cast<size_t>(length));
#endif
}

// Libraries loaded after confinement (libcurl, libpq, shapelib) and what
// the loader reads to find them.
void AddLibraries(ConfinementRules* rules) {
  Append(&rules->read,
         {"/etc/ld.so.cache", "/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/local/lib"});
  AppendEnvironmentPath(&rules->read, "LD_LIBRARY_PATH");
}

// A client of another host: name look-up, and the certificates and
// settings of TLS.
void AddNetworkClient(ConfinementRules* rules) {
  Append(&rules->read,
         {"/etc/hosts", "/etc/resolv.conf", "/etc/nsswitch.conf", "/etc/host.conf", "/etc/gai.conf",
          "/etc/services", "/etc/ssl", "/usr/share/ca-certificates"});
  for (int family : {AF_UNIX, AF_INET, AF_INET6}) rules->socket_families.push_back(family);
}

// What libpq reads itself: its service and password files and client
// certificates, and the user's entry (for the default user and home).
void AddLibpqFiles(ConfinementRules* rules) {
  Append(&rules->read, {"/etc/postgresql-common", "/etc/passwd", "/etc/group"});
  AppendEnvironmentPath(&rules->read, "PGSYSCONFDIR");
  AppendEnvironmentPath(&rules->read, "PGPASSFILE");
  AppendEnvironmentPath(&rules->read, "PGSERVICEFILE");
  AppendEnvironmentPath(&rules->read, "HOME", "/.pgpass");
  AppendEnvironmentPath(&rules->read, "HOME", "/.pg_service.conf");
  AppendEnvironmentPath(&rules->read, "HOME", "/.postgresql");
}

void AddSoundPlayers(ConfinementRules* rules, const std::vector<std::string>& players) {
  if (players.empty()) return;
  rules->may_exec = true;
  rules->execute.insert(rules->execute.end(), players.begin(), players.end());
  const std::string loader = ProgramInterpreter();
  if (!loader.empty()) rules->execute.push_back(loader);
  AddLibraries(rules);
  Append(&rules->write, {"/dev/snd", "/dev/null"});
  Append(&rules->read, {"/usr/share/alsa", "/etc/alsa", "/etc/asound.conf"});
}

void AddPorts(std::vector<uint16_t>* to, const std::vector<uint16_t>& ports) {
  to->insert(to->end(), ports.begin(), ports.end());
}

// --- Landlock ---------------------------------------------------------------

long CreateRuleset(const RulesetAttr* attr, size_t size, uint32_t flags) {
  return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

// Adds `path` with `access` (cut to what the ABI handles and, for a file, to
// a file's rights); a path that is not there is passed over.
bool AddPathRule(int ruleset, const std::string& path, uint64_t access, uint64_t handled) {
  if (path.empty()) return true;
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    return true;
  }
  if (!S_ISDIR(info.st_mode)) access &= kFileRights;
  // IOCTL_DEV only matters for devices: granted with write on a device.
  if (!S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode)) access &= ~LANDLOCK_ACCESS_FS_IOCTL_DEV;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access & handled;
  rule.parent_fd = fd;
  const long done = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  close(fd);
  return done == 0;
}

bool AddPortRule(int ruleset, uint16_t port, uint64_t access) {
  NetPortAttr rule{access, port};
  return syscall(SYS_landlock_add_rule, ruleset, kRuleNetPort, &rule, 0) == 0;
}

std::string ApplyLandlock(const ConfinementRules& rules, int abi, bool* tcp) {
  const uint64_t handled = HandledFs(abi);
  RulesetAttr attr{handled, abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0};
  const size_t size = abi >= 4 ? sizeof attr : sizeof attr.handled_access_fs;
  const long ruleset = CreateRuleset(&attr, size, 0);
  if (ruleset < 0) return std::string("landlock_create_ruleset: ") + std::strerror(errno);
  const int fd = static_cast<int>(ruleset);
  bool ok = true;
  const uint64_t dev_write = kFileWrite | LANDLOCK_ACCESS_FS_IOCTL_DEV;
  for (const std::string& path : rules.read) ok = ok && AddPathRule(fd, path, kFolderRead, handled);
  for (const std::string& path : rules.list) ok = ok && AddPathRule(fd, path, kFolderList, handled);
  for (const std::string& path : rules.unlink) {
    ok = ok && AddPathRule(fd, path, LANDLOCK_ACCESS_FS_REMOVE_FILE, handled);
  }
  for (const std::string& path : rules.write) {
    ok = ok && AddPathRule(fd, path, kFolderWrite | dev_write, handled);
  }
  for (const std::string& path : rules.folders) {
    ok = ok && AddPathRule(fd, path, kFolderTree, handled);
  }
  for (const std::string& path : rules.execute) {
    ok = ok && AddPathRule(fd, path, kFileExecute, handled);
  }
  if (abi >= 4) {
    for (uint16_t port : rules.connect_ports) ok = ok && AddPortRule(fd, port, kNetConnectTcp);
    for (uint16_t port : rules.bind_ports) ok = ok && AddPortRule(fd, port, kNetBindTcp);
  }
  std::string problem;
  if (!ok) {
    problem = std::string("landlock_add_rule: ") + std::strerror(errno);
  } else if (syscall(SYS_landlock_restrict_self, fd, 0) != 0) {
    problem = std::string("landlock_restrict_self: ") + std::strerror(errno);
  }
  close(fd);
  *tcp = problem.empty() && abi >= 4;
  return problem;
}

// --- seccomp ----------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer stops the process's threads with ptrace to look for leaks.
constexpr bool kDenyPtrace = false;
#else
constexpr bool kDenyPtrace = true;
#endif

// The filter built ahead for these rules, or null for a family set the
// table does not hold.
const ReadyFilter* FindReadyFilter(bool may_exec, const std::vector<int>& families) {
  for (const ReadyFilter& ready : kReadyFilters) {
    if (ready.program != nullptr && ready.may_exec == may_exec &&
        ready.deny_ptrace == kDenyPtrace &&
        std::equal(families.begin(), families.end(), ready.families,
                   ready.families + ready.family_count)) {
      return &ready;
    }
  }
  return nullptr;
}

// Every thread of the process, also ones a library started. Without
// SPEC_ALLOW the kernel may turn on the speculative store bypass
// mitigation, which slows all that follows; it guards code that must not
// read its own process's memory, and a fault here would read it anyway.
constexpr unsigned kFilterFlags = SECCOMP_FILTER_FLAG_TSYNC | SECCOMP_FILTER_FLAG_SPEC_ALLOW;

// REQUIRES: no_new_privs set.
std::string ApplySeccomp(const ConfinementRules& rules) {
  const std::vector<int> families = FilterFamilies(rules.socket_families);
  if (const ReadyFilter* ready = FindReadyFilter(rules.may_exec, families)) {
    sock_fprog program{ready->length, const_cast<sock_filter*>(ready->program)};
    const long done = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, kFilterFlags, &program);
    if (done == 0) return std::string();
    // A thread that could not take the filter.
    return done > 0 ? std::string("seccomp: a thread was not synchronised")
                    : std::string("seccomp: ") + std::strerror(errno);
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return "seccomp_init failed";
  int rc = seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 1);
  if (rc == 0) rc = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
  if (rc == 0) rc = seccomp_attr_set(filter, SCMP_FLTATR_CTL_SSB, 1);
  if (rc == 0) rc = AddFilterRules(filter, rules.may_exec, kDenyPtrace, families);
  if (rc == 0) rc = seccomp_load(filter);
  seccomp_release(filter);
  return rc == 0 ? std::string() : std::string("seccomp: ") + std::strerror(-rc);
}

// True when `path` names something beneath `folder` as written, without
// a ".." that could lead back out.
bool InFolder(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() + 1 &&
         path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/' &&
         path.find("/..", folder.size()) == std::string::npos;
}

}  // namespace

ConfinementRules GatewayRules(const GatewayReach& reach) {
  ConfinementRules rules;
  AddCommon(&rules);
  rules.read.push_back(reach.settings_file);
  rules.write.push_back(reach.scratch_folder);
  // Each rule costs a few microseconds of every request: none for the
  // files the request's folder holds (as hosts lay them out).
  if (!InFolder(reach.data_file, reach.scratch_folder)) rules.read.push_back(reach.data_file);
  if (!InFolder(reach.output_file, reach.scratch_folder)) rules.write.push_back(reach.output_file);
  // Readers of a database write too: SQLite's WAL index and WAL file, made
  // beside the database by whichever connection comes first, and the
  // rollback of a writer's hot journal. The read-only open, the authorizer
  // and defensive mode keep the database file itself unchanged for them.
  // Folders of FoxPro tables or of a link are only read.
  std::vector<std::string>* database_rule = reach.read_only_folder ? &rules.read : &rules.write;
  switch (reach.action) {
    case GatewayAction::kNoDatabase: break;
    case GatewayAction::kRead:
    case GatewayAction::kRecords: database_rule->push_back(reach.database_folder); break;
    case GatewayAction::kMail:
      database_rule->push_back(reach.database_folder);
      AddLibraries(&rules);
      AddNetworkClient(&rules);
      if (reach.smtp_port != 0) rules.connect_ports.push_back(reach.smtp_port);
      break;
  }
  if (reach.action != GatewayAction::kNoDatabase) {
    if (!reach.database_root.empty()) rules.list.push_back(reach.database_root);
    if (reach.loads_libraries) AddLibraries(&rules);
    if (reach.linked_database) {
      AddLibraries(&rules);
      AddNetworkClient(&rules);
      AddLibpqFiles(&rules);
      AddPorts(&rules.connect_ports, reach.database_ports);
    }
  }
  return rules;
}

ConfinementRules SiteRules(const SiteReach& reach) {
  ConfinementRules rules;
  AddCommon(&rules);
  AddLibraries(&rules);  // FoxPro folders may come with any request
  // The locale, which a gateway loads as it starts and a worker again for
  // each request (/usr/lib/locale is among the libraries' folders).
  rules.read.push_back("/usr/share/locale");
  rules.read.push_back(reach.settings_file);
  rules.write.push_back(reach.data_root);
  rules.folders.push_back(reach.request_root);
  if (reach.smtp_port != 0) {
    AddNetworkClient(&rules);
    rules.connect_ports.push_back(reach.smtp_port);
  }
  if (reach.linked_databases) {
    AddNetworkClient(&rules);
    AddLibpqFiles(&rules);
    AddPorts(&rules.connect_ports, reach.database_ports);
  }
  AddSoundPlayers(&rules, reach.sound_players);
  return rules;
}

namespace {

// True for a compiled program; a script's interpreter may run anything.
bool IsElfProgram(const std::string& path) {
  char head[4] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool elf =
      read(fd, head, sizeof head) == sizeof head && std::memcmp(head, "\177ELF", 4) == 0;
  close(fd);
  return elf;
}

}  // namespace

ConfinementRules HostRules(const HostReach& reach) {
  ConfinementRules rules = SiteRules(reach.site);
  rules.landlock = IsElfProgram(reach.gateway_program);
  rules.read.push_back(reach.site_folder);
  rules.read.insert(rules.read.end(), reach.read_files.begin(), reach.read_files.end());
  rules.may_exec = true;
  rules.execute.push_back(reach.gateway_program);
  const std::string loader = ProgramInterpreter();
  if (!loader.empty()) rules.execute.push_back(loader);
  rules.write.push_back("/dev/null");  // the gateway's standard input and output
  if (!reach.socket_file.empty()) {
    const size_t slash = reach.socket_file.rfind('/');
    rules.unlink.push_back(slash == std::string::npos ? "." : reach.socket_file.substr(0, slash));
  }
  if (reach.listen_port >= 0) {
    // Its socket is made after: the address is looked up and bound under these rules.
    AddNetworkClient(&rules);
    rules.bind_ports.push_back(static_cast<uint16_t>(reach.listen_port));
  }
  // Its channels to the workers.
  if (std::find(rules.socket_families.begin(), rules.socket_families.end(), AF_UNIX) ==
      rules.socket_families.end()) {
    rules.socket_families.push_back(AF_UNIX);
  }
  return rules;
}

int LandlockAbi() {
  const long abi = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

ConfinementResult Confine(const ConfinementRules& rules) {
  ConfinementResult result;
  // Both need it, and it is what keeps a setuid program from lifting them.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    result.problem = std::string("no_new_privs: ") + std::strerror(errno);
    return result;
  }
  result.landlock_abi = LandlockAbi();
  std::string problem;
  if (result.landlock_abi == 0) {
    problem = "the kernel has no Landlock";
  } else if (!rules.landlock) {
    // Chosen, not missing: nothing to say.
  } else {
    problem = ApplyLandlock(rules, result.landlock_abi, &result.tcp);
    result.files = problem.empty();
  }
  const std::string seccomp_problem = ApplySeccomp(rules);
  result.syscalls = seccomp_problem.empty();
  if (!seccomp_problem.empty()) problem += (problem.empty() ? "" : "; ") + seccomp_problem;
  if (rules.landlock && problem.empty() && !result.tcp)
    problem = "Landlock of this kernel leaves TCP open";
  result.problem = problem;
  return result;
}

std::vector<std::string> SoundPlayerPrograms() {
  std::vector<std::string> found;
  // The players DetachedSoundPlayer tries.
  for (const char* player : {"/usr/bin/aplay", "/usr/bin/paplay", "/usr/bin/pw-play"}) {
    if (access(player, X_OK) == 0) found.push_back(player);
  }
  return found;
}

bool ConfinementSwitchedOff() {
  const char* off = std::getenv("VELTRO_NO_CONFINEMENT");
  return off != nullptr && std::strcmp(off, "1") == 0;
}

}  // namespace veltro
