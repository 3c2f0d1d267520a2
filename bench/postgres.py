#!/usr/bin/python3
"""Figures for databases on PostgreSQL, each a ratio measured in this run on
the same rows: bench.py's database moved onto a private server by
veltro-admin move; its small query and 100,000-row tabular report through
veltro against psql --html of the same statement; a report page at
STARTREC 90,000 against STARTREC 1; peak memory of the tabular report from
10,000 to 1,000,000 rows; adds per second from 16 clients through
veltro-serve, on the server against the same on the SQLite file.

Started by bench/run after the release build:
    postgres.py BUILD_DIR WORK_DIR [--quick]
"""

import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

import bench
from bench import (add, check_page, data_file, median_runs, ms, peak_rss, query_fields,
                   run_once)
from servers import free_port, stop, wait_for_port

HERE = os.path.dirname(os.path.abspath(__file__))
POSTGRES_SERVER = os.path.join(HERE, "..", "examples", "postgres-server")
PSQL = "/usr/lib/postgresql/15/bin/psql"
ADMIN = os.path.join(bench.BUILD, "veltro-admin")
CLIENTS = 16
ADDS_PER_CLIENT = 10 if bench.QUICK else 50


def sh_out(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kw).stdout


def database_folder(name, copy_of, settings):
    """data/NAME/NAME.MDB, a copy of the SQLite file `copy_of`."""
    folder = os.path.join(bench.DATA, name)
    os.makedirs(os.path.join(folder, "rpts"), exist_ok=True)
    shutil.copy(copy_of, os.path.join(folder, name + ".MDB"))
    shutil.copy(os.path.join(bench.DB_DIR, "rpts", "page.rpt"), os.path.join(folder, "rpts"))
    with open(os.path.join(folder, name + ".ini"), "w") as f:
        f.write(settings)
    return os.path.join(folder, name + ".MDB")


def move(file, uri):
    started = time.perf_counter()
    subprocess.run([ADMIN, "move", file, "-"], input=uri + "\n", text=True, check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def request(name, fields, database):
    """bench.data_file's request, on `database` instead of bench's."""
    path, out = data_file(name, fields)
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace("DBNAME=bench\r\n", "DBNAME=%s\r\n" % database))
    return path, out


def psql(uri, sql):
    return [PSQL, "-X", "-q", "--html", "-d", uri, "-c", sql]


def queries(uri):
    veltro = os.path.join(bench.BIN, "veltro")
    req, out = request("pg_small", query_fields("id, name, price, added", "small"), "pgbench")
    psql_out = os.path.join(bench.RUNS, "pg_small", "psql.out")
    med = median_runs({"veltro": ([veltro, req], os.devnull, (out,)),
                       "psql": (psql(uri, bench.SMALL_SQL), psql_out, ())}, bench.ROUNDS)
    check_page(out, "item 10 &lt;&amp;&gt;")
    check_page(psql_out, "item 10 &lt;&amp;&gt;")
    sec = "PostgreSQL: small query, 10 rows x 4 columns (median of %d runs)" % bench.ROUNDS
    add(sec, "veltro vs psql --html (goal: at most 1.5)", ms(med["veltro"]), ms(med["psql"]),
        med["veltro"] / med["psql"])

    req, out = request("pg_100000", query_fields("id, name, town, qty, price, added", "rows",
                                                 "id <= 100000"), "pgbench")
    psql_out = os.path.join(bench.RUNS, "pg_100000", "psql.out")
    med = median_runs({"veltro": ([veltro, req], os.devnull, (out,)),
                       "psql": (psql(uri, bench.ROWS_SQL.format(n=100000)), psql_out, ())},
                      bench.LARGE_ROUNDS)
    check_page(out, "name 100000")
    check_page(psql_out, "name 100000")
    sec = ("PostgreSQL: tabular report of 100,000 rows x 6 columns (median of %d runs)"
           % bench.LARGE_ROUNDS)
    add(sec, "veltro vs psql --html (goal: at most 1.0)", ms(med["veltro"]), ms(med["psql"]),
        med["veltro"] / med["psql"])


def pages_and_memory():
    veltro = os.path.join(bench.BIN, "veltro")
    commands = {}
    for start in (1, 90000):
        fields = query_fields("*", "rows", "id <= 100000") + [
            ("REPORTNAME", "page"), ("STARTREC", str(start)), ("MAXREC", str(start + 9))]
        req, out = request("pg_page%d" % start, fields, "pgbench")
        commands[start] = ([veltro, req], os.devnull, (out,))
    med = median_runs(commands, bench.LARGE_ROUNDS * 4)
    for start, (argv, _, (out,)) in commands.items():
        run_once(argv, out)
        check_page(out, "of 100000</P>")
    sec = ("PostgreSQL: report page of 10 records from a 100,000-row result (median of %d runs)"
           % (bench.LARGE_ROUNDS * 4))
    add(sec, "STARTREC 90,000 vs STARTREC 1", ms(med[90000]), ms(med[1]), med[90000] / med[1])

    rss = {}
    for n in (10000, 1000000):
        req, out = request("pg_rss%d" % n, query_fields("id, name, town, qty, price, added",
                                                        "rows", "id <= %d" % n), "pgbench")
        rss[n] = peak_rss([veltro, req])
        run_once([veltro, req], out)
        check_page(out, "name %d<" % n)
    sec = "PostgreSQL: peak memory of the tabular report (/usr/bin/time)"
    add(sec, "1,000,000 rows vs 10,000 rows (flat: near 1)", "%d KiB" % rss[1000000],
        "%d KiB" % rss[10000], rss[1000000] / rss[10000])


