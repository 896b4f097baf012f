"""Real web servers on loopback for kestavon's end-to-end tests.

A Site is a temporary folder laid out as a server's: htdocs/ with
cgi-bin/kestavon and its pelko.cfg, a lines file, logs/ and run/, all
reachable by the user the server runs CGI programs as (www-data when the
tests run as root). A server class writes its configuration into the site,
starts the server in the foreground on a free port of 127.0.0.1, waits until
it answers and stops it by its own process id:

    with Site() as site, Lighttpd(site) as server:
        response = server.get("/cgi-bin/kestavon")
        server.port, server.error_log, server.breakage_log

Servers: Lighttpd (mod_cgi), Apache (mod_cgi and mod_include, run as the
server user), Nginx (with fcgiwrap), BusyboxHttpd; with the program as a
FastCGI application, LighttpdFastCgi (mod_fastcgi's bin-path), NginxFastCgi
and NginxFastCgiKeptAlive (spawn-fcgi), ApacheProxyFcgi (spawn-fcgi) and
ApacheFcgid. Each names the log that holds the program's reports as
report_log. Responder
starts the program as a FastCGI application on a socket of its own. main()
runs a test module after checking that the programs it needs are
installed.

The shipped binary comes from KESTAVON_PROGRAM, the example files from
KESTAVON_EXAMPLES, and test artefacts go to KESTAVON_ARTEFACTS.

Scripts outside this folder (tools/serve, tests/install/) import it by name,
with PYTHONPATH naming this folder: their callers set it (CMake for the
tests, `make serve` for tools/serve).
"""

import ctypes
import html.parser
import http.client
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
PROGRAM = os.environ.get("KESTAVON_PROGRAM", os.path.join(SOURCE_ROOT, "build", "kestavon"))
EXAMPLES = os.environ.get("KESTAVON_EXAMPLES", os.path.join(SOURCE_ROOT, "examples"))
ARTEFACTS = os.environ.get("KESTAVON_ARTEFACTS", tempfile.gettempdir())

CRLF = b"\r\n"
HEADER = b"Content-type: text/html" + CRLF + CRLF
BANNER = b'<Font Color="grey">Kestavon v0.1</FONT>'
ERROR_PAGE = CRLF.join([
    b"<HTML>",
    b"The Config file does not exist.<BR>",
    b"Please place the pelko.cfg in your CGI-BIN Directory.<BR>",
    b"<BR> <BR>",
    b"<BR>",
    b"<BR><BR>",
    b"</BODY> </HTML>",
    b"",
])
# The report of a run-time error stop, on standard error, as the program
# writes it (REPORT_LINE) and as a server's log may quote it (REPORT).
REPORT = re.compile(rb"Runtime error (\d+) at [0-9A-F]{8} \([^)\r\n]*\) TID=\d+")
REPORT_LINE = re.compile(REPORT.pattern + rb"\.\r\n")
SSI_DIRECTIVE = b'<!--#include virtual="/cgi-bin/kestavon" -->'

# Bounds on every wait for a server: tries, and seconds in all.
READY_TRIES = 400
READY_SECONDS = 20.0
STOP_SECONDS = 10.0
REQUEST_SECONDS = 30.0
START_ATTEMPTS = 3
SKIP_STATUS = 77
SBIN_PATH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/local/sbin", "/usr/sbin", "/sbin"])


class ServerError(Exception):
    """A server did not start, or did not answer."""


def find_program(name):
    """The path of an installed program, also in the sbin folders, or None."""
    return shutil.which(name, path=SBIN_PATH)


def in_ci():
    return os.environ.get("CI", "").lower() not in ("", "0", "false", "no", "off")


def server_user():
    """(name, uid, gid) of the user that servers and CGI programs run as:
    www-data when running as root, otherwise the current user."""
    if os.geteuid() == 0:
        entry = pwd.getpwnam("www-data")
    else:
        entry = pwd.getpwuid(os.geteuid())
    return entry.pw_name, entry.pw_uid, entry.pw_gid


# Servers listen on ports below the range the kernel hands to client sockets,
# which a load test uses up and any connection may take. Each test walks a
# block of its own (KESTAVON_PORT_BLOCK, which CTest sets), so that tests run
# side by side never pick the same port; a port something else holds is
# passed over.
PORT_BLOCK_SIZE = 32
_ports_taken = 0


