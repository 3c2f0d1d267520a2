#!/usr/bin/python3
"""JSON and CSV answers side by side with sqlite3 -json and -csv of the same
statement, and their peak memory at 10,000 and 1,000,000 rows. Started by
bench/run after the release build:
    answers.py BUILD_DIR WORK_DIR [--quick]
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

BUILD, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
ROUNDS = 2 if "--quick" in sys.argv else 5
BIN = os.path.join(WORK, "bin")
DATA = os.path.join(WORK, "data")
DB = os.path.join(DATA, "bench", "bench.MDB")
SQL = "SELECT id, name, town, qty, price, added FROM rows WHERE id <= %d"


def make_site():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(BIN)
    os.makedirs(os.path.dirname(DB))
    shutil.copy2(os.path.join(BUILD, "veltro"), BIN)
    with open(os.path.join(BIN, "veltro.ini"), "w") as f:
        f.write("VELTRONAME=/cgi-bin/veltro\r\nDBDATAROOT=%s/\r\n" % DATA)
    with open(os.path.join(os.path.dirname(DB), "bench.ini"), "w") as f:
        f.write("DBName=bench\nStatus=Online\nPublicAccess=1\nTabularReportAllowed=1\n")
    subprocess.run(["sqlite3", DB, """
      CREATE TABLE rows(id INTEGER PRIMARY KEY, name TEXT, town TEXT, qty INTEGER, price REAL, added DATE);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
        INSERT INTO rows SELECT i, 'name "' || i || '", x', 'town ' || (i % 97), i % 1000,
          (i % 10000) / 100.0, '2024-' || printf('%02d', 1 + i % 12) || '-' || printf('%02d', 1 + i % 28) FROM n;
    """], check=True)


def data_file(name, n, answer):
    folder = os.path.join(WORK, name)
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, "response.out")
    fields = [("ACTION", "SubmitExternalQuery"), ("DBPATH", ""), ("DBTYPE", "ACCESS"),
              ("DBNAME", "bench"), ("DBACTION", "Query"),
              ("FIELDS0", "id, name, town, qty, price, added"), ("FROM0", "rows"),
              ("WHERE0", "id <= %d" % n), ("VELTROANSWER", answer)]
    text = ("[CGI]\r\nRequest Method=POST\r\n\r\n[System]\r\nGMT Offset=0\r\nOutput File=%s\r\n"
            "\r\n[Form Literal]\r\n" % out) + "".join("%s=%s\r\n" % f for f in fields)
    path = os.path.join(folder, "request.ini")
    with open(path, "w") as f:
        f.write(text)
    return path, out


def timed(argv, stdout_path):
    start = time.perf_counter()
    with open(stdout_path, "w") as out:
        subprocess.run(argv, stdout=out, check=True)
    return time.perf_counter() - start


def peak_rss(argv, stdout_path):
    report = os.path.join(WORK, "time.out")
    with open(stdout_path, "w") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout=out, check=True)
    with open(report) as f:
        return int(f.read().split()[-1])


def main():
    make_site()
    veltro = os.path.join(BIN, "veltro")
    print("| figure | veltro | other | ratio |\n|---|---|---|---|")
    for answer, flag in (("json", "-json"), ("csv", "-csv")):
        req, out = data_file("rows100k_" + answer, 100000, answer)
        other_out = os.path.join(WORK, "rows100k_" + answer, "sqlite.out")
        other = ["/usr/bin/sqlite3", flag, "-header", "-readonly", DB, SQL % 100000]
        if answer == "json":
            other.remove("-header")
        v, s = [], []
        for _ in range(ROUNDS):  # interleaved, so that drift hits both alike
            v.append(timed([veltro, req], os.devnull))
            s.append(timed(other, other_out))
        with open(out, "rb") as f:
            assert b"name \\\"100000\\\", x" in f.read() or answer == "csv"
        mv, ms = statistics.median(v), statistics.median(s)
        print("| 100,000 rows as %s, veltro vs sqlite3 %s (median of %d) | %.3f s | %.3f s | %.2f |"
              % (answer.upper(), flag, ROUNDS, mv, ms, mv / ms))
    # The tabular page beside it: what both share is the engine's own page
    # cache, which fills up to its bound on a long result.
    for answer in ("json", "csv", "html"):
        rss = {}
        for n in (10000, 1000000):
            req, out = data_file("rows%d_%s" % (n, answer), n, answer)
            rss[n] = peak_rss([veltro, req], os.devnull)
            os.unlink(out)
        print("| peak memory as %s, 1,000,000 vs 10,000 rows | %d KiB | %d KiB | %.2f |"
              % (answer.upper(), rss[1000000], rss[10000], rss[1000000] / rss[10000]))


if __name__ == "__main__":
    main()
