#!/usr/bin/env python3
"""Runs the docs' examples as a reader would, so that the docs cannot drift.

    run_docs.py SOURCE_DIR BUILD_DIR guide
    run_docs.py SOURCE_DIR BUILD_DIR recipe NAME

A fenced block whose info string carries a marker after its language is run:
  file=PATH        written to PATH (its folder must exist by then), the first
                   time the file's page is followed;
  test=NAME,...    run with bash, in order, for those runs;
  start=NAME,...   started with bash in the background and stopped at the end;
  conf=NAME        the web server's configuration for that run;
  add=NAME         added to the configuration of the run that NAME builds on:
                   inside its server block (nginx) or virtual host (Apache),
                   at its end (lighttpd).
The run "guide" follows docs/guide.md from top to bottom, then puts the same
files behind Apache; "recipe NAME" deploys the example site as
examples/README.md says and serves it through recipe NAME; "login NAME"
does recipe NAME's base (lighttpd-cgi, apache-cgi, nginx-fcgiwrap), adds
the blocks of NAME and signs on to the example's secured database.

The blocks run as shown, but for where they live: /opt/veltro, /srv/veltro,
/run, /etc/lighttpd, /etc/nginx and /etc/apache2 are folders of a scratch
root, and the ports 80, 8080 and 9000 are free ones of 127.0.0.1. The
example's user alice gets a password of the run's own
(VELTRO_EXAMPLE_PASSWORD), which the commands are given twice on standard
input where they ask for one. The commands run in a folder where
`build` is the build folder and `examples` the source's. The web servers are
started with a configuration of the test's own (port, logs, modules, and
what Debian's configuration holds that the docs rely on) around the docs'
block. The servers run as www-data, as Debian's do; as another user than
root the runs that need that are skipped. Exit 77 when a run is skipped.
"""
import base64
import html.parser
import http.client
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIP = 77
FENCE = re.compile(r"^```(\S*)([^\n]*)\n(.*?)^```\s*$", re.M | re.S)


def blocks(path):
    """The marked blocks of a markdown file in order: (markers, text)."""
    found = []
    for match in FENCE.finditer(open(path, encoding="utf-8").read()):
        markers = dict(word.split("=", 1) for word in match.group(2).split() if "=" in word)
        if markers:
            found.append((markers, match.group(3)))
    return found


def names(markers, key):
    return markers.get(key, "").split(",")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, what, log=None, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    detail = open(log, errors="replace").read() if log and os.path.exists(log) else ""
    raise AssertionError(f"{what} did not come up\n{detail}")


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


class Forms(html.parser.HTMLParser):
    """The forms of a page: id, action, method, enctype and fields in order
    (hidden and text inputs with their values, selects with their first option)."""

    def __init__(self):
        super().__init__()
        self.forms = []
        self.select = None

    def handle_starttag(self, tag, attrs):
        a = {k: (v if v is not None else "") for k, v in attrs}
        if tag == "form":
            self.forms.append({"id": a.get("id", ""), "action": a.get("action", ""),
                               "method": a.get("method", "GET").upper(), "fields": []})
        elif not self.forms:
            return
        elif tag == "input" and a.get("type", "text").lower() not in ("submit", "reset", "button"):
            kind = a.get("type", "text").lower()
            if kind in ("radio", "checkbox") and "checked" not in a:
                return
            self.forms[-1]["fields"].append([a.get("name", ""), a.get("value", "")])
        elif tag == "select":
            self.select = [a.get("name", ""), None]
            self.forms[-1]["fields"].append(self.select)
        elif tag == "option" and self.select is not None and (
                self.select[1] is None or "selected" in a):
            self.select[1] = a.get("value")
            self.pending_option = self.select[1] is None

    def handle_data(self, data):
        if self.select is not None and getattr(self, "pending_option", False):
            self.select[1] = data.strip()
            self.pending_option = False

    def handle_endtag(self, tag):
        if tag == "select":
            self.select = None