def ephemeral_ports():
    """The first and last port the kernel hands to client sockets."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as range_file:
            low, high = range_file.read().split()
        return int(low), int(high)
    except (OSError, ValueError):
        return 32768, 60999


def port_block():
    """The first port of this test's block: block 0 ends just below the
    client sockets' ports, the others below it; a run by hand takes one by
    its process id."""
    top = ephemeral_ports()[0]
    blocks = (top - 1024) // PORT_BLOCK_SIZE
    if blocks < 1:
        raise ServerError(f"no room for servers' ports between 1024 and the client sockets' from {top}")
    index = int(os.environ.get("KESTAVON_PORT_BLOCK", os.getpid()))
    return top - (index % blocks + 1) * PORT_BLOCK_SIZE


def free_port(count=1):
    """The first of `count` consecutive TCP ports of 127.0.0.1, in this
    test's block, that nothing listens on right now; each call goes on
    from where the last one stopped."""
    global _ports_taken
    first = port_block()
    for _ in range(PORT_BLOCK_SIZE):
        start = first + _ports_taken % (PORT_BLOCK_SIZE - count + 1)
        _ports_taken += count
        if all(port_is_free(port) for port in range(start, start + count)):
            return start
    raise ServerError(f"no {count} free ports of 127.0.0.1 from {first} to {first + PORT_BLOCK_SIZE - 1}")


def port_is_free(port):
    """Whether a server could listen on 127.0.0.1:port right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def split_lines(data):
    """The lines of a lines file: only CR LF ends a line."""
    lines = data.split(CRLF)
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def example_head():
    """Line 2 of the example pelko.cfg: the page head."""
    with open(os.path.join(EXAMPLES, "pelko.cfg"), "rb") as config:
        return re.split(rb"\r?\n", config.read())[1]


def example_lines():
    """The lines of the example lines file."""
    with open(os.path.join(EXAMPLES, "lines.txt"), "rb") as lines:
        return split_lines(lines.read())


def _die_with_parent():
    # The server ends when the test process ends, however it ends.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def spawn(command, log_path, as_server_user=False, env=None, stdin=subprocess.DEVNULL):
    """Starts command in a session of its own, from /, its output to
    log_path, its standard input `stdin` (a descriptor, or nothing)."""
    kwargs = {}
    if as_server_user and os.geteuid() == 0:
        _, uid, gid = server_user()
        kwargs = {"user": uid, "group": gid, "extra_groups": []}
    with open(log_path, "ab") as log:
        return subprocess.Popen(command, stdin=stdin, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True, preexec_fn=_die_with_parent, env=env, cwd="/",
                                **kwargs)


def stop_process(process):
    """Ends a process that spawn() started: SIGTERM by its pid, then SIGKILL;
    gives its exit status (None for no process)."""
    if process is None:
        return None
    if process.poll() is not None:
        return process.returncode
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout=STOP_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait(timeout=STOP_SECONDS)


def start_on_socket(command, socket_path, log_path):
    """Starts command as the server user with spawn(), then waits (boundedly)
    until the Unix socket socket_path that it makes is there."""
    if os.path.exists(socket_path):
        os.unlink(socket_path)
    process = spawn(command, log_path, True)
    for _ in range(READY_TRIES):
        if os.path.exists(socket_path) or process.poll() is not None:
            break
        time.sleep(0.05)
    return process


def wait_for_port(port, process):
    """Waits (boundedly) until a connection to the port of 127.0.0.1 is
    taken, or the process has ended."""
    for _ in range(READY_TRIES):
        if process.poll() is not None:
            return
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)


BROWSER_SECONDS = 120


