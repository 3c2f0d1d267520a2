#!/usr/bin/python3
"""What confinement costs one request: the small query (10 rows) run by
`veltro DATAFILE` confined, as always, against the same run with
VELTRO_NO_CONFINEMENT=1 (the switch that only this comparison uses), runs
interleaved, medians and their ratio from one run (goal: at most 1.05).
Beside them, /bin/true (glibc's start-up) and the kernel's own part: a C program of a few lines that only
installs a one-instruction seccomp filter, or only restricts itself with a
one-rule Landlock ruleset, against the same program doing neither.
Then the same page through veltro-serve on its warm workers, each of which
confines itself once, at its first request: requests per second, confined
and not.

Started by bench/run, with the data and helpers of bench.py:
    confinement.py BUILD_DIR WORK_DIR [--quick]
"""

import os
import statistics
import sys

import bench  # reads BUILD_DIR and WORK_DIR from the command line as well

SWITCH = "VELTRO_NO_CONFINEMENT"

# What the kernel takes for each part of confinement, without any gateway.
KERNEL_PROBE = r"""
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
int main(int argc, char **argv) {
  char mode = argc > 1 ? argv[1][0] : 'n';
  if (mode == 'n') return 0;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 1;
  if (mode == 's') {
    struct sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    struct sock_fprog prog = {1, &allow};
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_SPEC_ALLOW, &prog) != 0;
  }
  struct landlock_ruleset_attr attr = {.handled_access_fs = LANDLOCK_ACCESS_FS_READ_FILE};
  int ruleset = syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  struct landlock_path_beneath_attr rule = {.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE,
                                            .parent_fd = open("/", O_PATH | O_CLOEXEC)};
  if (ruleset < 0 || syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0))
    return 1;
  return syscall(SYS_landlock_restrict_self, ruleset, 0) != 0;
}
"""


def main():
    bench.make_site()
    req, out = bench.data_file("small", bench.query_fields("id, name, price, added", "small"))
    argv = [os.path.join(bench.BIN, "veltro"), req]
    probe = bench.c_program(bench.WORK, "confine-probe", KERNEL_PROBE)
    unconfined_env = dict(os.environ, **{SWITCH: "1"})
    commands = {"confined": (argv, os.devnull, (out,)),
                "unconfined": (argv, os.devnull, (out,), unconfined_env),
                "plain": ([probe, "n"],), "seccomp": ([probe, "s"],), "landlock": ([probe, "l"],),
                "true": (["/bin/true"],)}
    rounds = bench.ROUNDS * 2
    med = bench.median_runs(commands, rounds)
    bench.check_page(out, "item 10 &lt;&amp;&gt;")
    confined, unconfined = med["confined"], med["unconfined"]
    warm = warm_requests_per_second()
    print("## Confinement (one exec: median of %d interleaved runs each; warm: wrk, %d "
          "connections, %d rounds of %d s each)\n"
          % (rounds, bench.WRK_CONNECTIONS, bench.WRK_ROUNDS, bench.WRK_SECONDS))
    print("| figure | confined | unconfined | cost (ratio) |")
    print("|---|---|---|---|")
    print("| small query, 10 rows, `veltro DATAFILE` | %s | %s | %.3f |"
          % (bench.ms(confined), bench.ms(unconfined), confined / unconfined))
    print("| small query, 10 rows, veltro-serve on warm workers | %.0f req/s | %.0f req/s | %.3f |"
          % (warm["confined"], warm["unconfined"], warm["unconfined"] / warm["confined"]))
    print("| small query unconfined, against /bin/true (glibc's start-up) | %s | %s | %.3f |"
          % (bench.ms(unconfined), bench.ms(med["true"]), unconfined / med["true"]))
    for name, what in (("seccomp", "a one-instruction seccomp filter"),
                       ("landlock", "a one-rule Landlock ruleset")):
        print("| the kernel alone: a C program installing %s, against the same without | %s | %s "
              "| %.3f |" % (what, bench.ms(med[name]), bench.ms(med["plain"]),
                            med[name] / med["plain"]))
    def cost(seconds):
        # Runs of a whole process vary by some microseconds either way.
        return "%.0f us" % (1e6 * seconds) if seconds > 5e-6 else "no time the runs can tell"
    print("\nConfinement adds %s to the request; the kernel alone takes %s for a "
          "one-instruction seccomp filter and %s for a one-rule Landlock ruleset; 5%% of the "
          "unconfined request is %.0f us.\n"
          % (cost(confined - unconfined), cost(med["seccomp"] - med["plain"]),
             cost(med["landlock"] - med["plain"]), 1e6 * 0.05 * unconfined))


def warm_requests_per_second():
    """veltro-serve on its warm workers, which confine themselves once each."""
    url_path = ("/cgi-bin/veltro?ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=bench"
                "&DBACTION=Query&FIELDS0=id%2C+name%2C+price%2C+added&FROM0=small")
    rates = {"confined": [], "unconfined": []}
    for _ in range(bench.WRK_ROUNDS):
        for name in rates:
            env = dict(os.environ)
            if name == "unconfined":
                env[SWITCH] = "1"
            port = bench.free_port()
            proc = bench.subprocess.Popen(
                [os.path.join(bench.BIN, "veltro-serve"), "--port", str(port), "--site",
                 os.path.join(bench.SITE, "htdocs")],
                env=env, stdout=bench.subprocess.DEVNULL, stderr=bench.subprocess.DEVNULL)
            try:
                bench.wait_for_port(port, proc)
                url = "http://127.0.0.1:%d%s" % (port, url_path)
                bench.wrk(url, bench.WRK_CONNECTIONS)  # the workers started and warm
                rates[name].append(bench.wrk(url, bench.WRK_CONNECTIONS))
            finally:
                bench.stop(proc)
    return {name: statistics.median(r) for name, r in rates.items()}


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    main()
