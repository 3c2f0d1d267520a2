#!/usr/bin/env python3
"""Warm workers against one exec per request: requests per second of the
same 10-row query page through veltro-serve on its warm workers and with
--exec-per-request, through nginx with veltro-fcgi and with fcgiwrap
running veltro-cgi, and the same page as a static file from lighttpd (the
limit for any dynamic page), with wrk on 127.0.0.1 at 1, 8 and 32
connections, all in one run, beside what each host gives without any gateway
work (veltro-serve's own static page, and nginx with a FastCGI responder
that writes the page fixed); then warm veltro-serve and nginx + veltro-fcgi,
each with a worker per core, at 1, 2, 4, 8 and 32 connections beside the
static file; a warm worker's memory over many requests; and where a request's
time goes (the processor time of the host and of its worker per request, and
a profile of each with perf, or with callgrind for the worker where perf
cannot sample), summed up here and kept whole in WORK_DIR/profiles/.
Loopback only; the machine may be shared, so only the ratios measured side by
side mean much.
  bench/warm.py BUILD_DIR WORK_DIR [--quick]"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

from servers import c_program, free_port, stop, wait_for_port

BUILD = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
QUICK = "--quick" in sys.argv
SECONDS = 2 if QUICK else 5
CONNECTIONS = (1, 8, 32)
SCALING = (1, 2, 4, 8, 32)
PROFILES = os.path.join(WORK, "profiles")
MEMORY_REQUESTS = 2000 if QUICK else 100000

SITE = os.path.join(WORK, "site")
BIN = os.path.join(SITE, "bin")
DATA = os.path.join(SITE, "data")
HTDOCS = os.path.join(SITE, "htdocs")
QUERY = ("ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=bench&DBACTION=Query"
         "&FIELDS0=id%2C+name%2C+price%2C+added&FROM0=small")


def make_site():
    shutil.rmtree(WORK, ignore_errors=True)
    db_dir = os.path.join(DATA, "bench")
    for d in (BIN, db_dir, HTDOCS):
        os.makedirs(d)
    for program in ("veltro", "veltro-serve", "veltro-cgi", "veltro-fcgi"):
        shutil.copy2(os.path.join(BUILD, program), BIN)
    with open(os.path.join(BIN, "veltro.ini"), "w") as f:
        f.write("VELTRONAME=/cgi-bin/veltro\r\nDBDATAROOT=%s/\r\n" % DATA)
    with open(os.path.join(db_dir, "bench.ini"), "w") as f:
        f.write("DBName=bench\nStatus=Online\nPublicAccess=1\nTabularReportAllowed=1\n")
    subprocess.run(["sqlite3", os.path.join(db_dir, "bench.MDB"), """
      CREATE TABLE small(id INTEGER PRIMARY KEY, name TEXT, price REAL, added DATE);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
        INSERT INTO small SELECT i, 'item ' || i || ' <&>', i * 1.25,
          '2024-01-' || printf('%02d', i) FROM n;"""], check=True)


def wrk(url, connections):
    text = subprocess.run(["wrk", "-t%d" % min(connections, 2), "-c%d" % connections,
                           "-d%ds" % SECONDS, url],
                          capture_output=True, text=True, check=True).stdout
    if "Non-2xx or 3xx responses" in text or "Socket errors" in text:
        raise RuntimeError("wrk saw failures:\n" + text)
    return float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))


def serve(port, *extra):
    proc = subprocess.Popen([os.path.join(BIN, "veltro-serve"), "--port", str(port),
                             "--site", HTDOCS, *extra],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_port(port, proc)
    return proc


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def worker_pids(parent):
    pids = []
    for task in os.listdir("/proc/%d/task" % parent):
        try:
            with open("/proc/%d/task/%s/children" % (parent, task)) as f:
                pids += [int(p) for p in f.read().split()]
        except FileNotFoundError:
            pass  # a connection's thread that ended meanwhile
    return pids


def cpu_ticks(pid):
    """User and system clock ticks of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