def run_browser(*arguments):
    """Runs headless Chromium with a profile of its own; its standard output.
    The whole process group ends when the run does, or after a time bound."""
    profile = tempfile.mkdtemp(prefix="kestavon-chromium-")
    command = [find_program("chromium"), "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-quic", "--disable-dev-shm-usage", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    browser = subprocess.Popen(command + list(arguments), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        output, errors = browser.communicate(timeout=BROWSER_SECONDS)
    finally:
        try:
            os.killpg(browser.pid, 9)
        except ProcessLookupError:
            pass
        browser.wait()
        shutil.rmtree(profile, ignore_errors=True)
    if browser.returncode != 0:
        raise AssertionError(f"chromium exited with {browser.returncode}: {errors.decode(errors='replace')}")
    return output


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())


def http_get(port, path):
    """GET path from 127.0.0.1:port over HTTP/1.1: a Response with the
    decoded body."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=REQUEST_SECONDS)
    try:
        connection.request("GET", path)
        reply = connection.getresponse()
        headers = {name.lower(): value for name, value in reply.getheaders()}
        return Response(reply.status, headers, reply.read())
    finally:
        connection.close()


class Site:
    """A server's folders in a new temporary folder:

    root/htdocs/            document root (pages written by write_page)
    root/htdocs/cgi-bin/    kestavon and pelko.cfg
    root/lines.txt          the lines file (a copy of the example one)
    root/logs/, root/run/   writable by the server user
    """

    def __init__(self, program=None, lines=None, head=None):
        self.program = program or PROGRAM
        if not os.access(self.program, os.X_OK):
            raise ServerError(f"no kestavon program at {self.program} (build the target kestavon)")
        self.root = tempfile.mkdtemp(prefix="kestavon-site-")
        os.chmod(self.root, 0o755)
        self.htdocs = self._folder("htdocs")
        self.cgi_bin = self._folder("htdocs", "cgi-bin")
        self.logs = self._folder("logs", owned=True)
        self.run = self._folder("run", owned=True)
        self.cgi_path = os.path.join(self.cgi_bin, "kestavon")
        shutil.copyfile(self.program, self.cgi_path)
        os.chmod(self.cgi_path, 0o755)
        if lines is None:
            with open(os.path.join(EXAMPLES, "lines.txt"), "rb") as example:
                lines = example.read()
        self.lines_path = os.path.join(self.root, "lines.txt")
        self.head = example_head() if head is None else head
        self.write_lines(lines)
        self.write_config()

    def _folder(self, *parts, owned=False):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, mode=0o755)
        os.chmod(path, 0o755)
        if owned and os.geteuid() == 0:
            _, uid, gid = server_user()
            os.chown(path, uid, gid)
        return path

    def _own(self, path):
        # The program opens the lines file for reading and writing.
        if os.geteuid() == 0:
            _, uid, gid = server_user()
            os.chown(path, uid, gid)
        os.chmod(path, 0o644)

    @property
    def lines(self):
        """The lines of the lines file, as bytes."""
        with open(self.lines_path, "rb") as lines:
            return split_lines(lines.read())

    def write_lines(self, data):
        with open(self.lines_path, "wb") as lines:
            lines.write(data)
        self._own(self.lines_path)

    def write_config(self, lines_path=None, head=None):
        """Writes pelko.cfg: line 1 the lines file, line 2 the page head."""
        lines_path = self.lines_path if lines_path is None else lines_path
        head = self.head if head is None else head
        path = os.path.join(self.cgi_bin, "pelko.cfg")
        with open(path, "wb") as config:
            config.write(os.fsencode(lines_path) + CRLF + head + CRLF)
        os.chmod(path, 0o644)

    def remove_config(self):
        os.unlink(os.path.join(self.cgi_bin, "pelko.cfg"))

    def write_page(self, name, data):
        path = os.path.join(self.htdocs, name)
        with open(path, "wb") as page:
            page.write(data)
        os.chmod(path, 0o644)
        return path

    def write_file(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, 0o644)
        return path

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Server:
    """A web server on 127.0.0.1:port over a Site; a subclass gives its
    configuration and command. start() tries a few ports, stop() ends every
    process it started, by pid."""

    name = "server"
    as_server_user = False

    def __init__(self, site, port=None):
        self.site = site
        self.fixed_port = port
        self.port = None
        self.processes = []
        self.output_log = os.path.join(site.logs, f"{self.name}.out")

    # For subclasses: helpers started before the server, and the server.
    def start_helpers(self):
        pass

    def command(self):
        raise NotImplementedError

    @property
    def pid(self):
        return self.processes[-1].pid if self.processes else None

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def start(self):
        attempts = 1 if self.fixed_port else START_ATTEMPTS
        for _ in range(attempts):
            self.port = self.fixed_port or free_port()
            if not port_is_free(self.port):
                # Another program answering there would look like the server.
                if self.fixed_port:
                    raise ServerError(f"port {self.port} of 127.0.0.1 is taken")
                continue
            self.start_helpers()
            self.processes.append(spawn(self.command(), self.output_log, self.as_server_user))
            if self._wait_until_answering():
                return self
            self.stop()
        raise ServerError(f"{self.name} did not start on 127.0.0.1:{self.port}:\n{self.log_tail()}")

    def _wait_until_answering(self):
        deadline = time.monotonic() + READY_SECONDS
        for _ in range(READY_TRIES):
            if any(process.poll() is not None for process in self.processes):
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1.0):
                    return True
            except OSError:
                pass
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return False

    def stop(self):
        while self.processes:
            stop_process(self.processes.pop())

    def log_tail(self, limit=4000):
        """The end of every log of the site, for failure messages."""
        text = []
        for name in sorted(os.listdir(self.site.logs)):
            with open(os.path.join(self.site.logs, name), "rb") as log:
                text.append(f"--- {name}\n" + log.read()[-limit:].decode(errors="replace"))
        return "\n".join(text)

    def get(self, path):
        """GET path over HTTP/1.1: a Response with the decoded body."""
        return http_get(self.port, path)

    def raw_get(self, path, limit=1 << 20):
        """GET path over HTTP/1.0: every byte the server sends, unparsed."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=REQUEST_SECONDS) as peer:
            peer.sendall(f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode())
            data = b""
            while len(data) < limit:
                chunk = peer.recv(65536)
                if not chunk:
                    break
                data += chunk
            return data

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Lighttpd(Server):
    """lighttpd with mod_cgi: every file under /cgi-bin/ runs as a CGI
    program. The CGI programs' standard error goes to breakage_log
    (report_log)."""

    name = "lighttpd"

    def __init__(self, site, port=None):
        super().__init__(site, port)
        self.error_log = os.path.join(site.logs, "lighttpd-error.log")
        self.breakage_log = os.path.join(site.logs, "lighttpd-breakage.log")
        self.config = os.path.join(site.root, "lighttpd.conf")

    @property
    def report_log(self):
        """The log that holds the program's reports."""
        return self.breakage_log

    def command(self):
        user = ""
        if os.geteuid() == 0:
            user = 'server.username = "www-data"\nserver.groupname = "www-data"\n'
        self.site.write_file(self.config, f"""\
server.modules = ("mod_cgi")
server.bind = "127.0.0.1"
server.port = {self.port}
server.document-root = "{self.site.htdocs}"
server.errorlog = "{self.error_log}"
server.breakagelog = "{self.breakage_log}"
{user}mimetype.assign = (".html" => "text/html")
$HTTP["url"] =~ "^/cgi-bin/" {{
    cgi.assign = ("" => "")
}}
""")
        return [find_program("lighttpd"), "-D", "-f", self.config]


class Apache(Server):
    """Apache 2 with the prefork MPM, mod_cgi and mod_include, as one process
    (-X) run by the server user: /cgi-bin/ is a ScriptAlias, .shtml pages
    are parsed for Server-Side Includes. The CGI programs' standard error
    goes to error_log (report_log)."""

    name = "apache2"
    as_server_user = True
    MODULES = "/usr/lib/apache2/modules"

    def __init__(self, site, port=None):
        super().__init__(site, port)
        self.error_log = os.path.join(site.logs, "apache2-error.log")
        self.report_log = self.error_log
        self.config = os.path.join(site.root, "apache2.conf")

    def command(self):
        modules = "".join(f"LoadModule {name}_module {self.MODULES}/mod_{name}.so\n"
                          for name in ("mpm_prefork", "authz_core", "mime", "alias", "include")
                          + self.program_modules)
        self.site.write_file(self.config, f"""\
{modules}ServerRoot "{self.site.root}"
ServerName 127.0.0.1
Listen 127.0.0.1:{self.port}
PidFile "{self.site.run}/apache2.pid"
DefaultRuntimeDir "{self.site.run}"
Mutex file:{self.site.run} default
ErrorLog "{self.error_log}"
LogLevel warn
DocumentRoot "{self.site.htdocs}"
<Directory "{self.site.htdocs}">
    Options +Includes
    Require all granted
</Directory>
TypesConfig /dev/null
AddType text/html .shtml
AddOutputFilter INCLUDES .shtml
{self.program_config()}""")
        return [find_program("apache2"), "-X", "-f", self.config]

    # For subclasses: the modules and the configuration that run the program.
    program_modules = ("cgi",)

    def program_config(self):
        return f'ScriptAlias /cgi-bin/ "{self.site.cgi_bin}/"\n'


class Nginx(Server):
    """nginx as one process, and fcgiwrap on a Unix socket for /cgi-bin/,
    both run by the server user; the ssi module is on for every page. The
    CGI programs' standard error goes to error_log (report_log). Up to 1024
    connections at once, a client's and the program's together."""

    name = "nginx"
    as_server_user = True

    def __init__(self, site, port=None):
        super().__init__(site, port)
        self.error_log = os.path.join(site.logs, "nginx-error.log")
        self.report_log = self.error_log
        self.config = os.path.join(site.root, "nginx.conf")
        self.socket = os.path.join(site.run, "fcgiwrap.sock")

    def start_helpers(self):
        # -f: CGI programs' standard error goes to nginx's error log.
        self.processes.append(start_on_socket([find_program("fcgiwrap"), "-f", "-s", f"unix:{self.socket}"],
                                              self.socket, os.path.join(self.site.logs, "fcgiwrap.out")))

    # For subclasses: what comes before the server block, and how the
    # location passes its requests on.
    def upstream(self):
        return ""

    def fastcgi_pass(self):
        return f"fastcgi_pass unix:{self.socket};"

    def command(self):
        run = self.site.run
        self.site.write_file(self.config, f"""\
daemon off;
master_process off;
worker_processes 1;
pid {run}/nginx.pid;
error_log {self.error_log} warn;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {run}/client-body;
    proxy_temp_path {run}/proxy;
    fastcgi_temp_path {run}/fastcgi;
    uwsgi_temp_path {run}/uwsgi;
    scgi_temp_path {run}/scgi;
    types {{ text/html html shtml; }}
{self.upstream()}    server {{
        listen 127.0.0.1:{self.port};
        root {self.site.htdocs};
        ssi on;
        location /cgi-bin/ {{
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME {self.site.htdocs}$fastcgi_script_name;
            {self.fastcgi_pass()}
        }}
    }}
}}
""")
        return [find_program("nginx"), "-p", self.site.root, "-e", self.error_log, "-c", self.config]


class BusyboxHttpd(Server):
    """busybox httpd: runs htdocs/cgi-bin/* as CGI programs and sends their
    output on as it comes, after a status line of its own."""

    name = "busybox-httpd"

    def command(self):
        command = [find_program("busybox"), "httpd", "-f", "-p", f"127.0.0.1:{self.port}", "-h", self.site.htdocs]
        if os.geteuid() == 0:
            command += ["-u", "www-data:www-data"]
        return command


def spawn_fcgi(program, socket_path, log_path):
    """The program as a FastCGI application held by spawn-fcgi on the Unix
    socket socket_path, run as the server user from /: spawn-fcgi makes the
    socket and becomes the program (-n), so its process is the program's."""
    return start_on_socket([find_program("spawn-fcgi"), "-n", "-s", socket_path, "--", program],
                           socket_path, log_path)


def program_pids(program):
    """The ids of the processes that run the executable at path program."""
    pids = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == program:
                    pids.append(int(name))
            except OSError:
                pass
    return sorted(pids)


class LighttpdFastCgi(Lighttpd):
    """lighttpd with mod_fastcgi, which starts the program itself (bin-path)
    on a Unix socket in site.run as its one FastCGI process for
    /cgi-bin/kestavon. What the program sends as FCGI_STDERR goes to
    error_log (report_log)."""

    name = "lighttpd-fastcgi"
    # The directory the program runs in, which a relative line 1 of
    # pelko.cfg resolves against.
    starts_in_program_directory = True

    @property
    def report_log(self):
        return self.error_log

    def command(self):
        user = ""
        if os.geteuid() == 0:
            user = 'server.username = "www-data"\nserver.groupname = "www-data"\n'
        self.site.write_file(self.config, f"""\
server.modules = ("mod_fastcgi")
server.bind = "127.0.0.1"
server.port = {self.port}
server.document-root = "{self.site.htdocs}"
server.errorlog = "{self.error_log}"
{user}fastcgi.server = ("/cgi-bin/kestavon" => ((
    "socket" => "{self.site.run}/kestavon.sock",
    "bin-path" => "{self.site.cgi_path}",
    "max-procs" => 1,
    "check-local" => "disable",
)))
""")
        return [find_program("lighttpd"), "-D", "-f", self.config]


class NginxFastCgi(Nginx):
    """nginx with /cgi-bin/kestavon passed by fastcgi_pass to the program,
    which spawn-fcgi starts on a Unix socket; with keep_conn, nginx keeps its
    connections to the program open (fastcgi_keep_conn on, up to 8 idle).
    The program's FCGI_STDERR goes to error_log (report_log)."""

    name = "nginx-fastcgi"
    keep_conn = False
    starts_in_program_directory = False  # spawn-fcgi's own, /

    def __init__(self, site, port=None):
        super().__init__(site, port)
        self.socket = os.path.join(site.run, "kestavon.sock")

    def start_helpers(self):
        self.processes.append(spawn_fcgi(self.site.cgi_path, self.socket,
                                         os.path.join(self.site.logs, "spawn-fcgi.out")))

    def upstream(self):
        if not self.keep_conn:
            return ""
        return f"    upstream kestavon {{\n        server unix:{self.socket};\n        keepalive 8;\n    }}\n"

    def fastcgi_pass(self):
        if not self.keep_conn:
            return super().fastcgi_pass()
        return "fastcgi_pass kestavon;\n            fastcgi_keep_conn on;"


class NginxFastCgiKeptAlive(NginxFastCgi):
    name = "nginx-fastcgi-kept-alive"
    keep_conn = True


class NginxListening(NginxFastCgi):
    """nginx with fastcgi_pass to the program that makes its listening
    socket itself (--listen), run as the server user from /: a Unix socket
    in site.run of mode 0600, or with `tcp` a free port of 127.0.0.1."""

    name = "nginx-listening-unix"
    tcp = False

    def __init__(self, site, port=None):
        super().__init__(site, port)
        self.listen_port = None

    def start_helpers(self):
        log = os.path.join(self.site.logs, "kestavon.out")
        # Chosen on every attempt of start(), so that one taken meanwhile is left behind.
        self.listen_port = free_port() if self.tcp else None
        if not self.tcp:
            self.processes.append(start_on_socket(
                [self.site.cgi_path, "--listen", self.socket, "--socket-mode", "0600"],
                self.socket, log))
            return
        process = spawn([self.site.cgi_path, "--listen", f"127.0.0.1:{self.listen_port}"], log, True)
        self.processes.append(process)
        wait_for_port(self.listen_port, process)

    def fastcgi_pass(self):
        target = f"127.0.0.1:{self.listen_port}" if self.tcp else f"unix:{self.socket}"
        return f"fastcgi_pass {target};"


class NginxListeningTcp(NginxListening):
    name = "nginx-listening-tcp"
    tcp = True


class ApacheProxyFcgi(Apache):
    """Apache with mod_proxy_fcgi passing /cgi-bin/kestavon to the program,
    which spawn-fcgi starts on a Unix socket; mod_include's `include
    virtual` reaches it too. The program's FCGI_STDERR goes to error_log
    (report_log)."""

    name = "apache2-proxy-fcgi"
    program_modules = ("proxy", "proxy_fcgi")
    starts_in_program_directory = False  # spawn-fcgi's own, /

    def __init__(self, site, port=None):
        super().__init__(site, port)
        self.socket = os.path.join(site.run, "kestavon.sock")

    def start_helpers(self):
        self.processes.append(spawn_fcgi(self.site.cgi_path, self.socket,
                                         os.path.join(self.site.logs, "spawn-fcgi.out")))

    def program_config(self):
        return f'ProxyPass "/cgi-bin/kestavon" "unix:{self.socket}|fcgi://localhost/"\n'


class ApacheFcgid(Apache):
    """Apache with mod_fcgid, which starts the program itself for
    /cgi-bin/kestavon and keeps it running. The program's FCGI_STDERR goes
    to error_log (report_log)."""

    name = "apache2-fcgid"
    program_modules = ("fcgid",)
    starts_in_program_directory = True

    def program_config(self):
        return f"""\
FcgidIPCDir "{self.site.run}"
FcgidProcessTableFile "{self.site.run}/fcgid_shm"
Alias /cgi-bin/ "{self.site.cgi_bin}/"
<Directory "{self.site.cgi_bin}">
    Options +ExecCGI
    SetHandler fcgid-script
</Directory>
"""


class Responder:
    """kestavon as a FastCGI application, started as spawn-fcgi and
    lighttpd's bin-path start it: a listening socket, a Unix one in
    site.run (tcp=False) or one of 127.0.0.1 (tcp=True), handed over as the
    standard input of each of `processes` processes, which share it, run as
    the server user when the tests run as root. `env` adds to their
    environment (FCGI_WEB_SERVER_ADDRS, say); their output goes to the file
    `error_log`. stop() sends SIGTERM and returns their exit statuses.

        with Site() as site, Responder(site) as responder:
            responder.address   # the socket's path, or (host, port)
    """

    def __init__(self, site, tcp=False, processes=1, env=None):
        self.site = site
        self.error_log = os.path.join(site.logs, "responder.log")
        if tcp:
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.bind(("127.0.0.1", 0))
            self.address = self.listener.getsockname()
        else:
            self.address = os.path.join(site.run, f"kestavon-{len(os.listdir(site.run))}.sock")
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(self.address)
            if os.geteuid() == 0:
                _, uid, gid = server_user()
                os.chown(self.address, uid, gid)
        self.listener.listen(128)
        self.family = self.listener.family
        environment = {**os.environ, **(env or {})}
        self.processes = [spawn([site.cgi_path], self.error_log, True, environment,
                                self.listener.fileno()) for _ in range(processes)]
        # The listener is the processes' own now.
        self.listener.close()

    @property
    def pids(self):
        return [process.pid for process in self.processes]

    def connect(self, source=None):
        """A new connection to the responder; `source` binds a TCP one's own
        address first."""
        connection = socket.socket(self.family, socket.SOCK_STREAM)
        connection.settimeout(REQUEST_SECONDS)
        if source is not None:
            connection.bind((source, 0))
        connection.connect(self.address)
        return connection

    def stop(self):
        """SIGTERM to each process; their exit statuses once they end."""
        return [stop_process(process) for process in self.processes]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class ServerTestCase(unittest.TestCase):
    """Tests against one server of `server_class`, started once for the
    class on a new Site that holds `pages` (name: bytes)."""

    server_class = None
    pages = {}

    @classmethod
    def setUpClass(cls):
        cls.site = Site()
        try:
            for name, data in cls.pages.items():
                cls.site.write_page(name, data)
            cls.server = cls.server_class(cls.site)
            cls.server.start()
        except BaseException:
            cls.site.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.site.close()

    def get_cgi(self):
        """The body of a request for the program itself, which must answer
        200 with text/html."""
        response = self.server.get("/cgi-bin/kestavon")
        self.assertEqual(response.status, 200, self.server.log_tail())
        self.assertEqual(response.header("Content-Type"), "text/html")
        return response.body

    def assert_cgi_gives_the_fragment(self):
        """A request for the program itself answers with its fragment."""
        self.assertIsNone(fragment_fault(self.get_cgi(), self.site.head, self.site.lines))

    def assert_page_holds_the_fragment(self, path, before, after):
        """The page at `path`, `before` + SSI_DIRECTIVE + `after` on disk,
        comes back with the fragment in the directive's place."""
        response = self.server.get(path)
        self.assertEqual(response.status, 200, self.server.log_tail())
        self.assertTrue(response.header("Content-Type").startswith("text/html"))
        body = response.body
        self.assertNotIn(b"Content-type", body)
        self.assertNotIn(b"<!--#", body)
        self.assertTrue(body.startswith(before) and body.endswith(after), body)
        fragment = body[len(before):-len(after)]
        self.assertIsNone(fragment_fault(fragment, self.site.head, self.site.lines))


class FastCgiServerTestCase(ServerTestCase):
    """The tests that every server running the program as a FastCGI
    application passes: the page, again and again from the same process;
    a run-time error that ends its request with the report in the server's
    log (server.report_log) and leaves the next request sound; the error
    page; a relative lines file's path taken from the directory the server
    starts the program in (the program's own when
    server.starts_in_program_directory, else /)."""

    def tearDown(self):
        self.site.write_config()

    def test_page_is_the_fragment_from_a_process_that_stays(self):
        self.assert_cgi_gives_the_fragment()
        serving = program_pids(self.site.cgi_path)
        self.assertTrue(serving, "no process runs the program between requests")
        for _ in range(20):
            self.assert_cgi_gives_the_fragment()
        self.assertEqual(program_pids(self.site.cgi_path), serving)

    def test_missing_lines_file_ends_after_the_head_with_a_report_in_the_log(self):
        self.site.write_config(lines_path=os.path.join(self.site.root, "no-such-lines.txt"))
        self.assertEqual(self.get_cgi(), self.site.head + CRLF)
        report = wait_for_report(self.server.report_log)
        self.assertIsNotNone(report, self.server.log_tail())
        self.assertEqual(report.group(1), b"2")
        self.site.write_config()
        self.assert_cgi_gives_the_fragment()

    def test_missing_configuration_gives_the_error_page(self):
        self.site.remove_config()
        self.assertEqual(self.get_cgi(), ERROR_PAGE)

    def test_relative_lines_path_resolves_against_the_directory_the_server_starts_it_in(self):
        working = self.site.cgi_bin if self.server.starts_in_program_directory else "/"
        self.site.write_config(lines_path=os.path.relpath(self.site.lines_path, working))
        self.assert_cgi_gives_the_fragment()


def wait_for_report(log_path, tries=50):
    """The first report in a server's log, read a bounded number of times
    (a server may write what it got from the program a moment after it
    answered); None when there is none."""
    for _ in range(tries):
        if os.path.exists(log_path):
            with open(log_path, "rb") as log:
                report = REPORT.search(log.read())
            if report:
                return report
        time.sleep(0.1)
    return None


def fragment_fault(body, head, lines):
    """None when body is lines 3 to 6 of the response, byte-exact, with head
    as the page head and the chosen line one of lines; else what is wrong."""
    parts = body.split(CRLF)
    if len(parts) != 5 or parts[4] != b"":
        return f"not four CR LF lines: {body!r}"
    if parts[0] != head:
        return f"page head {parts[0]!r}, not {head!r}"
    if parts[1] != BANNER:
        return f"banner {parts[1]!r}, not {BANNER!r}"
    if parts[3] != b"</FONT>":
        return f"last line {parts[3]!r}, not b'</FONT>'"
    shown = [b" ..." + line for line in lines]
    cut = [line[:255] for line in shown]
    if parts[2] not in cut:
        return f"line 5 {parts[2]!r} is not ' ...' and a line of the lines file"
    return None


class TextOf(html.parser.HTMLParser):
    """The text inside the element with a given id (all text without one),
    as a browser shows it: markup gone, runs of white space one space."""

    def __init__(self, element_id=None):
        super().__init__(convert_charrefs=True)
        self.element_id = element_id
        self.depth = 0 if element_id else 1
        self.parts = []

    VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

    def handle_starttag(self, tag, attrs):
        if tag in self.VOID:
            return
        if self.depth:
            self.depth += 1
        elif dict(attrs).get("id") == self.element_id:
            self.depth = 1

    def handle_endtag(self, tag):
        if self.depth and self.element_id:
            self.depth -= 1

    def handle_data(self, data):
        if self.depth:
            self.parts.append(data)

    @classmethod
    def of(cls, markup, element_id=None):
        parser = cls(element_id)
        parser.feed(markup)
        parser.close()
        return " ".join("".join(parser.parts).split())


def main(*needs):
    """Runs the calling test module's tests. needs: (program, Debian
    package) pairs, a program by its name or a file by its absolute path; a missing one fails the run in CI, and skips it (exit
    status 77) elsewhere."""
    missing = sorted({package for program, package in needs
                      if not (os.path.exists(program) if os.path.isabs(program) else find_program(program))})
    if missing:
        message = f"needs the Debian packages {' '.join(missing)}: apt-get install {' '.join(missing)}"
        if in_ci():
            print(f"FAILED: {message}", file=sys.stderr)
            sys.exit(1)
        print(f"SKIPPED: {message}")
        sys.exit(SKIP_STATUS)
    unittest.main(verbosity=2)
