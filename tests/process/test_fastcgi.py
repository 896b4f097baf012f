"""kestavon as a FastCGI application, held to clients we did not write:
cgi-fcgi (Debian's libfcgi-bin) and Perl's FCGI::Client (libfcgi-client-perl).
The page is the CGI page, byte for byte; a run-time error ends only its
request; and the process keeps its descriptors and its memory over many
requests, serves one connection while another idles or breaks the protocol,
ends cleanly on SIGTERM, and makes few system calls per request.

The kept-alive cases need a client that keeps its connection, which neither
of those does: a few records written here stand in for a server there.
"""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import checks
import clients
import machine
import ports
from processes import killed_with_parent
from checks import BANNER, CRLF, ERROR_PAGE, HEADER, REPORT_LINE
from responder import Responder
from sites import Site

PERL_CLIENT = r"""
use strict;
use IO::Socket::UNIX;
use FCGI::Client;
my $sock = IO::Socket::UNIX->new(Peer => $ARGV[0]) or die "connect: $!";
my $client = FCGI::Client::Connection->new(sock => $sock, timeout => 20);
my ($out, $err, $status) = $client->request(
    {REQUEST_METHOD => 'POST', SCRIPT_NAME => '/cgi-bin/kestavon', QUERY_STRING => 'a=1',
     CONTENT_LENGTH => 9}, 'body=text');
binmode STDOUT;
print pack('N', length($out // '')), $out // '', pack('N', length($err // '')), $err // '',
      pack('N', $status);
"""


def page(head, line):
    return HEADER + head + CRLF + BANNER + CRLF + b" ..." + line + CRLF + b"</FONT>" + CRLF


class Client:
    """What a request through a client gave: stdout, stderr, appStatus."""

    def __init__(self, out, err, status):
        self.out, self.err, self.status = out, err, status


