"""kestavon as a FastCGI application under nginx's fastcgi_pass: held by
spawn-fcgi on a Unix socket, with a connection to the program for each
request and with fastcgi_keep_conn on, and listening by itself (--listen)
on a Unix socket and on TCP; the ssi module's page holds the fragment."""

import os
import time

import cases
import checks
import fastcgi_servers
import machine
import processes

BEFORE = b'<HTML><BODY>\n<FONT FACE="Arial">'
AFTER = b"</FONT>\n</BODY></HTML>\n"


def open_sockets(pid):
    """How many sockets the process holds open."""
    fds = f"/proc/{pid}/fd"
    return sum(os.readlink(os.path.join(fds, fd)).startswith("socket:") for fd in os.listdir(fds))


class NginxFastCgi(cases.FastCgiServerTestCase):
    server_class = fastcgi_servers.NginxFastCgi
    pages = {"tip.shtml": BEFORE + checks.SSI_DIRECTIVE + AFTER}
    # The listener, and the connection nginx keeps (none without keep_conn).
    sockets_between_requests = 1

    def test_ssi_page_holds_the_fragment_in_place_of_the_directive(self):
        self.assert_page_holds_the_fragment("/tip.shtml", BEFORE, AFTER)

    def test_connections_to_the_program_between_requests(self):
        [pid] = processes.program_pids(self.site.cgi_path)
        for _ in range(10):
            self.assert_cgi_gives_the_fragment()
        # The program closes a connection that is not kept once it has
        # answered; wait for that, boundedly.
        for _ in range(50):
            if open_sockets(pid) == self.sockets_between_requests:
                break
            time.sleep(0.05)
        self.assertEqual(open_sockets(pid), self.sockets_between_requests)


class NginxFastCgiKeptAlive(NginxFastCgi):
    server_class = fastcgi_servers.NginxFastCgiKeptAlive
    sockets_between_requests = 2


class NginxListening(NginxFastCgi):
    server_class = fastcgi_servers.NginxListening


class NginxListeningTcp(NginxFastCgi):
    server_class = fastcgi_servers.NginxListeningTcp


if __name__ == "__main__":
    machine.main(("nginx", "nginx"), ("spawn-fcgi", "spawn-fcgi"))
