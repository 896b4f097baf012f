"""Real web servers on loopback for kestavon's end-to-end tests, the
program run as a CGI program.

A server class writes its configuration into a Site (sites.py), starts the
server in the foreground on a free port of 127.0.0.1 (ports.py), waits
until it answers and stops it by its own process id:

    with Site() as site, Lighttpd(site) as server:
        response = server.get("/cgi-bin/kestavon")
        server.port, server.error_log, server.breakage_log

Servers: Lighttpd (mod_cgi), Apache (mod_cgi and mod_include, run as the
server user), Nginx (with fcgiwrap), BusyboxHttpd. Each names the log that
holds the program's reports as report_log. fastcgi_servers.py holds the
same servers running the program as a FastCGI application.
"""

import os
import socket
import time

import clients
from machine import ServerError, find_program
from ports import free_port, port_is_free
from processes import READY_TRIES, spawn, start_on_socket, stop_process

# Bounds on a server's start: seconds until it answers, and ports tried.
READY_SECONDS = 20.0
START_ATTEMPTS = 3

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
        return clients.http_get(self.port, path)

    def raw_get(self, path, limit=1 << 20):
        """GET path over HTTP/1.0: every byte the server sends, unparsed."""
        return clients.raw_get(self.port, path, limit)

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
server.modules = ("{self.module}")
server.bind = "127.0.0.1"
server.port = {self.port}
server.document-root = "{self.site.htdocs}"
server.errorlog = "{self.error_log}"
{user}{self.program_config()}""")
        return [find_program("lighttpd"), "-D", "-f", self.config]

    # For subclasses: the module and the configuration that run the program.
    module = "mod_cgi"

    def program_config(self):
        return f"""\
server.breakagelog = "{self.breakage_log}"
mimetype.assign = (".html" => "text/html")
$HTTP["url"] =~ "^/cgi-bin/" {{
    cgi.assign = ("" => "")
}}
"""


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