def adds_per_second(database):
    """16 clients adding records through veltro-serve as fast as they can;
    every add reported is then counted on the database."""
    port = free_port()
    server = subprocess.Popen([os.path.join(bench.BIN, "veltro-serve"), "--port", str(port),
                               "--max-runs", str(CLIENTS)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    done = []
    failures = []

    def client(number):
        for i in range(ADDS_PER_CLIENT):
            body = urllib.parse.urlencode({
                "ACTION": "SubmitExternalQuery", "DBPATH": "", "DBTYPE": "ACCESS",
                "DBNAME": database, "DBACTION": "AddDBRecord", "TABLENAME0": "adds",
                "adds.client": str(number), "adds.n": str(i)}).encode()
            url = "http://127.0.0.1:%d/cgi-bin/veltro" % port
            try:
                with urllib.request.urlopen(url, body, timeout=60) as response:
                    page = response.read().decode("latin-1")
                (done if "Added 1 record(s)." in page else failures).append(page)
            except OSError as error:
                failures.append(str(error))

    try:
        wait_for_port(port, server)
        threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
        started = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        seconds = time.perf_counter() - started
    finally:
        stop(server)
    if failures:
        raise RuntimeError("%d of the adds failed, the first:\n%s" % (len(failures),
                                                                    failures[0][:2000]))
    return len(done) / seconds, len(done)


def main():
    bench.make_site()
    folder = sh_out(POSTGRES_SERVER, "start").strip()
    try:
        uri = sh_out(POSTGRES_SERVER, "uri", folder, "bench").strip()
        settings = "DBName=pgbench\nStatus=Online\nPublicAccess=1\nTabularReportAllowed=1\n"
        moved = move(database_folder("pgbench", bench.DB, settings), uri)
        queries(uri)
        pages_and_memory()

        adds_file = os.path.join(bench.WORK, "adds.sqlite")
        subprocess.run(["sqlite3", adds_file, """
          CREATE TABLE adds(id INTEGER PRIMARY KEY, client INTEGER, n INTEGER);
          CREATE TABLE WWWSecurity (TableName TEXT, RecID TEXT, RecReadPublic TEXT,
            PrivateRecReadList TEXT, RecWritePublic TEXT, PrivateRecWriteList TEXT);
          INSERT INTO WWWSecurity VALUES ('adds', 'NEW', 'Yes', NULL, 'Yes', NULL);
        """], check=True)
        adds_settings = "DBName=adds\nStatus=Online\nPublicAccess=1\nRecordAddAllowed=1\n"
        database_folder("adds", adds_file, adds_settings)
        pg_adds = database_folder("pgadds", adds_file, adds_settings)
        pg_uri = sh_out(POSTGRES_SERVER, "uri", folder, "adds").strip()
        move(pg_adds, pg_uri)
        sqlite_rate, sqlite_count = adds_per_second("adds")
        pg_rate, pg_count = adds_per_second("pgadds")
        stored_sqlite = sh_out("sqlite3", os.path.join(bench.DATA, "adds", "adds.MDB"),
                               "SELECT count(*), count(DISTINCT client || '.' || n) FROM adds")
        stored_pg = sh_out(PSQL, "-X", "-A", "-t", "-F", "|", "-d", pg_uri, "-c",
                           "SELECT count(*), count(DISTINCT client || '.' || n) FROM adds")
        for stored, count in ((stored_sqlite, sqlite_count), (stored_pg, pg_count)):
            if stored.strip() != "%d|%d" % (count, count):
                raise RuntimeError("adds reported %d, stored %s" % (count, stored.strip()))
        sec = ("PostgreSQL: adds per second, %d clients x %d adds through veltro-serve"
               % (CLIENTS, ADDS_PER_CLIENT))
        add(sec, "PostgreSQL vs SQLite (every add stored once)", "%.0f/s" % pg_rate,
            "%.0f/s" % sqlite_rate, pg_rate / sqlite_rate)
    finally:
        subprocess.run([POSTGRES_SERVER, "stop", folder], check=False)
    bench.print_table([])
    line = "veltro-admin move of bench.py's database (1,000,010 rows): %.1f s\n" % moved
    with open(os.path.join(bench.WORK, "results.md"), "a") as f:
        f.write(line)
    print(line, end="")


if __name__ == "__main__":
    main()