# The least any FastCGI responder costs behind nginx: the same page, fixed,
# written by libfcgi's threads without any work of a gateway.
FIXED_RESPONDER = r"""
#include <fcgiapp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
static char page[1 << 16];
static size_t page_len;
static int sock;
static void *serve(void *unused) {
  (void)unused;
  FCGX_Request r;
  FCGX_InitRequest(&r, sock, 0);
  while (FCGX_Accept_r(&r) == 0) {
    FCGX_FPrintF(r.out, "Content-Type: text/html\r\nContent-Length: %d\r\n\r\n", (int)page_len);
    FCGX_PutStr(page, (int)page_len, r.out);
    FCGX_Finish_r(&r);
  }
  return NULL;
}
int main(int argc, char **argv) {
  FILE *f = fopen(argv[2], "rb");
  page_len = fread(page, 1, sizeof page, f);
  fclose(f);
  FCGX_Init();
  sock = FCGX_OpenSocket(argv[1], 256);
  int n = atoi(argv[3]);
  pthread_t t[64];
  for (int i = 0; i < n && i < 64; i++) pthread_create(&t[i], NULL, serve, NULL);
  for (int i = 0; i < n && i < 64; i++) pthread_join(t[i], NULL);
  return 0;
}
"""


def start_fixed_responder(socket_path, page_path):
    binary = c_program(WORK, "fixed-fcgi", FIXED_RESPONDER, "-lfcgi", "-pthread")
    return subprocess.Popen([binary, socket_path, page_path, str(os.cpu_count())],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_fcgi(socket_path, workers):
    proc = subprocess.Popen(
        [os.path.join(BIN, "veltro-fcgi"), "--socket", socket_path, "--workers", str(workers)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(socket_path):
            break
        time.sleep(0.05)
    return proc


def perf_works():
    if shutil.which("perf") is None:
        return False
    probe = subprocess.run(["perf", "record", "-e", "cpu-clock", "-o", os.devnull, "true"],
                           capture_output=True)
    return probe.returncode == 0


# Where a profile's time is summed up: the gateway's and the host's own
# stages, SQLite, the C library and the kernel.
STAGES = (("SQLite: opening a database (schema read, pragmas)", r"^(sqlite3_open|openDatabase|sqlite3InitOne|sqlite3ReadSchema)"),
          ("SQLite: preparing statements", r"^sqlite3_prepare"),
          ("SQLite: running statements", r"^sqlite3_step$"),
          ("gateway: settings files read", r"ReadGatewaySettings|ReadDatabaseSettings|IniFile::Load"),
          ("gateway: the data file read", r"ReadRequestVariables|ReadRemainingSections"),
          ("gateway: dispatch (the whole request's work)", r"veltro::DispatchRequest$"),
          ("host: request folder and files", r"RequestFolder::|WriteRequestFiles"),
          ("host: the worker's answer awaited", r"WorkerPool::Run"),
          ("host: output read back", r"ReadGatewayOutput"),
          ("host: HTTP parsing and answer writing", r"httplib::Server::(parse_request_line|write_response_core)"),
          ("kernel (system calls)", r"^entry_SYSCALL_64"))


def perf_summary(data, out_path):
    """Writes the whole report beside the results and gives (stage, share)
    for each stage and the top functions by their own time."""
    report = subprocess.run(["perf", "report", "-i", data, "--children", "--sort", "symbol",
                             "--stdio", "-g", "none"], capture_output=True, text=True).stdout
    with open(out_path, "w") as f:
        f.write(report)
    rows = []
    for line in report.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+([\d.]+)%\s+\[[.k]\]\s+(.*?)\s*$", line)
        if m:
            symbol = re.split(r"\s{2,}", m.group(3))[0]  # without perf's empty columns
            rows.append((float(m.group(1)), float(m.group(2)), symbol))
    stages = []
    for name, pattern in STAGES:
        shares = [total for total, _, symbol in rows if re.search(pattern, symbol)]
        if shares:
            stages.append((name, max(shares)))
    own = sorted(rows, key=lambda r: -r[1])[:8]
    return stages, [(symbol[:60], self_share) for _, self_share, symbol in own]


def profile(url, warm_port):
    """Processor time per request of the host and of its one worker, and
    where it goes."""
    os.makedirs(PROFILES, exist_ok=True)
    server = serve(warm_port, "--max-runs", "1", "--worker-requests", "100000000")
    try:
        worker = worker_pids(server.pid)[0]
        for _ in range(100):
            urllib.request.urlopen(url).read()
        host_before, worker_before = cpu_ticks(server.pid), cpu_ticks(worker)
        text = subprocess.run(["wrk", "-t1", "-c1", "-d%ds" % SECONDS, url],
                              capture_output=True, text=True, check=True).stdout
        requests = int(re.search(r"(\d+) requests in", text).group(1))
        tick_us = 1e6 / os.sysconf("SC_CLK_TCK")
        host_us = (cpu_ticks(server.pid) - host_before) * tick_us / requests
        worker_us = (cpu_ticks(worker) - worker_before) * tick_us / requests
        print("\nprocessor time per request at 1 connection, one worker (%d requests): "
              "host %.0f us, worker %.0f us (%.0f%% in the worker)"
              % (requests, host_us, worker_us, 100 * worker_us / (host_us + worker_us)))
        if not perf_works():
            print("perf cannot sample here; the worker's profile comes from callgrind")
            return callgrind_worker(url)
        recorders = []
        for name, pid in (("worker", worker), ("host", server.pid)):
            data = os.path.join(PROFILES, name + ".perf.data")
            recorders.append((name, data, subprocess.Popen(
                ["perf", "record", "-F", "999", "-e", "cpu-clock", "--call-graph", "dwarf,16384",
                 "-p", str(pid), "-o", data], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)))
        time.sleep(0.5)
        subprocess.run(["wrk", "-t1", "-c1", "-d%ds" % min(SECONDS, 3), url],
                       capture_output=True, check=True)
        for _, _, recorder in recorders:
            recorder.send_signal(signal.SIGINT)
            recorder.wait()
        for name, data, _ in recorders:
            stages, own = perf_summary(data, os.path.join(PROFILES, name + ".txt"))
            dispatch = [share for stage, share in stages if stage.startswith("gateway: dispatch")]
            if name == "worker" and (not dispatch or dispatch[0] < 20):
                # The dispatch is most of a request: perf could not unwind
                # the worker's own frames (a gateway linked whole), so its
                # stages come from callgrind instead.
                print("\nperf sampled the worker but could not unwind its stacks; "
                      "its stages from callgrind:")
                callgrind_worker(url)
                continue
            print("\n%s, share of its processor time (perf, cpu-clock; whole report in %s):"
                  % (name, os.path.join(PROFILES, name + ".txt")))
            print("| where | share |")
            print("|---|---|")
            for stage, share in stages:
                print("| %s | %.0f%% |" % (stage, share))
            print("| own time: %s |" % ", ".join("%s %.1f%%" % o for o in own))
    finally:
        stop(server)


def callgrind_worker(url):
    """The worker under callgrind: a wrapper in the program's place starts
    it, and the instruction counts of many requests are summed up."""
    wrapper = os.path.join(BIN, "veltro-callgrind")
    out = os.path.join(PROFILES, "worker.callgrind")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec valgrind --tool=callgrind --callgrind-out-file=%s %s \"$@\"\n"
                % (out, os.path.join(BIN, "veltro")))
    os.chmod(wrapper, 0o755)
    port = free_port()
    server = subprocess.Popen([os.path.join(BIN, "veltro-serve"), "--port", str(port), "--site",
                               HTDOCS, "--veltro", wrapper, "--gateway-path", "/cgi-bin/veltro",
                               "--max-runs", "1", "--worker-requests", "100000000"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_port(port, server, seconds=60)
        local = re.sub(r":\d+/", ":%d/" % port, url, count=1)
        for _ in range(300):
            urllib.request.urlopen(local).read()
        # The pool kills its workers, so the counts are asked for while it
        # lives; the worker answers once a request wakes it.
        dump = subprocess.Popen(["callgrind_control", "-d", str(worker_pids(server.pid)[0])],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        urllib.request.urlopen(local).read()
        dump.wait(timeout=60)
    finally:
        stop(server)
    dumps = sorted(f for f in os.listdir(PROFILES) if f.startswith("worker.callgrind."))
    if not dumps:
        print("callgrind wrote no counts")
        return
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes",
                           os.path.join(PROFILES, dumps[-1])],
                          capture_output=True, text=True).stdout
    with open(os.path.join(PROFILES, "worker.txt"), "w") as f:
        f.write(text)
    print("worker, inclusive instructions over 300 requests (callgrind; whole in %s):"
          % os.path.join(PROFILES, "worker.txt"))
    shown = 0
    for line in text.splitlines():
        if re.search(r"veltro::|sqlite3_(open|prepare|step)", line) and shown < 15:
            print("  " + line.strip().replace("???:", "")[:110])
            shown += 1


def main():
    make_site()
    warm_port, exec_port, static_port = free_port(), free_port(), free_port()
    servers = [serve(warm_port), serve(exec_port, "--exec-per-request")]
    try:
        page = urllib.request.urlopen(
            "http://127.0.0.1:%d/cgi-bin/veltro?%s" % (warm_port, QUERY)).read()
        with open(os.path.join(HTDOCS, "page.html"), "wb") as f:
            f.write(page)
        conf = os.path.join(WORK, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write('server.document-root = "%s"\nserver.bind = "127.0.0.1"\n'
                    'server.port = %d\nserver.errorlog = "%s/lighttpd-error.log"\n'
                    'server.max-connections = 256\n' % (HTDOCS, static_port, WORK))
        servers.append(subprocess.Popen(["/usr/sbin/lighttpd", "-D", "-f", conf]))
        wait_for_port(static_port, servers[-1])
        nginx_port = free_port()
        fcgi_socket, wrap_socket = os.path.join(WORK, "fcgi.sock"), os.path.join(WORK, "wrap.sock")
        servers.append(start_fcgi(fcgi_socket, 4))
        fixed_socket = os.path.join(WORK, "fixed.sock")
        fixed = start_fixed_responder(fixed_socket, os.path.join(HTDOCS, "page.html"))
        # A group of its own: its -c children outlive it otherwise.
        servers.append(subprocess.Popen(["fcgiwrap", "-c", "4", "-s", "unix:" + wrap_socket],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True))
        for _ in range(200):
            if all(os.path.exists(p) for p in (fcgi_socket, wrap_socket, fixed_socket)):
                break
            time.sleep(0.05)
        nginx_conf = os.path.join(WORK, "nginx.conf")
        with open(nginx_conf, "w") as f:
            f.write(("user root;\n" if os.geteuid() == 0 else "") + """daemon off;
pid {w}/nginx.pid;
error_log {w}/nginx-error.log;
worker_processes 2;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {w}/body; fastcgi_temp_path {w}/fastcgi;
  proxy_temp_path {w}/proxy; uwsgi_temp_path {w}/uwsgi; scgi_temp_path {w}/scgi;
  server {{
    listen 127.0.0.1:{port};
    location /cgi-bin/veltro {{
      include /etc/nginx/fastcgi_params;
      fastcgi_param REMOTE_USER "";
      fastcgi_param HTTP_HOST $http_host;
      fastcgi_pass unix:{fcgi};
    }}
    location = /cgi-bin/veltro-cgi {{
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME {bin}/veltro-cgi;
      fastcgi_param REMOTE_USER "";
      fastcgi_pass unix:{wrap};
    }}
    location = /fixed {{
      include /etc/nginx/fastcgi_params;
      fastcgi_pass unix:{fixed};
    }}
  }}
}}
""".format(w=WORK, port=nginx_port, fcgi=fcgi_socket, wrap=wrap_socket, bin=BIN,
                   fixed=fixed_socket))
        servers.append(subprocess.Popen(["/usr/sbin/nginx", "-p", WORK, "-e",
                                         os.path.join(WORK, "nginx-error.log"), "-c",
                                         nginx_conf], stderr=subprocess.DEVNULL))
        wait_for_port(nginx_port, servers[-1])
        servers.append(fixed)
        urls = {"warm": "http://127.0.0.1:%d/cgi-bin/veltro?%s" % (warm_port, QUERY),
                "exec": "http://127.0.0.1:%d/cgi-bin/veltro?%s" % (exec_port, QUERY),
                "fcgi": "http://127.0.0.1:%d/cgi-bin/veltro?%s" % (nginx_port, QUERY),
                "fcgiwrap": "http://127.0.0.1:%d/cgi-bin/veltro-cgi?%s" % (nginx_port, QUERY),
                "static": "http://127.0.0.1:%d/page.html" % static_port,
                "serve-static": "http://127.0.0.1:%d/page.html" % warm_port,
                "fixed": "http://127.0.0.1:%d/fixed" % nginx_port}
        print("requests per second, 10-row query page, wrk %d s each, one run" % SECONDS)
        print("| connections | veltro-serve warm | one exec per request | warm / exec "
              "| nginx + veltro-fcgi | nginx + fcgiwrap + veltro-cgi | fcgi / fcgiwrap "
              "| lighttpd static | warm / static | fcgi / static |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        floors = {}
        for c in CONNECTIONS:
            rps = {name: wrk(url, c) for name, url in urls.items()}
            floors[c] = rps
            print("| %d | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f | %.0f | %.2f | %.2f |" % (
                c, rps["warm"], rps["exec"], rps["warm"] / rps["exec"], rps["fcgi"],
                rps["fcgiwrap"], rps["fcgi"] / rps["fcgiwrap"], rps["static"],
                rps["warm"] / rps["static"], rps["fcgi"] / rps["static"]))
        # What each host gives for the same page without any gateway work:
        # the ceiling of any dynamic page behind it.
        print("\nthe same page without any gateway work, against lighttpd's static file:")
        print("| connections | lighttpd static | veltro-serve static | ratio "
              "| nginx + a fixed-page FastCGI responder | ratio |")
        print("|---|---|---|---|---|---|")
        for c, rps in floors.items():
            print("| %d | %.0f | %.0f | %.2f | %.0f | %.2f |" % (
                c, rps["static"], rps["serve-static"], rps["serve-static"] / rps["static"],
                rps["fixed"], rps["fixed"] / rps["static"]))
        cores = os.cpu_count()
        print("\nwith a worker per core (%d), by connections:" % cores)
        print("| connections | veltro-serve warm | per connection | nginx + veltro-fcgi "
              "| per connection | lighttpd static | warm / static | fcgi / static |")
        print("|---|---|---|---|---|---|---|---|")
        stop(servers[0])
        servers[0] = serve(warm_port, "--max-runs", str(cores))
        stop(servers[3])
        servers[3] = start_fcgi(fcgi_socket, cores)
        for c in SCALING:
            warm, fcgi, static = wrk(urls["warm"], c), wrk(urls["fcgi"], c), wrk(urls["static"], c)
            print("| %d | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f |" % (
                c, warm, warm / c, fcgi, fcgi / c, static, warm / static, fcgi / static))
        sys.stdout.flush()

        # A worker's memory over many requests: one worker, never replaced.
        stop(servers[0])
        servers[0] = serve(warm_port, "--max-runs", "1", "--worker-requests", "100000000")
        worker = worker_pids(servers[0].pid)[0]
        url = urls["warm"]
        for _ in range(200):
            urllib.request.urlopen(url).read()
        before = rss_kib(worker)
        done = 0
        while done < MEMORY_REQUESTS:
            text = subprocess.run(["wrk", "-t1", "-c4", "-d2s", url], capture_output=True,
                                  text=True, check=True).stdout
            done += int(re.search(r"(\d+) requests in", text).group(1))
        after = rss_kib(worker)
        assert worker_pids(servers[0].pid) == [worker], "the worker was replaced"
        print("\none warm worker: VmRSS %d KiB after 200 requests, %d KiB after %d more"
              % (before, after, done))
        stop(servers[0])
        servers[0] = subprocess.Popen(["true"])
        profile(url, warm_port)
    finally:
        for proc in servers:
            stop(proc)
        try:
            os.killpg(servers[4].pid, signal.SIGTERM)
        except (IndexError, ProcessLookupError):
            pass


main()
