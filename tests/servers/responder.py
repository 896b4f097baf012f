"""kestavon as a FastCGI application on a listening socket of its own,
without a web server: the process tests' peer."""

import os
import socket

from clients import REQUEST_SECONDS
from machine import server_user
from processes import spawn, stop_process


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

