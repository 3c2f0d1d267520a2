#!/usr/bin/python3
"""Side-by-side figures for the gateway, each a ratio measured in this run on
the same data: veltro against the process floor, sqlite3 -html and php-cgi;
large tabular reports and their peak memory; report pages deep into a result;
requests per second through veltro-serve and through lighttpd.

Started by bench/run, which builds the release binaries first:
    bench.py BUILD_DIR WORK_DIR [--quick]
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import time

from servers import c_program, free_port, stop, wait_for_port

BUILD = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
QUICK = "--quick" in sys.argv

SITE = os.path.join(WORK, "site")
BIN = os.path.join(SITE, "bin")
DATA = os.path.join(SITE, "data")
DB_DIR = os.path.join(DATA, "bench")
DB = os.path.join(DB_DIR, "bench.MDB")
RUNS = os.path.join(WORK, "runs")
PROFILES = os.path.join(WORK, "profiles")

ROUNDS = 20 if QUICK else 200       # per-request runs of each program
LARGE_ROUNDS = 2 if QUICK else 5    # runs of each large report
WRK_SECONDS = 2 if QUICK else 5
WRK_ROUNDS = 1 if QUICK else 3
WRK_CONNECTIONS = 8

SMALL_SQL = "SELECT id, name, price, added FROM small"
ROWS_SQL = "SELECT id, name, town, qty, price, added FROM rows WHERE id <= {n}"

REPORT = """<REPORTHEADER>
<HTML><HEAD><TITLE>Rows</TITLE></HEAD><BODY><H1>Rows</H1><TABLE>
</REPORTHEADER>
<GROUPHEADER NAME="">
</GROUPHEADER>
<RECORDHEADER>
<TR>
</RECORDHEADER>
<RECORD>
<TD><FIELD NAME="id"></TD><TD><FIELD NAME="name"></TD><TD><FIELD NAME="town"></TD><TD><FIELD NAME="qty"></TD><TD><FIELD NAME="price"></TD><TD><FIELD NAME="added"></TD>
</RECORD>
<RECORDFOOTER>
</TR>
</RECORDFOOTER>
<GROUPFOOTER>
</GROUPFOOTER>
<REPORTFOOTER>
</TABLE><P>Record <CurrentRecordNumber> of <TotalRecordNumber></P></BODY></HTML>
</REPORTFOOTER>
"""

# The same table as the gateway's tabular report: one header row, one row
# per record, every value escaped.
PHP = """<?php
header('Content-type: text/html');
$db = new SQLite3('{db}', SQLITE3_OPEN_READONLY);
$result = $db->query('{sql}');
echo "<HTML><HEAD><TITLE>Query Response for bench</TITLE></HEAD>\\r\\n<BODY>\\r\\n<TABLE BORDER>\\r\\n<TR>";
for ($i = 0; $i < $result->numColumns(); $i++) {{
  echo '<TH ALIGN=CENTER>', htmlspecialchars($result->columnName($i)), "\\r\\n";
}}
while ($row = $result->fetchArray(SQLITE3_NUM)) {{
  echo "<TR>\\r\\n";
  foreach ($row as $value) {{
    echo '<TD ALIGN=CENTER>', htmlspecialchars((string)$value), "</TD>\\r\\n";
  }}
  echo "</TR>\\r\\n";
}}
echo "</TABLE>\\r\\n</BODY></HTML>\\r\\n";
"""


def sh(*args, **kw):
    return subprocess.run(list(args), check=True, **kw)






# ---- the data and the site ----

def make_site():
    shutil.rmtree(WORK, ignore_errors=True)
    for d in (BIN, os.path.join(DB_DIR, "rpts"), RUNS, PROFILES, os.path.join(SITE, "htdocs")):
        os.makedirs(d)
    for program in ("veltro", "veltro-cgi", "veltro-serve"):
        # Copies: the settings file is found beside the running executable.
        shutil.copy2(os.path.join(BUILD, program), BIN)
    with open(os.path.join(BIN, "veltro.ini"), "w") as f:
        f.write("VELTRONAME=/cgi-bin/veltro\r\nDBDATAROOT=%s/\r\n" % DATA)
    with open(os.path.join(DB_DIR, "bench.ini"), "w") as f:
        f.write("DBName=bench\nStatus=Online\nPublicAccess=1\nTabularReportAllowed=1\n")
    with open(os.path.join(DB_DIR, "rpts", "page.rpt"), "w") as f:
        f.write(REPORT.replace("\n", "\r\n"))
    sql = """
      CREATE TABLE small(id INTEGER PRIMARY KEY, name TEXT, price REAL, added DATE);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
        INSERT INTO small SELECT i, 'item ' || i || ' <&>', i * 1.25, '2024-01-' || printf('%02d', i) FROM n;
      CREATE TABLE rows(id INTEGER PRIMARY KEY, name TEXT, town TEXT, qty INTEGER, price REAL, added DATE);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
        INSERT INTO rows SELECT i, 'name ' || i, 'town ' || (i % 97), i % 1000, (i % 10000) / 100.0,
          '2024-' || printf('%02d', 1 + i % 12) || '-' || printf('%02d', 1 + i % 28) FROM n;
    """
    sh("sqlite3", DB, sql)


def php_script(sql):
    path = os.path.join(WORK, "query.php")
    with open(path, "w") as f:
        f.write(PHP.format(db=DB, sql=sql))
    return path


def data_file(name, fields):
    """A request data file in runs/NAME/ whose output file lies beside it."""
    folder = os.path.join(RUNS, name)
    os.makedirs(folder, exist_ok=True)
    output = os.path.join(folder, "response.out")
    text = ("[CGI]\r\nRequest Protocol=HTTP/1.0\r\nRequest Method=POST\r\n"
            "Server Software=bench/1.0\r\nServer Admin=webmaster@example.org\r\n"
            "\r\n[System]\r\nGMT Offset=0\r\nOutput File=%s\r\n\r\n[Form Literal]\r\n" % output)
    base = [("ACTION", "SubmitExternalQuery"), ("DBPATH", ""), ("DBTYPE", "ACCESS"),
            ("DBNAME", "bench"), ("DBACTION", "Query")]
    for key, value in base + fields:
        text += "%s=%s\r\n" % (key, value)
    path = os.path.join(folder, "request.ini")
    with open(path, "w") as f:
        f.write(text)
    return path, output


def query_fields(select_list, table, where=None, order_by=None):
    fields = [("FIELDS0", select_list), ("FROM0", table)]
    if where:
        fields.append(("WHERE0", where))
    if order_by:
        fields.append(("ORDERBY0", order_by))
    return fields


def kernel_floor():
    """A static program without libc that only exits: the kernel's fork and
    exec, which no dynamically linked program can go below."""
    return c_program(WORK, "exit-only",
                     'void _start(void) { __asm__ volatile("mov $60, %eax\\n xor %edi, %edi\\n syscall"); }\n',
                     "-static", "-nostdlib")


# ---- running and measuring ----

def run_once(argv, stdout_path=os.devnull, fresh=(), env=None):
    """Wall seconds of one run; fails on a non-zero exit. The files in `fresh`
    and its standard output start absent, so that every program pays for
    creating its output alike (the web server hands veltro a new file)."""
    for path in (stdout_path,) + tuple(fresh):
        if path != os.devnull and os.path.exists(path):
            os.unlink(path)
    start = time.perf_counter()
    out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    actions = [(os.POSIX_SPAWN_DUP2, out, 1)]
    if env is not None:
        # Unconfined, the gateway says so on standard error at every run.
        actions.append((os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0))
    try:
        pid = os.posix_spawn(argv[0], argv, os.environ if env is None else env,
                             file_actions=actions)
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.close(out)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed with status %d" % (argv[0], status))
    return seconds


def peak_rss(argv, stdout_path=os.devnull):
    """Peak resident memory of one run in KiB, as /usr/bin/time reports it
    (a child of this large Python process would inherit its high-water mark)."""
    report = os.path.join(WORK, "time.out")
    with open(stdout_path, "w") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout=out, check=True)
    with open(report) as f:
        return int(f.read().split()[-1])


def median_runs(commands, rounds):
    """Runs each command `rounds` times, interleaved so that drift in the
    machine's load touches all alike; gives each one's median seconds.
    `commands` maps a name to (argv, stdout path, files made afresh[, environment])."""
    times = {name: [] for name in commands}
    for _ in range(rounds):
        for name, command in commands.items():
            times[name].append(run_once(*command))
    return {name: statistics.median(t) for name, t in times.items()}


def instructions(name, argv, stdout_path=os.devnull):
    """Instructions the program executes (callgrind), its profile kept."""
    out_file = os.path.join(PROFILES, name + ".callgrind")
    with open(stdout_path, "w") as out:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file]
                       + argv, stdout=out, stderr=subprocess.PIPE, check=True)
    annotated = subprocess.run(["callgrind_annotate", "--threshold=99", out_file],
                               capture_output=True, text=True, check=True).stdout
    with open(os.path.join(PROFILES, name + ".txt"), "w") as f:
        f.write(annotated)
    total = re.search(r"^\s*([\d,]+)\s+(\(100\.0%\)\s+)?PROGRAM TOTALS", annotated, re.M)
    return int(total.group(1).replace(",", "")), annotated


def top_functions(annotated, count=8):
    """The functions with the largest own instruction counts."""
    rows = []
    in_table = False
    for line in annotated.splitlines():
        if "file:function" in line:
            in_table = True
            continue
        if in_table:
            m = re.match(r"^\s*([\d,]+)\s+\(\s*([\d.]+)%\)\s+(.*)$", line)
            if m:
                rows.append((m.group(2) + "%", m.group(3)[:110]))
            elif rows and not line.strip():
                break
    return rows[:count]


def check_page(path, must_hold):
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    if must_hold not in text:
        raise RuntimeError("%s lacks %r:\n%s" % (path, must_hold, text[:2000]))
    return text


# ---- the figures ----

rows_out = []  # (section, figure, veltro, other, ratio)


def add(section, figure, veltro, other, ratio):
    rows_out.append((section, figure, veltro, other, ratio))


def ms(seconds):
    return "%.2f ms" % (seconds * 1000)


def per_request():
    req, out = data_file("small", query_fields("id, name, price, added", "small"))
    php = php_script(SMALL_SQL)
    sqlite_out = os.path.join(RUNS, "small", "sqlite.out")
    php_out = os.path.join(RUNS, "small", "php.out")
    commands = {
        "veltro": ([os.path.join(BIN, "veltro"), req], os.devnull, (out,)),
        # The gateway's own part: the same run with its confinement off.
        "unconfined": ([os.path.join(BIN, "veltro"), req], os.devnull, (out,),
                       dict(os.environ, VELTRO_NO_CONFINEMENT="1")),
        "true": (["/bin/true"], os.devnull, ()),
        "exit": ([kernel_floor()], os.devnull, ()),
        "sqlite3": (["/usr/bin/sqlite3", "-html", "-header", "-readonly", DB, SMALL_SQL],
                    sqlite_out, ()),
        "php": (["/usr/bin/php-cgi8.2", php], php_out, ()),
    }
    med = median_runs(commands, ROUNDS)
    check_page(out, "item 10 &lt;&amp;&gt;")
    check_page(sqlite_out, "item 10 &lt;&amp;&gt;")
    check_page(php_out, "item 10 &lt;&amp;&gt;")
    v = med["veltro"]
    sec = "small query, 10 rows x 4 columns (median of %d runs)" % ROUNDS
    add(sec, "veltro vs /bin/true (glibc's start-up)", ms(v), ms(med["true"]), v / med["true"])
    add(sec, "veltro vs a static exit without libc (fork and exec)", ms(v), ms(med["exit"]),
        v / med["exit"])
    add(sec, "veltro vs sqlite3 -html", ms(v), ms(med["sqlite3"]), v / med["sqlite3"])
    add(sec, "veltro vs php-cgi 8.2 + sqlite3", ms(v), ms(med["php"]), v / med["php"])
    u = med["unconfined"]
    add(sec, "veltro unconfined vs /bin/true", ms(u), ms(med["true"]), u / med["true"])
    add(sec, "veltro unconfined vs sqlite3 -html", ms(u), ms(med["sqlite3"]), u / med["sqlite3"])

    iv, av = instructions("small_veltro", [os.path.join(BIN, "veltro"), req])
    isq, _ = instructions("small_sqlite3", commands["sqlite3"][0], sqlite_out)
    iphp, _ = instructions("small_php", commands["php"][0], php_out)
    # Valgrind knows neither Landlock nor seccomp, so the gateway runs there
    # without its confinement, whose cost only the times above include.
    sec = "small query, instructions (callgrind, which runs veltro unconfined)"
    add(sec, "veltro vs sqlite3 -html", "%.2f M" % (iv / 1e6), "%.2f M" % (isq / 1e6), iv / isq)
    add(sec, "veltro vs php-cgi 8.2 + sqlite3", "%.2f M" % (iv / 1e6), "%.2f M" % (iphp / 1e6),
        iv / iphp)
    return av


# The same 100,000 rows three ways: the whole table's first rows by key, an
# unindexed WHERE over all 1,000,000, and the first sorted by a text column.
LARGE_SHAPES = [
    ("whole table", "id <= 100000", None, "id <= 100000"),
    ("unindexed WHERE over 1,000,000", "qty < 100", None, "qty < 100"),
    ("ORDER BY a text column", "id <= 100000", "name", "id <= 100000 ORDER BY name"),
]


def large_reports():
    sec = "tabular report, 100,000 rows x 6 columns (median of %d runs)" % LARGE_ROUNDS
    av = None
    for number, (label, where, order_by, sql_tail) in enumerate(LARGE_SHAPES):
        name = "rows100k_%d" % number
        req, out = data_file(name, query_fields("*", "rows", where, order_by))
        sqlite_out = os.path.join(RUNS, name, "sqlite.out")
        sql = "SELECT id, name, town, qty, price, added FROM rows WHERE " + sql_tail
        commands = {
            "veltro": ([os.path.join(BIN, "veltro"), req], os.devnull, (out,)),
        # The gateway's own part: the same run with its confinement off.
        "unconfined": ([os.path.join(BIN, "veltro"), req], os.devnull, (out,),
                       dict(os.environ, VELTRO_NO_CONFINEMENT="1")),
            "sqlite3": (["/usr/bin/sqlite3", "-html", "-header", "-readonly", DB, sql],
                        sqlite_out, ()),
        }
        med = median_runs(commands, LARGE_ROUNDS)
        check_page(out, "<I>100000</I>")
        check_page(sqlite_out, "<TD>name 1000</TD>")
        add(sec, "%s, veltro vs sqlite3 -html" % label, "%.3f s" % med["veltro"],
            "%.3f s" % med["sqlite3"], med["veltro"] / med["sqlite3"])
        if number == 0:
            iv, av = instructions("rows100k_veltro", commands["veltro"][0])
            isq, _ = instructions("rows100k_sqlite3", commands["sqlite3"][0], sqlite_out)
            add(sec, "whole table, instructions (callgrind)", "%.0f M" % (iv / 1e6),
                "%.0f M" % (isq / 1e6), iv / isq)

    sec = "peak memory of a whole tabular report (max RSS)"
    for n in (10000, 1000000):
        req, out = data_file("rows%d" % n, query_fields("*", "rows", "id <= %d" % n))
        sqlite_out = os.path.join(RUNS, "rows%d" % n, "sqlite.out")
        veltro_rss = peak_rss([os.path.join(BIN, "veltro"), req])
        check_page(out, "name %d<" % n)
        sqlite_rss = peak_rss(["/usr/bin/sqlite3", "-html", "-header", "-readonly", DB,
                               ROWS_SQL.format(n=n)], sqlite_out)
        size = os.path.getsize(out)
        os.unlink(out)
        os.unlink(sqlite_out)
        add(sec, "%s rows (page %.0f MB), veltro vs sqlite3 -html" % (format(n, ","), size / 1e6),
            "%d KiB" % veltro_rss, "%d KiB" % sqlite_rss, veltro_rss / sqlite_rss)
    return av


def report_pages():
    """Report pages against sqlite3 giving the same ten rows (LIMIT and
    OFFSET) and the count that the page shows (count(*) of the statement)."""
    sec = "report page of 10 records from a 100,000-row result (median of %d runs)" % LARGE_ROUNDS
    cases = [("STARTREC 90,000", 90000, None, ""), ("sorted by name, STARTREC 1", 1, "name",
                                                     " ORDER BY name")]
    rss = {}
    for label, start, order_by, order_sql in cases:
        fields = query_fields("*", "rows", "id <= 100000", order_by) + [
            ("REPORTNAME", "page"), ("STARTREC", str(start)), ("MAXREC", str(start + 9))]
        name = "page%d%s" % (start, "_sorted" if order_by else "")
        req, out = data_file(name, fields)
        select = "SELECT id, name, town, qty, price, added FROM rows WHERE id <= 100000" + order_sql
        sqlite_sql = "SELECT count(*) FROM (%s); %s LIMIT 10 OFFSET %d" % (select, select, start - 1)
        sqlite_out = os.path.join(RUNS, name, "sqlite.out")
        argv = [os.path.join(BIN, "veltro"), req]
        med = median_runs({
            "veltro": (argv, os.devnull, (out,)),
            "sqlite3": (["/usr/bin/sqlite3", "-html", "-readonly", DB, sqlite_sql], sqlite_out, ()),
        }, LARGE_ROUNDS * 4)
        check_page(out, "of 100000</P>")
        check_page(sqlite_out, "<TD>100000</TD>")
        add(sec, "%s, veltro vs sqlite3 LIMIT 10 OFFSET %d + count(*)" % (label, start - 1),
            ms(med["veltro"]), ms(med["sqlite3"]), med["veltro"] / med["sqlite3"])
        rss[start] = peak_rss(argv)
    add(sec, "peak memory, STARTREC 90,000 vs sorted STARTREC 1", "%d KiB" % rss[90000],
        "%d KiB" % rss[1], rss[90000] / rss[1])


def wrk(url, connections):
    text = subprocess.run(["wrk", "-t%d" % min(connections, 2), "-c%d" % connections,
                           "-d%ds" % WRK_SECONDS, url],
                          capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    if "Non-2xx or 3xx responses" in text or "Socket errors" in text:
        raise RuntimeError("wrk saw failures:\n" + text)
    return rps


def throughput():
    query = ("ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=bench&DBACTION=Query"
             "&FIELDS0=id%2C+name%2C+price%2C+added&FROM0=small")
    serve_port = free_port()
    light_port = free_port()
    shutil.copy(php_script(SMALL_SQL), os.path.join(SITE, "htdocs", "query.php"))
    conf = os.path.join(WORK, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write("""server.modules = ("mod_alias", "mod_cgi")
