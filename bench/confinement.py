#!/usr/bin/python3
"""What confinement costs one request: the small query (10 rows) run by
`veltro DATAFILE` confined, as always, against the same run with
VELTRO_NO_CONFINEMENT=1 (the switch that only this comparison uses), runs
interleaved, medians and their ratio from one run (goal: at most 1.05).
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


def main():
    bench.make_site()
    req, out = bench.data_file("small", bench.query_fields("id, name, price, added", "small"))
    argv = [os.path.join(bench.BIN, "veltro"), req]
    times = {"confined": [], "unconfined": []}
    rounds = bench.ROUNDS * 2
    # Unconfined, the gateway says so on standard error each time: not here.
    quiet = os.open(os.devnull, os.O_WRONLY)
    stderr = os.dup(2)
    for _ in range(rounds):
        for name in times:
            if name == "unconfined":
                os.environ[SWITCH] = "1"
                os.dup2(quiet, 2)
            try:
                times[name].append(bench.run_once(argv, os.devnull, (out,)))
            finally:
                os.environ.pop(SWITCH, None)
                os.dup2(stderr, 2)
            bench.check_page(out, "item 10 &lt;&amp;&gt;")
    os.close(quiet)
    os.close(stderr)
    confined = statistics.median(times["confined"])
    unconfined = statistics.median(times["unconfined"])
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
    print()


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
