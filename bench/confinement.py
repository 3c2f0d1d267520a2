#!/usr/bin/python3
"""What confinement costs one request: the small query (10 rows) run by
`veltro DATAFILE` confined, as always, against the same run with
VELTRO_NO_CONFINEMENT=1 (the switch that only this comparison uses), runs
interleaved, medians and their ratio from one run (goal: at most 1.05).
A warm worker confines itself once, not per request, so this is its upper
bound too.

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
    confined = statistics.median(times["confined"])
    unconfined = statistics.median(times["unconfined"])
    print("## Confinement (median of %d interleaved runs each)\n" % rounds)
    print("| figure | confined | unconfined | ratio |")
    print("|---|---|---|---|")
    print("| small query, 10 rows, `veltro DATAFILE` | %s | %s | %.3f |"
          % (bench.ms(confined), bench.ms(unconfined), confined / unconfined))
    print()


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    main()