server.document-root = "{htdocs}"
server.bind = "127.0.0.1"
server.port = {port}
server.errorlog = "{work}/lighttpd-error.log"
server.max-connections = 256
alias.url = ("/cgi-bin/" => "{bin}/")
cgi.assign = ("/veltro-cgi" => "", ".php" => "/usr/bin/php-cgi8.2")
""".format(htdocs=os.path.join(SITE, "htdocs"), port=light_port, work=WORK, bin=BIN))
    servers = []
    try:
        servers.append(subprocess.Popen(
            [os.path.join(BIN, "veltro-serve"), "--port", str(serve_port),
             "--max-runs", str(WRK_CONNECTIONS)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        servers.append(subprocess.Popen(["/usr/sbin/lighttpd", "-D", "-f", conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for_port(serve_port, servers[0])
        wait_for_port(light_port, servers[1])
        urls = {
            "serve": "http://127.0.0.1:%d/cgi-bin/veltro?%s" % (serve_port, query),
            "cgi": "http://127.0.0.1:%d/cgi-bin/veltro-cgi?%s" % (light_port, query),
            "php": "http://127.0.0.1:%d/query.php" % light_port,
        }
        for url in urls.values():
            check_url(url)
        runs = [("serve", 1), ("cgi", 1), ("serve", WRK_CONNECTIONS), ("cgi", WRK_CONNECTIONS),
                ("php", WRK_CONNECTIONS)]
        rps = {run: [] for run in runs}
        # Alternating rounds, so that the machine's other load touches each alike.
        for _ in range(WRK_ROUNDS):
            for name, connections in runs:
                rps[(name, connections)].append(wrk(urls[name], connections))
    finally:
        for server in servers:
            stop(server)
    med = {run: statistics.median(values) for run, values in rps.items()}
    for connections in (1, WRK_CONNECTIONS):
        sec = ("requests per second, small query, wrk with %d connection%s (median of %d x %d s)"
               % (connections, "" if connections == 1 else "s", WRK_ROUNDS, WRK_SECONDS))
        serve, cgi = med[("serve", connections)], med[("cgi", connections)]
        add(sec, "veltro-serve vs lighttpd + veltro-cgi", "%.0f/s" % serve, "%.0f/s" % cgi,
            serve / cgi)
    php = med[("php", WRK_CONNECTIONS)]
    add(sec, "lighttpd + veltro-cgi vs lighttpd + php-cgi 8.2", "%.0f/s" % cgi, "%.0f/s" % php,
        cgi / php)


def check_url(url):
    import urllib.request
    with urllib.request.urlopen(url, timeout=30) as response:
        body = response.read().decode("latin-1")
    if "item 10 &lt;&amp;&gt;" not in body:
        raise RuntimeError("%s gave no table:\n%s" % (url, body[:2000]))


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kb = int(f.readline().split()[1])
    with open("/etc/debian_version") as f:
        debian = f.read().strip()
    return "%s, %d cores, %.0f GiB, Linux %s, Debian %s" % (
        model, os.cpu_count(), mem_kb / 2**20, os.uname().release, debian)


def print_table(profiles):
    lines = ["Machine: " + machine(), "Date: " + time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
             "", "| figure | veltro | other | ratio |", "|---|---|---|---|"]
    section = None
    for sec, figure, veltro, other, ratio in rows_out:
        if sec != section:
            lines.append("| **%s** | | | |" % sec)
            section = sec
        lines.append("| %s | %s | %s | %.2f |" % (figure, veltro, other, ratio))
    lines.append("")
    lines.append("A ratio above 1 means veltro takes more (time, instructions, memory) or, for")
    lines.append("requests per second, serves more. Profiles: %s/*.txt" % PROFILES)
    for name, annotated in profiles:
        lines.append("")
        lines.append("Largest own instruction counts, %s:" % name)
        for share, function in top_functions(annotated):
            lines.append("  %7s  %s" % (share, function))
    text = "\n".join(lines) + "\n"
    with open(os.path.join(WORK, "results.md"), "w") as f:
        f.write(text)
    print(text)


def main():
    make_site()
    small_profile = per_request()
    large_profile = large_reports()
    report_pages()
    throughput()
    print_table([("veltro, small query", small_profile),
                 ("veltro, 100,000-row tabular report", large_profile)])


if __name__ == "__main__":
    main()
