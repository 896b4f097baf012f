"""The web servers of servers.py with the program as a FastCGI
application: LighttpdFastCgi (mod_fastcgi's bin-path), NginxFastCgi and
NginxFastCgiKeptAlive (spawn-fcgi), NginxListening and NginxListeningTcp
(the program's own --listen), ApacheProxyFcgi (spawn-fcgi) and ApacheFcgid.
Each names the log that holds the program's reports as report_log."""

import os

from machine import find_program
from ports import free_port
from processes import spawn, start_on_socket, wait_for_port
from servers import Apache, Lighttpd, Nginx

def spawn_fcgi(program, socket_path, log_path):
    """The program as a FastCGI application held by spawn-fcgi on the Unix
    socket socket_path, run as the server user from /: spawn-fcgi makes the
    socket and becomes the program (-n), so its process is the program's."""
    return start_on_socket([find_program("spawn-fcgi"), "-n", "-s", socket_path, "--", program],
                           socket_path, log_path)



class LighttpdFastCgi(Lighttpd):
    """lighttpd with mod_fastcgi, which starts the program itself (bin-path)
    on a Unix socket in site.run as its one FastCGI process for
    /cgi-bin/kestavon. What the program sends as FCGI_STDERR goes to
    error_log (report_log)."""

    name = "lighttpd-fastcgi"
    # The directory the program runs in, which a relative line 1 of
    # pelko.cfg resolves against.
    starts_in_program_directory = True

    module = "mod_fastcgi"

    @property
    def report_log(self):
        return self.error_log

    def program_config(self):
        return f"""\
fastcgi.server = ("/cgi-bin/kestavon" => ((
    "socket" => "{self.site.run}/kestavon.sock",
    "bin-path" => "{self.site.cgi_path}",
    "max-procs" => 1,
    "check-local" => "disable",
)))
"""


class SpawnFcgi:
    """For a server class, before it among the bases: the program held by
    spawn-fcgi on a Unix socket, `socket` in site.run, started before the
    server, in the directory spawn-fcgi runs it in, /."""

    starts_in_program_directory = False

    def __init__(self, site, port=None):
        super().__init__(site, port)
        self.socket = os.path.join(site.run, "kestavon.sock")

    def start_helpers(self):
        self.processes.append(spawn_fcgi(self.site.cgi_path, self.socket,
                                         os.path.join(self.site.logs, "spawn-fcgi.out")))


class NginxFastCgi(SpawnFcgi, Nginx):
    """nginx with /cgi-bin/kestavon passed by fastcgi_pass to the program,
    which spawn-fcgi starts on a Unix socket; with keep_conn, nginx keeps its
    connections to the program open (fastcgi_keep_conn on, up to 8 idle).
    The program's FCGI_STDERR goes to error_log (report_log)."""

    name = "nginx-fastcgi"
    keep_conn = False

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


class ApacheProxyFcgi(SpawnFcgi, Apache):
    """Apache with mod_proxy_fcgi passing /cgi-bin/kestavon to the program,
    which spawn-fcgi starts on a Unix socket; mod_include's `include
    virtual` reaches it too. The program's FCGI_STDERR goes to error_log
    (report_log)."""

    name = "apache2-proxy-fcgi"
    program_modules = ("proxy", "proxy_fcgi")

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