def form(page, form_id=None):
    parser = Forms()
    parser.feed(page)
    for f in parser.forms:
        if form_id is None or f["id"] == form_id:
            return f
    raise AssertionError(f"no form {form_id!r} in the page:\n{page}")


def filled(f, values):
    """The form's fields with the named ones given new values."""
    fields = [list(pair) for pair in f["fields"]]
    for name, value in values.items():
        hits = [pair for pair in fields if pair[0] == name]
        assert hits, f"the form {f['id']!r} has no field {name}"
        hits[0][1] = value
    return fields


class Run:
    def __init__(self, source, build):
        self.source = source
        self.build = os.path.abspath(build)
        self.root = tempfile.mkdtemp(prefix="veltro-docs-")
        # Servers that drop to www-data pass through the scratch root.
        os.chmod(self.root, 0o711)
        self.work = os.path.join(self.root, "work")
        os.makedirs(self.work)
        os.symlink(self.build, os.path.join(self.work, "build"))
        os.symlink(os.path.join(source, "examples"), os.path.join(self.work, "examples"))
        for folder in ("opt", "srv", "run", "etc", "etc/nginx", "etc/apache2"):
            os.makedirs(os.path.join(self.root, folder), mode=0o755)
        self.ports = {"80": free_port(), "8080": free_port(), "9000": free_port()}
        self.processes = []
        self.additions = []
        self.password = "pw-" + os.urandom(9).hex()

    def local(self, text):
        """The block's text with its folders in the scratch root and its ports free ones."""
        text = re.sub(r"(?<![\w./-])/(opt/veltro|srv/veltro|run|etc/(?:lighttpd|nginx|apache2))"
                      r"(?=/|\b)",
                      lambda m: self.root + "/" + m.group(1), text)
        return re.sub(r"(?<=[\s:])(80|8080|9000)(?=[\s;>/]|$)",
                      lambda m: str(self.ports[m.group(1)]), text, flags=re.M)

    def sh(self, text):
        # A session of its own, so that a command asking for a password reads it
        # from standard input, not from the terminal of whoever runs the test.
        result = subprocess.run(["bash", "-euo", "pipefail", "-c", self.local(text)], cwd=self.work,
                                input=f"{self.password}\n{self.password}\n",
                                env=dict(os.environ, VELTRO_EXAMPLE_PASSWORD=self.password),
                                capture_output=True, text=True, timeout=120,
                                start_new_session=True)
        assert result.returncode == 0, f"the block failed:\n{text}\n{result.stdout}{result.stderr}"

    def start(self, argv, log, **options):
        out = open(log, "w")
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, cwd=self.work,
                                   start_new_session=True, **options)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        self.processes = []

    def follow(self, path, run, files=True):
        """Does the blocks of a markdown file for one run, in order (writing its
        files unless told otherwise); returns the run's conf."""
        conf = None
        for markers, text in blocks(path):
            if files and "file" in markers:
                target = self.local(markers["file"])
                assert os.path.isdir(os.path.dirname(target)), f"no folder for {markers['file']}"
                open(target, "w", encoding="utf-8").write(self.local(text))
            if run in names(markers, "test"):
                self.sh(text)
            if run in names(markers, "start"):
                log = os.path.join(self.root, f"start-{len(self.processes)}.log")
                self.start(["bash", "-c", "exec " + self.local(text).strip()], log)
                self.wait_started(text, log)
            if markers.get("conf") == run:
                conf = self.local(text)
            if run in names(markers, "add"):
                self.additions.append(self.local(text))
        return conf

    def wait_started(self, text, log):
        socket_path = re.search(r"--socket (\S+)", text)
        if socket_path:
            path = self.local(socket_path.group(1))
            wait_for(lambda: os.path.exists(path), text, log)
            return
        socket_path = re.search(r"-s unix:(\S+)", text)
        if socket_path:
            path = self.local(socket_path.group(1))
            wait_for(lambda: os.path.exists(path), text, log)
            return
        port = re.search(r"(?:--port |--listen 127\.0\.0\.1:)(\d+)", text)
        assert port, f"no port or socket to wait for in {text}"
        wait_for(lambda: port_open(self.ports[port.group(1)]), text, log)

    # The web servers, each with a configuration of this run's own around
    # the docs' block.

    def prepare_lighttpd(self):
        """/etc/lighttpd/lighttpd.conf as Debian's has it, before the recipe edits it."""
        need("/usr/sbin/lighttpd")
        base = os.path.join(self.root, "etc/lighttpd")
        os.makedirs(f"{base}/conf-enabled")
        os.makedirs(f"{base}/log")
        if os.geteuid() == 0:
            shutil.chown(f"{base}/log", "www-data", "www-data")
        open(f"{base}/lighttpd.conf", "w").write(
            'server.modules = ("mod_indexfile", "mod_access", "mod_alias", "mod_redirect")\n'
            f'server.document-root = "/var/www/html"\nserver.bind = "127.0.0.1"\n'
            f'server.port = {self.ports["80"]}\nserver.errorlog = "{base}/log/error.log"\n'
            + ('server.username = "www-data"\nserver.groupname = "www-data"\n'
               if os.geteuid() == 0 else "")
            + 'index-file.names = ("index.html")\n'
            'include_shell "/usr/share/lighttpd/create-mime.conf.pl"\n'
            f'include "{base}/conf-enabled/*.conf"\n')

    def lighttpd(self, conf):
        base = os.path.join(self.root, "etc/lighttpd")
        open(f"{base}/conf-enabled/50-veltro.conf", "w").write(conf)
        self.start(["/usr/sbin/lighttpd", "-D", "-f", f"{base}/lighttpd.conf"], f"{base}/out.log")
        wait_for(lambda: port_open(self.ports["80"]), "lighttpd", f"{base}/out.log")
        return f"{base}/log/error.log"

    def apache(self, conf):
        need("/usr/sbin/apache2")
        base = os.path.join(self.root, "apache")
        os.makedirs(f"{base}/logs")
        open(f"{base}/veltro.conf", "w").write(conf)
        modules = "".join(
            f"LoadModule {m}_module /usr/lib/apache2/modules/mod_{m}.so\n"
            for m in ("mpm_event", "authz_core", "alias", "mime", "dir", "env", "cgid", "proxy",
                      "proxy_fcgi", "authn_core", "authn_file", "auth_basic", "authz_user"))
        open(f"{base}/apache.conf", "w").write(
            f"ServerRoot {base}\nServerName 127.0.0.1\nListen 127.0.0.1:{self.ports['80']}\n"
            f"PidFile {base}/apache.pid\nErrorLog {base}/error.log\nMutex file:{base} default\n"
            f"ScriptSock {base}/cgid.sock\nTypesConfig /etc/mime.types\n{modules}"
            + ("User www-data\nGroup www-data\n" if os.geteuid() == 0 else "")
            # As Debian's apache2.conf has it, with its /cgi-bin/.
            + "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n"
            + ("Include /etc/apache2/conf-available/serve-cgi-bin.conf\n"
               if os.path.exists("/etc/apache2/conf-available/serve-cgi-bin.conf") else "")
            + f"Include {base}/veltro.conf\n")
        self.start(["/usr/sbin/apache2", "-X", "-f", f"{base}/apache.conf"], f"{base}/out.log")
        wait_for(lambda: port_open(self.ports["80"]), "apache2", f"{base}/out.log")
        return f"{base}/error.log"

    def nginx(self, conf):
        need("/usr/sbin/nginx")
        base = os.path.join(self.root, "nginx")
        os.makedirs(base)
        shutil.copy("/etc/nginx/fastcgi_params", base)
        open(f"{base}/veltro", "w").write(conf)
        open(f"{base}/nginx.conf", "w").write(
            ("user www-data;\n" if os.geteuid() == 0 else "")
            + f"daemon off;\nmaster_process off;\npid {base}/nginx.pid;\n"
            f"error_log {base}/error.log;\nevents {{ worker_connections 64; }}\n"
            f"http {{\n  include /etc/nginx/mime.types;\n  access_log off;\n"
            + "".join(f"  {kind}_temp_path {base}/{kind};\n"
                      for kind in ("client_body", "fastcgi", "proxy", "uwsgi", "scgi"))
            + f"  include {base}/veltro;\n}}\n")
        self.start(["/usr/sbin/nginx", "-p", base, "-e", f"{base}/error.log", "-c",
                    f"{base}/nginx.conf"], f"{base}/out.log")
        wait_for(lambda: port_open(self.ports["80"]), "nginx", f"{base}/out.log")
        return f"{base}/error.log"


