#!/usr/bin/env python3
"""Warm workers against one exec per request: requests per second of the
same 10-row query page through veltro-serve on its warm workers and with
--exec-per-request, through nginx with veltro-fcgi and with fcgiwrap
running veltro-cgi, and the same page as a static file from lighttpd (the
limit for any dynamic page), with wrk on 127.0.0.1 at 1, 8 and 32
connections, all in one run; then warm veltro-serve at 1, 2, 4 and 8
connections, and a warm worker's memory over many requests. Loopback only; the machine may be shared, so only the ratios
measured side by side mean much.
  bench/warm.py BUILD_DIR WORK_DIR [--quick]"""
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.request

from servers import free_port, stop, wait_for_port

BUILD = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
QUICK = "--quick" in sys.argv
SECONDS = 2 if QUICK else 5
CONNECTIONS = (1, 8, 32)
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
        servers.append(subprocess.Popen(
            [os.path.join(BIN, "veltro-fcgi"), "--socket", fcgi_socket, "--workers", "4"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        servers.append(subprocess.Popen(["fcgiwrap", "-c", "4", "-s", "unix:" + wrap_socket],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(200):
            if os.path.exists(fcgi_socket) and os.path.exists(wrap_socket):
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
  }}
}}
""".format(w=WORK, port=nginx_port, fcgi=fcgi_socket, wrap=wrap_socket, bin=BIN))
        servers.append(subprocess.Popen(["/usr/sbin/nginx", "-p", WORK, "-e",
                                         os.path.join(WORK, "nginx-error.log"), "-c",
                                         nginx_conf], stderr=subprocess.DEVNULL))
        wait_for_port(nginx_port, servers[-1])
        urls = {"warm": "http://127.0.0.1:%d/cgi-bin/veltro?%s" % (warm_port, QUERY),
                "exec": "http://127.0.0.1:%d/cgi-bin/veltro?%s" % (exec_port, QUERY),
                "fcgi": "http://127.0.0.1:%d/cgi-bin/veltro?%s" % (nginx_port, QUERY),
                "fcgiwrap": "http://127.0.0.1:%d/cgi-bin/veltro-cgi?%s" % (nginx_port, QUERY),
                "static": "http://127.0.0.1:%d/page.html" % static_port}
        print("requests per second, 10-row query page, wrk %d s each, one run" % SECONDS)
        print("| connections | veltro-serve warm | one exec per request | warm / exec "
              "| nginx + veltro-fcgi | nginx + fcgiwrap + veltro-cgi | fcgi / fcgiwrap "
              "| lighttpd static | warm / static | fcgi / static |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for c in CONNECTIONS:
            rps = {name: wrk(url, c) for name, url in urls.items()}
            print("| %d | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f | %.0f | %.2f | %.2f |" % (
                c, rps["warm"], rps["exec"], rps["warm"] / rps["exec"], rps["fcgi"],
                rps["fcgiwrap"], rps["fcgi"] / rps["fcgiwrap"], rps["static"],
                rps["warm"] / rps["static"], rps["fcgi"] / rps["static"]))
        print("\nveltro-serve on warm workers (%d of them) by connections:" % os.cpu_count())
        print("| connections | requests per second | per connection |")
        print("|---|---|---|")
        stop(servers[0])
        servers[0] = serve(warm_port, "--max-runs", str(os.cpu_count()))
        for c in (1, 2, 4, 8):
            r = wrk(urls["warm"], c)
            print("| %d | %.0f | %.0f |" % (c, r, r / c))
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
    finally:
        for proc in servers:
            stop(proc)


main()