def cgi_fcgi(responder):
    """One request through cgi-fcgi, as a CGI program run by a server."""
    env = {"REQUEST_METHOD": "GET", "SCRIPT_NAME": "/cgi-bin/kestavon", "QUERY_STRING": "",
           "PATH": os.environ.get("PATH", "")}
    done = subprocess.run(["cgi-fcgi", "-bind", "-connect", responder.address], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    # cgi-fcgi exits with the request's appStatus.
    return Client(done.stdout, done.stderr, done.returncode)


def fcgi_client(responder):
    """One request through Perl's FCGI::Client, with a body."""
    done = subprocess.run(["perl", "-e", PERL_CLIENT, responder.address], capture_output=True,
                          timeout=30)
    if done.returncode != 0:
        raise AssertionError(f"FCGI::Client failed: {done.stderr!r}")
    data = done.stdout
    n = struct.unpack(">I", data[:4])[0]
    out, data = data[4:4 + n], data[4 + n:]
    n = struct.unpack(">I", data[:4])[0]
    err, data = data[4:4 + n], data[4 + n:]
    return Client(out, err, struct.unpack(">I", data)[0])


CLIENTS = [("cgi-fcgi", cgi_fcgi), ("FCGI::Client", fcgi_client)]


# Records as a server writes them, and a reader of the answers.

def record(kind, request_id, content=b"", padding=0, version=1):
    return struct.pack(">BBHHBB", version, kind, request_id, len(content), padding, 0) + content + \
        b"\0" * padding


def pairs(params):
    out = b""
    for name, value in params.items():
        for text in (name, value):
            n = len(text)
            out += bytes([n]) if n < 128 else struct.pack(">I", n | 0x80000000)
        out += name + value
    return out


def request(request_id, keep=True, params=None, body=b""):
    params = params or {b"SCRIPT_NAME": b"/cgi-bin/kestavon", b"REQUEST_METHOD": b"GET"}
    out = record(1, request_id, struct.pack(">HB5x", 1, 1 if keep else 0))
    out += record(4, request_id, pairs(params)) + record(4, request_id)
    if body:
        out += record(5, request_id, body)
    return out + record(5, request_id)


def read_answer(connection):
    """Reads records up to an END_REQUEST: (stdout, stderr, appStatus), or
    None when the connection ends first."""
    streams = {6: b"", 7: b""}
    buffer = b""
    while True:
        while len(buffer) >= 8:
            _, kind, _, length, padding, _ = struct.unpack(">BBHHBB", buffer[:8])
            if len(buffer) < 8 + length + padding:
                break
            content = buffer[8:8 + length]
            buffer = buffer[8 + length + padding:]
            if kind in streams:
                streams[kind] += content
            elif kind == 3:
                if buffer:
                    raise AssertionError(f"bytes after END_REQUEST: {buffer!r}")
                return streams[6], streams[7], struct.unpack(">I", content[:4])[0]
        data = connection.recv(65536)
        if not data:
            return None
        buffer += data


def ask(connection, request_id=1):
    connection.sendall(request(request_id))
    return read_answer(connection)


def program_machine(path):
    """The processor the program at `path` is built for, by its ELF header,
    as os.uname() names it (None for another)."""
    with open(path, "rb") as program:
        header = program.read(20)
    return {62: "x86_64", 3: "i386", 183: "aarch64", 40: "arm"}.get(
        struct.unpack("<H", header[18:20])[0])


def descriptors(pid):
    return sorted(os.listdir(f"/proc/{pid}/fd"))


def resident_kib(pid):
    """The process's resident KiB outside its stack, and in its stack. Where
    the system puts the stack's top within a page changes from run to run,
    so a call as deep as any before may still touch one page more there."""
    outside = stack = 0
    with open(f"/proc/{pid}/smaps") as maps:
        in_stack = False
        for line in maps:
            if re.match(r"[0-9a-f]+-[0-9a-f]+ ", line):
                in_stack = line.rstrip().endswith("[stack]")
            elif line.startswith("Rss:"):
                kib = int(line.split()[1])
                if in_stack:
                    stack += kib
                else:
                    outside += kib
    return outside, stack


class FastCgiTest(unittest.TestCase):
    def setUp(self):
        self.site = Site(lines=b"first line\r\nsecond\r\nthe third line\r\n")
        self.responder = Responder(self.site)

    def tearDown(self):
        self.responder.stop()
        self.site.close()

    def cgi_page(self):
        """The page of a CGI run over the same files."""
        done = subprocess.run([self.site.cgi_path], stdin=subprocess.DEVNULL, capture_output=True,
                              cwd="/", timeout=30)
        return done.stdout

    def test_the_page_is_the_cgi_page_and_every_line_is_reached(self):
        for name, ask_once in CLIENTS:
            with self.subTest(client=name):
                self.site.write_lines(b"the one line\r\n")
                one = ask_once(self.responder)
                self.assertEqual((one.out, one.err, one.status), (self.cgi_page(), b"", 0))
                self.assertEqual(one.out, page(self.site.head, b"the one line"))
                self.site.write_lines(b"first line\r\nsecond\r\nthe third line\r\n")
                pages = {page(self.site.head, line) for line in self.site.lines}
                seen = set()
                for _ in range(300):
                    answer = ask_once(self.responder)
                    self.assertIn(answer.out, pages)
                    self.assertEqual((answer.err, answer.status), (b"", 0))
                    seen.add(answer.out)
                    if seen == pages:
                        break
                self.assertEqual(seen, pages)

    def test_the_error_page(self):
        self.site.remove_config()
        for name, ask_once in CLIENTS:
            with self.subTest(client=name):
                answer = ask_once(self.responder)
                self.assertEqual((answer.out, answer.err, answer.status),
                                 (HEADER + ERROR_PAGE, b"", 0))

    def test_a_lines_file_that_fails_ends_its_request_and_the_next_is_sound(self):
        for name, ask_once in CLIENTS:
            with self.subTest(client=name):
                os.rename(self.site.lines_path, self.site.lines_path + ".away")
                failed = ask_once(self.responder)
                # What the page wrote before the stop, then the report.
                self.assertEqual(failed.out, HEADER + self.site.head + CRLF)
                self.assertRegex(failed.err, b"^" + REPORT_LINE.pattern + b"$")
                self.assertEqual(checks.REPORT.match(failed.err).group(1), b"2")
                self.assertEqual(failed.status, 2)
                os.rename(self.site.lines_path + ".away", self.site.lines_path)
                sound = ask_once(self.responder)
                self.assertIn(sound.out, {page(self.site.head, line) for line in self.site.lines})
                self.assertEqual((sound.err, sound.status), (b"", 0))

    def assert_resident_as(self, pid, before):
        outside, stack = resident_kib(pid)
        self.assertEqual(outside, before[0])
        self.assertLessEqual(stack, before[1] + 4)

    def test_ten_thousand_requests_leave_descriptors_and_memory_where_they_were(self):
        pid = self.responder.pids[0]
        with self.responder.connect() as kept:
            # Every path the requests below take, once, before the count.
            os.rename(self.site.lines_path, self.site.lines_path + ".away")
            for _ in range(10):
                self.assertEqual(ask(kept)[2], 2)
            os.rename(self.site.lines_path + ".away", self.site.lines_path)
            for _ in range(100):
                self.assertEqual(ask(kept)[2], 0)
            fds, rss = descriptors(pid), resident_kib(pid)
            for i in range(10000):
                # Failing requests among them: a stop leaves no handle open.
                if i == 5000:
                    os.rename(self.site.lines_path, self.site.lines_path + ".away")
                if i == 5100:
                    os.rename(self.site.lines_path + ".away", self.site.lines_path)
                out, _, status = ask(kept, request_id=1 + i % 65535)
                self.assertEqual(status, 2 if 5000 <= i < 5100 else 0)
            self.assertEqual(descriptors(pid), fds)
            self.assert_resident_as(pid, rss)
        # And a new connection for each request, once the kept one is gone.
        for _ in range(100):
            if len(descriptors(pid)) < len(fds):
                break
            time.sleep(0.05)
        fds = descriptors(pid)
        for _ in range(1000):
            with self.responder.connect() as once:
                once.sendall(request(1, keep=False))
                self.assertIsNotNone(read_answer(once))
                self.assertEqual(once.recv(1), b"")  # closed: no FCGI_KEEP_CONN
        self.assertEqual(descriptors(pid), fds)
        self.assert_resident_as(pid, rss)

    def test_an_idle_or_broken_connection_holds_no_other_back(self):
        with self.responder.connect() as idle, self.responder.connect() as half, \
                self.responder.connect() as bad, self.responder.connect() as active:
            half.sendall(request(1)[:20])
            bad.sendall(record(5, 1, version=2))
            self.assertEqual(bad.recv(1), b"")  # a wrong version closes its connection
            for i in range(50):
                out, err, status = ask(active, request_id=i + 1)
                self.assertEqual((err, status), (b"", 0))
            # The half request is still taken up where it stopped.
            half.sendall(request(1)[20:])
            self.assertEqual(read_answer(half)[2], 0)
            idle.sendall(request(3))
            self.assertEqual(read_answer(idle)[2], 0)

    def test_sigterm_answers_what_is_under_way_then_ends_with_status_0(self):
        with self.responder.connect() as half:
            half.sendall(request(1)[:20])
            time.sleep(0.2)
            os.kill(self.responder.pids[0], signal.SIGTERM)
            time.sleep(0.2)
            self.assertIsNone(self.responder.processes[0].poll())
            half.sendall(request(1)[20:])
            self.assertEqual(read_answer(half)[2], 0)
            self.assertEqual(half.recv(1), b"")  # then closed
        self.assertEqual(self.responder.processes[0].wait(timeout=10), 0)
        with open(self.responder.error_log, "rb") as log:
            self.assertEqual(log.read(), b"")

    def test_system_calls_per_request_on_a_kept_alive_connection(self):
        strace = shutil.which("strace")
        if strace is None:
            self.fail("strace is missing")
        pid = self.responder.pids[0]
        trace = os.path.join(self.site.root, "strace.txt")
        with self.responder.connect() as kept:
            self.assertIsNotNone(ask(kept))
            tracer = subprocess.Popen([strace, "-qq", "-o", trace, "-p", str(pid)],
                                      stderr=subprocess.DEVNULL)
            time.sleep(0.5)  # attached
            for i in range(50):
                self.assertEqual(ask(kept, request_id=i + 1)[2], 0)
            time.sleep(0.2)
            tracer.send_signal(signal.SIGINT)
            tracer.wait(timeout=10)
        with open(trace) as text:
            calls = [line.split("(")[0] for line in text if "(" in line]
        # Each request from the wait that brings it to the next wait; the
        # first and the last wait are cut by the attaching and detaching.
        starts = [i for i, call in enumerate(calls) if call == "epoll_pwait"]
        requests = [calls[a:b] for a, b in zip(starts, starts[1:])]
        self.assertGreaterEqual(len(requests), 49)
        # The clock is read through the vDSO, without a system call, but
        # where the process has none (under an emulator).
        clock_calls = {"clock_gettime", "clock_gettime64"}
        for calls in requests:
            budget = 10 + len(clock_calls.intersection(calls))
            self.assertLessEqual(len(calls), budget, calls)
            self.assertEqual(calls, requests[0])
        print(f"system calls per request on a kept-alive connection: {len(requests[0])}: "
              f"{' '.join(requests[0])}")
        if program_machine(machine.PROGRAM) == "x86_64":
            self.assertEqual(requests[0], [
                "epoll_pwait",    # the request is in
                "recvfrom",       # all of it
                "open", "read", "close",  # pelko.cfg
                "open", "lseek", "pread64", "close",  # the lines file: its size, the block
                "sendto",         # the answer, whole
            ])


def process_status(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return line.split()[1]
    return None


FORBIDDEN_CALL_PROGRAM = os.environ.get("KESTAVON_FORBIDDEN_CALL_PROGRAM", "")
# The numbers of the calls the hooked program makes, on the processors this
# suite runs on.
FORBIDDEN_CALL_NUMBERS = {
    "x86_64": {"execve": 59, "socket": 41, "create": 257},
    "aarch64": {"execve": 221, "socket": 198, "create": 56},
    "i386": {"execve": 11, "socket": 359, "create": 295},
}


class ConfinementTest(unittest.TestCase):
    """Once it serves, the responder can make only the calls serving makes."""

    def setUp(self):
        self.site = Site(lines=b"the one line\r\n")

    def tearDown(self):
        self.site.close()

    def test_it_serves_confined_and_unconfined_when_the_environment_asks(self):
        for env, confined in (({}, True), ({"KESTAVON_NO_SANDBOX": "1"}, False),
                              ({"KESTAVON_NO_SANDBOX": "0"}, True)):
            with self.subTest(env=env), Responder(self.site, env=env) as responder:
                with responder.connect() as kept:
                    for i in range(3):
                        self.assertEqual(ask(kept, request_id=i + 1)[2], 0)
                pid = responder.pids[0]
                self.assertEqual(process_status(pid, "NoNewPrivs"), "1" if confined else "0")
                self.assertEqual(process_status(pid, "Seccomp"), "2" if confined else "0")
                self.assertEqual(responder.stop(), [0])
                with open(responder.error_log, "rb") as log:
                    said = log.read()
                os.remove(responder.error_log)
                self.assertEqual(said, b"" if confined else
                                 b"kestavon: serving unconfined, as KESTAVON_NO_SANDBOX=1 asks.\r\n")

    def test_a_forbidden_call_in_a_request_ends_the_process_with_its_report(self):
        if not FORBIDDEN_CALL_PROGRAM:
            self.skipTest("no test build with the hook beside this program")
        self.assertTrue(os.access(FORBIDDEN_CALL_PROGRAM, os.X_OK), FORBIDDEN_CALL_PROGRAM)
        processor = program_machine(FORBIDDEN_CALL_PROGRAM)
        numbers = FORBIDDEN_CALL_NUMBERS.get(processor)
        if numbers is None:
            self.skipTest(f"no call numbers for {processor}")
        site = Site(program=FORBIDDEN_CALL_PROGRAM, lines=b"the one line\r\n")
        self.addCleanup(site.close)
        trigger = os.path.join(site.run, "forbidden-call")
        made = os.path.join(site.run, "made")
        for call, argument in (("execve", f"echo > {made}"), ("socket", ""), ("create", made)):
            with self.subTest(call=call):
                with Responder(site, env={"KESTAVON_FORBIDDEN_CALL": trigger}) as responder:
                    with responder.connect() as kept:
                        self.assertEqual(ask(kept)[2], 0)  # confined, and serving
                        with open(trigger, "w") as text:
                            text.write(f"{call} {argument}")
                        kept.sendall(request(2))
                        self.assertIsNone(read_answer(kept))  # closed unanswered
                    self.assertEqual(responder.processes[0].wait(timeout=10), 217)
                    os.remove(trigger)
                    with open(responder.error_log, "rb") as log:
                        said = log.read()
                    os.remove(responder.error_log)
                    self.assertRegex(said, rb"^Runtime error 217 at [0-9A-F]{8} \(system call#" +
                                     str(numbers[call]).encode() +
                                     rb"\) \(Exception E0000001\) TID=[0-9]+\.\r\n$")
                    self.assertFalse(os.path.exists(made))


class FastCgiStartTest(unittest.TestCase):
    """How the program tells FastCGI from CGI, and the web server's
    addresses."""

    def setUp(self):
        self.site = Site(lines=b"the one line\r\n")

    def tearDown(self):
        self.site.close()

    def test_socket_activation_counts_only_for_its_own_process(self):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        path = os.path.join(self.site.run, "activated.sock")
        listener.bind(path)
        listener.listen(8)
        if listener.fileno() != 3:
            os.dup2(listener.fileno(), 3)
        try:
            # LISTEN_PID names another process: a CGI run, whatever fd 3 is.
            cgi = subprocess.run([self.site.cgi_path], stdin=subprocess.DEVNULL, pass_fds=(3,),
                                 env={"LISTEN_FDS": "1", "LISTEN_PID": "1"}, capture_output=True,
                                 cwd="/", timeout=30)
            self.assertEqual(cgi.stdout, page(self.site.head, b"the one line"))
            # Its own id: it serves on fd 3, standard input /dev/null.
            served = subprocess.Popen(
                ["sh", "-c", 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0"', self.site.cgi_path],
                stdin=subprocess.DEVNULL, pass_fds=(3,), cwd="/", start_new_session=True, preexec_fn=killed_with_parent)
            try:
                responder = type("Address", (), {"address": path})
                answer = cgi_fcgi(responder)
                self.assertEqual((answer.out, answer.status), (cgi.stdout, 0))
                # An empty line 1 reads standard input, which cannot be
                # positioned here, as under CGI with a pipe.
                self.site.write_config(lines_path=b"")
                answer = cgi_fcgi(responder)
                self.assertEqual(checks.REPORT.match(answer.err).group(1), b"29")
                self.assertEqual(answer.status, 29)
            finally:
                served.send_signal(signal.SIGTERM)
                self.assertEqual(served.wait(timeout=10), 0)
        finally:
            if listener.fileno() != 3:
                os.close(3)
            listener.close()

    def test_fcgi_web_server_addrs_is_obeyed_on_tcp(self):
        with Responder(self.site, tcp=True, processes=2,
                       env={"FCGI_WEB_SERVER_ADDRS": "10.1.1.1, 127.0.0.2"}) as responder:
            for _ in range(20):
                with responder.connect(source="127.0.0.2") as allowed:
                    self.assertEqual(ask(allowed)[2], 0)
            with responder.connect(source="127.0.0.1") as refused:
                refused.sendall(request(1))
                try:
                    self.assertEqual(refused.recv(1), b"")
                except ConnectionResetError:
                    pass
            self.assertEqual(responder.stop(), [0, 0])


def ipv6_loopback():
    """Whether ::1 can be bound here."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


class ListenTest(unittest.TestCase):
    """--listen: the program makes its own listening socket, on TCP or a
    Unix socket, and a command line it cannot take is a usage message, never
    a page. Under CGI no argument is read."""

    def setUp(self):
        self.site = Site(lines=b"the one line\r\n")
        self.processes = []
        self.env = {"PATH": os.environ.get("PATH", "")}

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stderr.close()
        self.site.close()

    def run_program(self, *arguments, env=None):
        return subprocess.run([self.site.cgi_path, *arguments], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd="/", env=env or self.env, timeout=30)

    def start(self, *arguments):
        """The program started with `arguments`, once its socket listens."""
        process = subprocess.Popen([self.site.cgi_path, *arguments], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd="/",
                                   env=self.env, start_new_session=True, preexec_fn=killed_with_parent)
        self.processes.append(process)
        return process

    def connect(self, family, address, process):
        """A connection to the address, boundedly retried while the program
        starts."""
        for _ in range(400):
            if process.poll() is not None:
                self.fail(f"ended with {process.returncode}: {process.stderr.read()!r}")
            connection = socket.socket(family, socket.SOCK_STREAM)
            connection.settimeout(clients.REQUEST_SECONDS)
            try:
                connection.connect(address)
                return connection
            except OSError:
                connection.close()
                time.sleep(0.05)
        self.fail(f"nothing listens on {address}")

    def stop(self, process):
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=10), 0)
        self.assertEqual(process.stderr.read(), b"")

    def test_serves_on_tcp_and_unix_addresses(self):
        cgi = self.run_program()
        self.assertEqual(cgi.stdout, page(self.site.head, b"the one line"))
        path = os.path.join(self.site.run, "listen.sock")
        port = ports.free_port()
        cases = [(socket.AF_INET, f"127.0.0.1:{port}", ("127.0.0.1", port)),
                 (socket.AF_UNIX, path, path)]
        if ipv6_loopback():
            port6 = ports.free_port()
            cases.append((socket.AF_INET6, f"[::1]:{port6}", ("::1", port6)))
        for family, text, address in cases:
            with self.subTest(address=text):
                process = self.start("--listen", text)
                with self.connect(family, address, process) as connection:
                    for i in range(3):
                        self.assertEqual(ask(connection, request_id=i + 1), (cgi.stdout, b"", 0))
                if family != socket.AF_INET6:
                    # cgi-fcgi, a client we did not write, sees the CGI page.
                    responder = type("Address", (), {"address": text})
                    answer = cgi_fcgi(responder)
                    self.assertEqual((answer.out, answer.err, answer.status), (cgi.stdout, b"", 0))
                self.stop(process)

    def test_a_listen_run_is_confined_unless_its_environment_turns_that_off(self):
        path = os.path.join(self.site.run, "confined.sock")
        for off, said in ((False, b""),
                          (True, b"kestavon: serving unconfined, as KESTAVON_NO_SANDBOX=1 asks.\r\n")):
            with self.subTest(turned_off=off):
                self.env = {"PATH": os.environ.get("PATH", "")}
                if off:
                    self.env["KESTAVON_NO_SANDBOX"] = "1"
                process = self.start("--listen", path)
                with self.connect(socket.AF_UNIX, path, process) as connection:
                    self.assertEqual(ask(connection)[2], 0)
                self.assertEqual(process_status(process.pid, "NoNewPrivs"), "0" if off else "1")
                self.assertEqual(process_status(process.pid, "Seccomp"), "0" if off else "2")
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(timeout=10), 0)
                self.assertEqual(process.stderr.read(), said)

    def test_a_unix_sockets_mode_and_owner_and_one_left_behind(self):
        name, uid, gid = machine.server_user()
        path = os.path.join(self.site.run, "owned.sock")
        # A socket that an ended process left: taken over.
        left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        left.bind(path)
        left.close()
        process = self.start("--listen", path, "--socket-mode", "640",
                             "--socket-owner", f"{name}:{gid}")
        self.connect(socket.AF_UNIX, path, process).close()
        st = os.lstat(path)
        self.assertEqual((oct(st.st_mode & 0o7777), st.st_uid, st.st_gid), (oct(0o640), uid, gid))
        # Another start on the same path, where one listens, is refused with
        # the system's code (98, EADDRINUSE) and a report; so is a path in a
        # directory that does not exist (2).
        for where, code in ((path, 98), (os.path.join(self.site.run, "none", "k.sock"), 2)):
            refused = self.run_program("--listen", where)
            self.assertEqual(refused.returncode, code, refused.stderr)
            self.assertEqual(checks.REPORT.match(refused.stderr).group(1), str(code).encode())
            self.assertEqual(refused.stdout, b"")
        self.stop(process)
        # A file of any other kind at the path is kept.
        regular = os.path.join(self.site.run, "regular")
        with open(regular, "wb") as f:
            f.write(b"kept")
        self.assertEqual(self.run_program("--listen", regular).returncode, 98)
        with open(regular, "rb") as f:
            self.assertEqual(f.read(), b"kept")

    def test_a_command_line_that_cannot_be_taken_is_a_usage_message_and_status_64(self):
        path = os.path.join(self.site.run, "x.sock")
        for arguments in (["--listen"], ["--help"], ["x"], ["--listen", "127.0.0.1:65536"],
                          ["--listen", "127.0.0.1"], ["--listen", "localhost:9000"],
                          ["--listen", "::1:9000"], ["--listen", "/" + "x" * 200],
                          ["--listen", path, "--socket-mode", "u+rw"],
                          ["--listen", path, "--socket-owner", "no-such-user-at-all"],
                          ["--listen", "127.0.0.1:9000", "--socket-mode", "600"],
                          ["--socket-owner", "root"]):
            with self.subTest(arguments=arguments):
                done = self.run_program(*arguments)
                self.assertEqual(done.returncode, 64, done.stderr)
                self.assertEqual(done.stdout, b"")
                self.assertRegex(done.stderr, rb"\Akestavon: [^\n]+\nusage: kestavon \[--listen")
                self.assertFalse(os.path.exists(path))

    def test_under_cgi_no_argument_is_read(self):
        # A server may pass a visitor's query string as the arguments.
        env = dict(self.env, GATEWAY_INTERFACE="CGI/1.1", REQUEST_METHOD="GET",
                   QUERY_STRING="--listen+127.0.0.1:9")
        cgi = self.run_program(env=env)
        self.assertEqual(cgi.stdout, page(self.site.head, b"the one line"))
        path = os.path.join(self.site.run, "never.sock")
        for arguments in (["--listen", path], ["--help"], ["--listen"]):
            done = self.run_program(*arguments, env=env)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, cgi.stdout, b""))
            self.assertFalse(os.path.exists(path))


def raise_descriptor_limit(wanted):
    """Raises this process's descriptor limit to `wanted` at least, as far
    as the hard limit lets it; fails the test where it cannot."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        if hard != resource.RLIM_INFINITY and hard < wanted:
            raise unittest.SkipTest(f"the descriptor limit is {hard}, below {wanted}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


class PressureTest(unittest.TestCase):
    """The responder under load it must not lose a request to: a burst of
    more connections than its table holds, a table full of peers that
    trickle, and a stop with requests waiting."""

    def setUp(self):
        raise_descriptor_limit(8192)
        self.site = Site(lines=b"the one line\r\n")
        self.process = None
        self.connections = []

    def tearDown(self):
        for connection in self.connections:
            connection.close()
        if self.process is not None:
            if self.process.poll() is None:
                self.process.kill()
            self.process.wait()
            self.process.stderr.close()
        self.site.close()

    def start(self, tcp):
        """The program listening by itself; returns (family, address)."""
        if tcp:
            port = ports.free_port()
            text, family, address = f"127.0.0.1:{port}", socket.AF_INET, ("127.0.0.1", port)
        else:
            text = address = os.path.join(self.site.run, "pressure.sock")
            family = socket.AF_UNIX
        self.process = subprocess.Popen([self.site.cgi_path, "--listen", text],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, cwd="/", start_new_session=True, preexec_fn=killed_with_parent,
                                        env={"PATH": os.environ.get("PATH", "")})
        for _ in range(400):
            probe = socket.socket(family, socket.SOCK_STREAM)
            try:
                probe.connect(address)
                probe.close()
                return family, address
            except OSError:
                probe.close()
                time.sleep(0.05)
        self.fail(f"nothing listens on {text}")

    def connect(self, family, address, timeout=clients.REQUEST_SECONDS):
        connection = socket.socket(family, socket.SOCK_STREAM)
        connection.settimeout(timeout)
        connection.connect(address)
        self.connections.append(connection)
        return connection

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=10)
        self.assertEqual(self.process.stderr.read(), b"")
        return status

    def test_a_burst_beyond_the_table_loses_no_request(self):
        burst = 4000
        for tcp in (False, True):
            with self.subTest(tcp=tcp):
                family, address = self.start(tcp)
                # Each sends its request as soon as it is connected, as a
                # server does: one that stays silent past a second's grace
                # may be closed for room, and 4,000 connects can take longer.
                peers = []
                for _ in range(burst):
                    peers.append(self.connect(family, address))
                    peers[-1].sendall(request(1, keep=False))
                answered = sum(1 for peer in peers
                               if (read_answer(peer) or (None, None, None))[2] == 0)
                self.assertEqual(answered, burst)
                for peer in peers:
                    peer.close()
                self.connections.clear()
                self.assertEqual(self.stop(), 0)
                self.process.stderr.close()
                self.process = None

    def test_a_client_is_answered_while_the_table_is_full_of_trickling_ones(self):
        family, address = self.start(False)
        stream = request(1)
        trickling = [self.connect(family, address) for _ in range(1024)]
        closed = 0
        probes = 3
        for sent in range(probes):
            for peer in list(trickling):
                try:
                    peer.sendall(stream[sent:sent + 1])
                except OSError:
                    trickling.remove(peer)
                    closed += 1
            time.sleep(0.5)
            # Answered long before any trickler's deadline could free a slot:
            # the oldest trickler makes room.
            with self.connect(family, address, timeout=5) as probe:
                self.assertEqual(ask(probe)[2], 0)
        self.assertLessEqual(closed, probes)
        self.assertEqual(self.stop(), 0)

    def test_sigterm_answers_every_whole_request_waiting_then_ends_with_status_0(self):
        family, address = self.start(False)
        waiting = 96
        peers = [self.connect(family, address) for _ in range(waiting)]
        for peer in peers:  # taken, and kept between requests
            self.assertEqual(ask(peer)[2], 0)
        # A client that pipelines without end, from a thread of its own.
        pipeliner = self.connect(family, address)
        import threading
        done = threading.Event()

        def pipeline():
            try:
                while not done.is_set():
                    pipeliner.sendall(request(1) * 16)
            except OSError:
                pass

        self.process.send_signal(signal.SIGSTOP)
        try:
            for peer in peers:
                peer.sendall(request(2))
            thread = threading.Thread(target=pipeline)
            thread.start()
            time.sleep(0.2)
            self.process.send_signal(signal.SIGTERM)
        finally:
            self.process.send_signal(signal.SIGCONT)
        try:
            answers = [read_answer(peer) for peer in peers]
            self.assertEqual(sum(1 for a in answers if a is not None and a[2] == 0), waiting)
            for peer in peers:
                self.assertEqual(peer.recv(1), b"")  # then closed
            self.assertEqual(self.process.wait(timeout=5), 0)
        finally:
            done.set()
            thread.join(timeout=10)
        self.assertEqual(self.process.stderr.read(), b"")

    def test_a_second_sigterm_ends_the_stop_at_once(self):
        family, address = self.start(False)
        half = self.connect(family, address)
        half.sendall(request(1)[:20])
        time.sleep(0.2)
        self.process.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        self.assertIsNone(self.process.poll())  # the request under way holds it
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(timeout=2), 128 + signal.SIGTERM)


def children(pid):
    """The ids of the processes whose parent is `pid`."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid and fields[0] != "Z":
                    found.append(int(name))
            except (OSError, IndexError, ValueError):
                pass
    return sorted(found)


class WorkersTest(unittest.TestCase):
    """--workers: a supervisor and its workers on one listener."""

    def setUp(self):
        self.site = Site(lines=b"the one line\r\n")
        self.path = os.path.join(self.site.run, "workers.sock")
        self.log = os.path.join(self.site.logs, "workers.log")
        with open(self.log, "wb") as log:
            self.supervisor = subprocess.Popen(
                [self.site.cgi_path, "--listen", self.path, "--workers", "4"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log, cwd="/",
                start_new_session=True, preexec_fn=killed_with_parent, env={"PATH": os.environ.get("PATH", "")})

    def tearDown(self):
        if self.supervisor.poll() is None:
            self.supervisor.kill()
            self.supervisor.wait()
        self.site.close()

    def workers(self, count):
        """The supervisor's workers, once there are `count` of them."""
        for _ in range(200):
            found = children(self.supervisor.pid)
            if len(found) == count:
                return found
            time.sleep(0.05)
        self.fail(f"{count} workers wanted, {len(children(self.supervisor.pid))} found")

    def ask_many(self, count):
        for _ in range(200):
            if os.path.exists(self.path):
                break
            time.sleep(0.05)
        for i in range(count):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                connection.settimeout(clients.REQUEST_SECONDS)
                connection.connect(self.path)
                self.assertEqual(ask(connection, request_id=i + 1)[2], 0)

    def test_workers_serve_one_listener_and_one_that_dies_is_started_again(self):
        first = self.workers(4)
        self.ask_many(40)
        os.kill(first[1], signal.SIGKILL)
        for _ in range(100):
            now = children(self.supervisor.pid)
            if len(now) == 4 and first[1] not in now:
                break
            time.sleep(0.05)
        now = self.workers(4)
        self.assertNotIn(first[1], now)
        self.assertEqual(sorted(set(first) & set(now)), sorted(set(first) - {first[1]}))
        self.ask_many(40)
        with open(self.log, "rb") as log:
            self.assertEqual(log.read(), f"kestavon: worker {first[1]} ended by signal 9; "
                                         "another starts in its place.\r\n".encode())
        self.supervisor.send_signal(signal.SIGTERM)
        self.assertEqual(self.supervisor.wait(timeout=10), 0)
        # It waited for them: every worker has ended.
        self.assertEqual([w for w in now if os.path.exists(f"/proc/{w}")], [])

    def test_a_worker_that_faults_is_started_again_with_its_report_in_the_log(self):
        if not FORBIDDEN_CALL_PROGRAM:
            self.skipTest("no test build with the hook beside this program")
        self.supervisor.kill()
        self.supervisor.wait()
        site = Site(program=FORBIDDEN_CALL_PROGRAM, lines=b"the one line\r\n")
        self.addCleanup(site.close)
        path = os.path.join(site.run, "hooked.sock")
        trigger = os.path.join(site.run, "forbidden-call")
        log_path = os.path.join(site.logs, "hooked.log")
        with open(log_path, "wb") as log:
            self.supervisor = subprocess.Popen(
                [site.cgi_path, "--listen", path, "--workers", "2"], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=log, cwd="/", start_new_session=True, preexec_fn=killed_with_parent,
                env={"PATH": os.environ.get("PATH", ""), "KESTAVON_FORBIDDEN_CALL": trigger})
        self.path = path
        first = self.workers(2)
        self.ask_many(4)
        with open(trigger, "w") as text:
            text.write("socket ")
        # The request that meets the hook goes unanswered, and its worker ends.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(clients.REQUEST_SECONDS)
            connection.connect(path)
            connection.sendall(request(1))
            self.assertIsNone(read_answer(connection))
        os.remove(trigger)
        for _ in range(100):
            now = children(self.supervisor.pid)
            if len(now) == 2 and set(now) != set(first):
                break
            time.sleep(0.05)
        [faulted] = sorted(set(first) - set(now))
        self.ask_many(10)
        with open(log_path, "rb") as log:
            said = log.read()
        self.assertRegex(said, rb"\ARuntime error 217 at [0-9A-F]{8} \(system call#[0-9]+\) "
                               rb"\(Exception E0000001\) TID=[0-9]+\.\r\nkestavon: worker " +
                         str(faulted).encode() +
                         rb" ended with status 217; another starts in its place\.\r\n\Z")
        self.supervisor.send_signal(signal.SIGTERM)
        self.assertEqual(self.supervisor.wait(timeout=10), 0)

    def test_the_supervisor_and_every_worker_are_confined(self):
        first = self.workers(4)
        self.ask_many(8)
        os.kill(first[0], signal.SIGKILL)
        for _ in range(100):
            if first[0] not in children(self.supervisor.pid):
                break
            time.sleep(0.05)
        now = self.workers(4)
        self.ask_many(8)
        # One filter each; the worker started again has its supervisor's
        # too, beneath its own.
        for pid in [self.supervisor.pid] + now:
            self.assertEqual(process_status(pid, "NoNewPrivs"), "1")
            self.assertEqual(process_status(pid, "Seccomp"), "2")
            self.assertEqual(process_status(pid, "Seccomp_filters"),
                             "2" if pid not in first and pid != self.supervisor.pid else "1")

    def test_a_worker_stops_when_its_supervisor_is_killed(self):
        workers = self.workers(4)
        self.supervisor.kill()
        self.supervisor.wait()
        for _ in range(100):
            alive = [w for w in workers if os.path.exists(f"/proc/{w}")]
            if not alive:
                break
            time.sleep(0.05)
        self.assertEqual(alive, [])


def perl_has_fcgi_client():
    return subprocess.run(["perl", "-MFCGI::Client", "-e", "1"], capture_output=True).returncode == 0


if __name__ == "__main__":
    try:
        subprocess.run([machine.PROGRAM], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=30)
    except OSError as error:
        # A 32-bit program on a kernel built without 32-bit support, say.
        print(f"SKIPPED: {machine.PROGRAM} does not run on this kernel: {error}")
        sys.exit(machine.SKIP_STATUS)
    if not perl_has_fcgi_client():
        message = "needs the Debian package libfcgi-client-perl"
        if machine.in_ci():
            print(f"FAILED: {message}", file=sys.stderr)
            sys.exit(1)
        print(f"SKIPPED: {message}")
        sys.exit(machine.SKIP_STATUS)
    machine.main(("cgi-fcgi", "libfcgi-bin"), ("strace", "strace"))