def need(program):
    if not os.access(program, os.X_OK):
        print(f"SKIP: {program} is not installed")
        sys.exit(SKIP)


class Client:
    """A browser's requests to one server: same-origin posts, as a page of
    the site sends them."""

    def __init__(self, port, log):
        self.port, self.log = port, log
        self.origin = f"http://127.0.0.1:{port}"

    def request(self, method, path, body=b"", headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        connection.request(method, path, body, headers or {})
        response = connection.getresponse()
        answer = (response.status, dict(response.getheaders()), response.read())
        connection.close()
        return answer

    def get(self, path):
        status, headers, body = self.request("GET", path)
        assert status == 200, f"GET {path}: {status}\n{body[:2000]!r}\n{self.server_log()}"
        return body.decode("utf-8")

    def submit(self, f, fields, files=(), status=200, headers=None):
        """Posts a form's fields (and file parts, which make it multipart) to its action
        (with the headers given besides a page's own); the page, when the answer has
        the status asked for."""
        headers = dict(headers or {}, Origin=self.origin, Referer=self.origin + "/")
        if files:
            boundary = "----veltro-docs-test"
            parts = []
            for name, value in fields:
                parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"'
                             f"\r\n\r\n".encode() + value.encode("utf-8") + b"\r\n")
            for name, file_name, data in files:
                parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; '
                             f'filename="{file_name}"\r\nContent-Type: application/octet-stream'
                             f"\r\n\r\n".encode() + data + b"\r\n")
            body = b"".join(parts) + f"--{boundary}--\r\n".encode()
            headers["Content-Type"] = f"multipart/form-data; boundary={boundary}"
        else:
            body = urllib.parse.urlencode([tuple(pair) for pair in fields],
                                          encoding="utf-8").encode()
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        assert f["method"] == "POST", f"form {f['id']} is not posted"
        got, answer_headers, page = self.request("POST", f["action"], body, headers)
        page = page.decode("utf-8", errors="replace")
        assert got == status, f"{f['action']}: {got}\n{page[:3000]}\n{self.server_log()}"
        if status != 200:
            return page
        content_type = answer_headers.get("Content-Type", answer_headers.get("Content-type", ""))
        assert content_type.lower().replace(" ", "") == "text/html;charset=utf-8", content_type
        return page

    def server_log(self):
        return open(self.log, errors="replace").read()[-3000:] if self.log else ""


