// Build tool, not installed: writes the header of the seccomp filters the
// confinement may load (platform/confinement_filter.h's rules for each kind
// of run), compiled ahead by libseccomp for the architecture it runs on.
//   veltro-seccomp-filters OUTPUT_HEADER
#include <linux/filter.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/confinement_filter.h"

namespace {

// The program libseccomp makes for one variant, as the kernel takes it.
bool Export(bool may_exec, bool deny_ptrace, const std::vector<int>& families,
            std::vector<sock_filter>* program) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  int rc = veltro::AddFilterRules(filter, may_exec, deny_ptrace, families);
  FILE* memory = rc == 0 ? std::tmpfile() : nullptr;
  if (memory != nullptr) rc = seccomp_export_bpf(filter, fileno(memory));
  seccomp_release(filter);
  if (memory == nullptr || rc != 0) return false;
  const long size = lseek(fileno(memory), 0, SEEK_END);
  program->resize(static_cast<size_t>(size) / sizeof(sock_filter));
  const bool read_back =
      size > 0 && pread(fileno(memory), program->data(), static_cast<size_t>(size), 0) == size;
  std::fclose(memory);
  return read_back;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_HEADER\n", argv[0]);
    return 2;
  }
  // The family sets the rule table asks for: none, a host's channels to its
  // workers, a network client's.
  const std::vector<std::vector<int>> family_sets = {
      {}, {AF_UNIX}, veltro::FilterFamilies({AF_UNIX, AF_INET, AF_INET6})};
  std::string text =
      "// Made by veltro-seccomp-filters at build time; do not edit.\n"
      "#include \"platform/confinement_filter.h\"\n\n"
      "namespace veltro {\nnamespace {\n\n";
  std::string table = "constexpr ReadyFilter kReadyFilters[] = {\n";
  int index = 0;
  for (bool may_exec : {false, true}) {
    for (bool deny_ptrace : {false, true}) {
      for (const std::vector<int>& families : family_sets) {
        std::vector<sock_filter> program;
        if (!Export(may_exec, deny_ptrace, families, &program) || families.size() > 4) {
          std::fprintf(stderr, "veltro-seccomp-filters: libseccomp could not build a filter\n");
          return 1;
        }
        const std::string name = "kFilter" + std::to_string(index++);
        text += "constexpr sock_filter " + name + "[] = {\n";
        for (const sock_filter& op : program) {
          char line[96];
          std::snprintf(line, sizeof line, "    {0x%04x, %u, %u, 0x%08xu},\n", op.code, op.jt,
                        op.jf, op.k);
          text += line;
        }
        text += "};\n";
        table += std::string("    {") + (may_exec ? "true" : "false") + ", " +
                 (deny_ptrace ? "true" : "false") + ", {";
        for (size_t i = 0; i < families.size(); ++i) {
          table += (i == 0 ? "" : ", ") + std::to_string(families[i]);
        }
        table += "}, " + std::to_string(families.size()) + ", " + name + ", " +
                 std::to_string(program.size()) + "},\n";
      }
    }
  }
  text += "\n" + table + "};\n\n}  // namespace\n}  // namespace veltro\n";
  const std::string temporary = std::string(argv[1]) + ".new";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
      std::fclose(out) != 0 || std::rename(temporary.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