def check(condition, what, detail=""):
    assert condition, f"{what}\n{detail}"
    print(f"ok   {what}")


# What a reader of the guide does in the browser: each of the page's forms.
def guide_checks(client, label):
    page = client.get("/books.html")
    search = client.submit(form(page, "search"), filled(form(page, "search"),
                                                         {"WHERE1": "Stanisław Lem"}))
    check("Solaris" in search and "The Cyberiad" in search and "Le Guin" not in search,
          f"{label}: the search form finds Stanisław Lem's books", search)
    report = client.submit(form(page, "report"), form(page, "report")["fields"])
    check(report.count("<LI>") == 2 and "<H2>Stanisław Lem</H2>" in report
          and "From record 1 of 4." in report and 'VALUE="Next' in report,
          f"{label}: the report shows Lem's two books and a Next button", report)
    stored = client.submit(form(page, "allbooks"), form(page, "allbooks")["fields"])
    titles = re.findall(r"<TD[^>]*>([^<]*)</TD>", stored)
    check([t for t in titles if t in ("Solaris", "The Dispossessed")] == ["Solaris",
                                                                          "The Dispossessed"]
          and "The Left Hand of Darkness" in titles, f"{label}: the stored query lists the books",
          stored)


def run_guide(run):
    guide = os.path.join(run.source, "docs/guide.md")
    run.follow(guide, "guide")
    guide_checks(Client(run.ports["8080"], None), "veltro-serve")
    run.stop()
    if os.geteuid() != 0:
        print("SKIP: Apache part: not root (the guide hands the folders to www-data)")
        return
    conf = run.follow(guide, "guide-apache", files=False)
    log = run.apache(conf)
    guide_checks(Client(run.ports["80"], log), "Apache")


# A query, an add and a multipart upload through the example's own forms.
def run_recipe(run, name):
    readme = os.path.join(run.source, "examples/README.md")
    if os.geteuid() != 0:
        print("SKIP: the recipes run their servers as www-data, which needs root")
        sys.exit(SKIP)
    server = {"lighttpd": run.lighttpd, "apache": run.apache, "nginx": run.nginx}[name.split("-")[0]]
    if "fcgiwrap" in name:
        need("/usr/sbin/fcgiwrap")
    elif "fcgi" in name:
        need(os.path.join(run.build, "veltro-fcgi"))
    if name.startswith("lighttpd"):
        run.prepare_lighttpd()
    run.follow(readme, "deploy")
    conf = run.follow(readme, name, files=False)
    assert conf, f"examples/README.md has no conf={name} block"
    client = Client(run.ports["80"], server(conf))
    database = os.path.join(run.root, "opt/veltro/data/shop/shop.MDB")

    page = client.get("/query.html")
    table = client.submit(form(page, "query"), filled(form(page, "query"),
                                                       {"WHERE0": "Region = 'South'"}))
    check(all(n in table for n in ("Grace Hopper", "Sophie Wilson")) and "Ada Byron" not in table,
          f"{name}: the query form gives the southern orders", table)

    page = client.get("/records.html")
    add = form(page, "add")
    answer = client.submit(add, filled(add, {"Orders.Customer": "Stanisław Lem",
                                             "Orders.Qty": "3"}))
    check("Added 1 record(s)." in answer, f"{name}: the add form adds a record", answer)
    # Past nginx's default body limit of 1 MiB, within the gateway's 10 MiB.
    upload = os.urandom(2 * 1024 * 1024)
    answer = client.submit(add, filled(add, {"Orders.Customer": "Upload Buyer"}),
                           files=[("attachment", "order.bin", upload)])
    check("Added 1 record(s)." in answer, f"{name}: the add form posted as multipart with a "
          "2 MiB file adds a record", answer)
    client.submit(add, filled(add, {"Orders.Customer": "Too Big"}),
                  files=[("attachment", "big.bin", os.urandom(11 * 1024 * 1024))], status=413)
    print(f"ok   {name}: an upload past 10 MiB is refused (413)")
    # Beside the gateway's address, the programs' folder and the databases
    # stay out of reach.
    shown = {}
    for path in ("/cgi-bin/veltro.ini", "/cgi-bin/veltro-cgi", "/cgi-bin/", "/bin/veltro.ini",
                 "/data/shop/shop.MDB", "/../data/shop/shop.MDB", "/cgi-bin/../bin/veltro.ini"):
        status, _, body = client.request("GET", path)
        if b"DBDATAROOT" in body or b"SQLite format" in body:
            shown[path] = status
    check(not shown, f"{name}: no settings or database file is served", shown)
    with sqlite3.connect(database) as db:
        rows = db.execute("SELECT Customer, Qty FROM Orders WHERE OrderID > 16 "
                          "ORDER BY OrderID").fetchall()
    check(rows == [("Stanisław Lem", 3), ("Upload Buyer", 1)],
          f"{name}: both records are stored, the name in UTF-8", rows)


def with_additions(conf, additions, server):
    """The conf with the added blocks where the docs say: inside nginx's server
    block or Apache's virtual host, at the end of lighttpd's file."""
    added = "".join(additions)
    if server == "lighttpd":
        return conf + added
    end = {"nginx": "}\n", "apache": "</VirtualHost>\n"}[server]
    at = conf.rindex(end)
    return conf[:at] + added + conf[at:]


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


# The example's secured database, signed on to with a Basic login that the
# server (NAME-login) or veltro-cgi against the workgroup file (NAME-workgroup,
# and veltro-serve's serve-workgroup) checks.
def run_login(run, name):
    readme = os.path.join(run.source, "examples/README.md")
    if os.geteuid() != 0:
        print("SKIP: the logins run their servers as www-data, which needs root")
        sys.exit(SKIP)
    server, kind = name.rsplit("-", 1)
    run.follow(readme, "deploy")
    if server == "serve":
        run.follow(readme, name, files=False)
        client, address = Client(run.ports["8080"], None), "/cgi-bin/veltro"
    else:
        base = {"lighttpd": "lighttpd-cgi", "apache": "apache-cgi", "nginx": "nginx-fcgiwrap"}
        if server == "nginx":
            need("/usr/sbin/fcgiwrap")
        if server == "lighttpd":
            run.prepare_lighttpd()
        conf = run.follow(readme, base[server], files=False)
        run.follow(readme, name, files=False)
        assert run.additions, f"examples/README.md has no add={name} block"
        serve = {"lighttpd": run.lighttpd, "apache": run.apache, "nginx": run.nginx}[server]
        client = Client(run.ports["80"], serve(with_additions(conf, run.additions, server)))
        address = "/secure/veltro"
    secure = form(client.get("/secure.html"), "secure")
    # Signed on by the login: the form's fields without its own UID and PWD.
    secure = dict(secure, action=address)
    fields = [pair for pair in secure["fields"] if pair[0] not in ("UID", "PWD")]

    staff = client.submit(secure, fields, headers=basic("alice", run.password))
    check("Grace Hopper" in staff and "Cryptographer" in staff,
          f"{name}: alice's login lists the secured staff table", staff)
    refusals = {}
    for who, headers in (("no login", {}), ("a wrong password", basic("alice", "wrong")),
                         ("an unknown user", basic("mallory", run.password))):
        refusals[who] = client.submit(secure, fields, status=401, headers=headers)
        check("Grace Hopper" not in refusals[who], f"{name}: {who} is refused (401)")
    if kind == "login":
        # A user the server's file holds but the database's workgroup does not.
        users = {"lighttpd": "etc/lighttpd", "apache": "etc/apache2", "nginx": "etc/nginx"}[server]
        subprocess.run(["htpasswd", "-b", "-B", f"{run.root}/{users}/veltro.users", "bob", "pw"],
                       check=True, capture_output=True)
        page = client.submit(secure, fields, status=500, headers=basic("bob", "pw"))
        check("(error #9007)" in page and "Grace Hopper" not in page,
              f"{name}: a login the server takes and the workgroup refuses: error 9007", page)
        return
    # veltro-cgi's refusal is veltro-serve's, page and realm.
    if server != "serve":
        run.follow(readme, "serve-workgroup", files=False)
        serve_client = Client(run.ports["8080"], None)
        serve_refusal = serve_client.submit(dict(secure, action="/cgi-bin/veltro"), fields,
                                            status=401)
        check(all(page == serve_refusal for page in refusals.values()),
              f"{name}: every refusal is veltro-serve --workgroup's page", refusals)
    status, headers, _ = client.request("POST", address, b"")
    check(status == 401 and headers.get("WWW-Authenticate") == 'Basic realm="Staff"',
          f"{name}: the login is asked for in realm Staff", headers)


def main():
    source, build, what = sys.argv[1], sys.argv[2], sys.argv[3]
    run = Run(os.path.abspath(source), build)
    try:
        if what == "guide":
            run_guide(run)
        elif what == "login":
            run_login(run, sys.argv[4])
        else:
            run_recipe(run, sys.argv[4])
    finally:
        run.stop()
        shutil.rmtree(run.root, ignore_errors=True)
    print("all checks passed")


if __name__ == "__main__":
    main()
