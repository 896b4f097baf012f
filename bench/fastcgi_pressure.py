"""The responder under pressure, and its workers, in turns.

- workers: kestavon --listen on a Unix socket with --workers 1, 2, 4 and 8
  (as far as the processors go), taking turns in rounds, every second round
  in the reverse order; in each turn bench/fastcgi_load (8 client
  processes, 8 kept connections each: 64) sends requests for SECONDS and
  counts the answers a second. Goal: N workers answer at least 0.8 x N
  times what one does, up to the processors there are.
- burst: 4,000 connections, each sending one request, at one process on a
  Unix and on a TCP socket; lost = requests unanswered. Goal: 0.
- trickle: 1,024 and 4,096 connections that send a request a byte at a
  time, one byte every 5 s; a probe client connects and asks every 2 s;
  probe_ms = the slowest probe's answer. Goal: within 1,000 ms.
- stop: 96 kept connections each with a whole request sent while the
  process is stopped (SIGSTOP), then SIGTERM and SIGCONT; answered = of the
  96, exit_ms = from SIGTERM to its end. Goals: 96, within 5,000 ms.
- bigline: a lines file of one 1 GiB line (in a temporary folder, deleted
  after); the seconds until 8 CGI runs started at once have all ended,
  and until 8 clients of --workers 8, each sending one request at once,
  have all been answered, taking turns in rounds; ratio = the median of
  each round's second over its first. Goal: 1.5 at most.
- nginx: nginx (one process, no kept upstream connections) passing each
  request to kestavon --listen on TCP; ab -n 40000 at -c 3000 and -c 5000;
  non200 and bad_gateway = answers, by nginx's access log, that were not
  200 and that were 502; ab_failed = ab's failed requests, apart from
  those whose length differs from the first (every page shows its own
  line). Goal: 0 502s.

Usage: bench/fastcgi_pressure.py PROGRAM_DIR LOAD RAW_DIR [MODE...], where
PROGRAM_DIR holds kestavon and its pelko.cfg, LOAD is the built
fastcgi_load and MODE one of workers, burst, trickle, stop, bigline and
nginx (default: all). Appends to RAW_DIR/values.tsv "fastcgi-METRIC", size
the case, program "fastcgi".
"""

import errno
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("FASTCGI_PRESSURE_ROUNDS", "3"))
SECONDS = os.environ.get("FASTCGI_PRESSURE_SECONDS", "5")
TRICKLE_SECONDS = float(os.environ.get("FASTCGI_TRICKLE_SECONDS", "20"))


def record(kind, request_id, content=b""):
    return struct.pack(">BBHHBB", 1, kind, request_id, len(content), 0, 0) + content


# The parameters of every request: kestavon's responder and the library's
# peer need none, fcgiwrap runs the program that SCRIPT_FILENAME names.
# Set once in main, from the program's path.
PARAMS = b""


def pairs(**values):
    return b"".join(bytes([len(k), len(v)]) + k.encode() + v.encode() for k, v in values.items())


def request(request_id=1, keep=True):
    return (record(1, request_id, struct.pack(">HB5x", 1, 1 if keep else 0)) +
            (record(4, request_id, PARAMS) if PARAMS else b"") + record(4, request_id) + record(5, request_id))


def answered(connection, until=None):
    """Whether an END_REQUEST with status 0 comes before the end, and before
    the monotonic time UNTIL."""
    buffer = b""
    while True:
        if until is not None:
            connection.settimeout(max(0.001, until - time.monotonic()))
        while len(buffer) >= 8:
            _, kind, _, length, padding, _ = struct.unpack(">BBHHBB", buffer[:8])
            if len(buffer) < 8 + length + padding:
                break
            if kind == 3:
                return struct.unpack(">I", buffer[8:12])[0] == 0
            buffer = buffer[8 + length + padding:]
        try:
            data = connection.recv(65536)
        except OSError:
            return False
        if not data:
            return False
        buffer += data


class Program:
    """A responder started on ADDRESS (a Unix socket's path or HOST:PORT);
    COMMAND(ADDRESS) gives its command line."""

    def __init__(self, command, address):
        self.address = address
        self.family = socket.AF_UNIX if address.startswith("/") else socket.AF_INET
        self.target = address if self.family == socket.AF_UNIX else (
            address.split(":")[0], int(address.split(":")[1]))
        if self.family == socket.AF_UNIX and os.path.exists(address):
            os.unlink(address)
        self.process = subprocess.Popen(command(address),
                                        stdin=subprocess.DEVNULL, cwd="/",
                                        env={"PATH": os.environ.get("PATH", "")})
        for _ in range(400):
            try:
                self.connect().close()
                return
            except OSError:
                time.sleep(0.02)
        raise SystemExit(f"nothing listens on {address}")

    def connect(self, timeout=30):
        connection = socket.socket(self.family, socket.SOCK_STREAM)
        connection.settimeout(timeout)
        connection.connect(self.target)
        return connection

    def connect_soon(self, until):
        """A connection that the listener took, or None when its backlog
        stayed full until the monotonic time UNTIL; a TCP connection may
        still be under way, and a send waits for it."""
        connection = socket.socket(self.family, socket.SOCK_STREAM)
        connection.setblocking(False)
        while connection.connect_ex(self.target) == errno.EAGAIN:
            if time.monotonic() >= until:
                connection.close()
                return None
            time.sleep(0.001)
        connection.settimeout(30)
        return connection

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def kestavon(program, *extra):
    return lambda address: [program, "--listen", address, *extra]


def spawned(peer):
    """The library's peer on ADDRESS, its socket made by spawn-fcgi."""
    def command(address):
        where = ["-s", address] if address.startswith("/") else ["-a", address.split(":")[0], "-p",
                                                                  address.split(":")[1]]
        return ["spawn-fcgi", "-n", *where, "--", peer]
    return command


def fcgiwrap(address):
    return ["fcgiwrap", "-s", f"unix:{address}" if address.startswith("/") else f"tcp:{address}"]


def workers(program, load, path, put):
    counts = [n for n in (1, 2, 4, 8) if n <= os.cpu_count()]
    for turn in range(ROUNDS):
        for workers in (counts if turn % 2 == 0 else counts[::-1]):
            responder = Program(kestavon(program, "--workers", str(workers)), path)
            out = subprocess.run([load, path, "8", "8", SECONDS], capture_output=True, text=True)
            responder.stop()
            rate = dict(line.split() for line in out.stdout.splitlines())
            put("workers_requests_per_s", f"workers-{workers}", rate["requests_per_s"])


def sent(peer, data, until=None):
    """Whether DATA went out on PEER (a connection or None) before the
    monotonic time UNTIL."""
    try:
        if until is not None:
            peer.settimeout(max(0.001, until - time.monotonic()))
        peer.sendall(data)
        return True
    except (OSError, AttributeError):
        return False


def closed(peer, result):
    """RESULT, once PEER is closed: as a server closes a connection that is
    not kept at its answer's end, and a responder may wait for that."""
    peer.close()
    return result


def burst(program, load, path, put, command=None, name="fastcgi"):
    """4,000 connections, then a request on each: the unanswered ones. A
    connection that the listener's full backlog refuses for 10 s counts, as
    does a request unanswered 60 s after the burst began."""
    for address in (path, f"127.0.0.1:{free_port()}"):
        responder = Program(command or kestavon(program), address)
        until = time.monotonic() + 10
        peers = [responder.connect_soon(until) for _ in range(4000)]
        until += 50
        taken = [peer for peer in peers if sent(peer, request(keep=False), until)]
        lost = len(peers) - sum(1 for peer in taken if closed(peer, answered(peer, until)))
        responder.stop()
        put("burst_lost", "unix-4000" if address == path else "tcp-4000", lost, name)


def trickle(program, load, path, put, command=None, name="fastcgi", counts=(1024, 4096)):
    stream = request()
    for count in counts:
        responder = Program(command or kestavon(program), path)
        until = time.monotonic() + 10
        trickling = [peer for peer in (responder.connect_soon(until) for _ in range(count)) if peer]
        slowest = 0.0
        start = time.monotonic()
        given = 0
        while time.monotonic() - start < TRICKLE_SECONDS:
            if given < len(stream) and time.monotonic() - start >= 5 * given:
                for peer in trickling:
                    sent(peer, stream[given:given + 1])
                given += 1
            asked = time.monotonic()
            try:
                with responder.connect(timeout=30) as probe:
                    probe.sendall(request())
                    ok = answered(probe)
            except OSError:
                ok = False
            slowest = max(slowest, (time.monotonic() - asked) * 1000 if ok else 30000)
            time.sleep(2)
        for peer in trickling:
            peer.close()
        responder.stop()
        put("trickle_probe_ms", f"trickle-{count}", round(slowest, 1), name)


def stop(program, load, path, put, command=None, name="fastcgi", kept=True):
    """96 requests sent while the process is stopped, then SIGTERM: with
    KEPT, each on a connection that the process took and answered once
    before, else each on a new connection."""
    responder = Program(command or kestavon(program), path)
    peers = [responder.connect() for _ in range(96)] if kept else []
    for peer in peers:
        peer.sendall(request())
        answered(peer)
    responder.process.send_signal(signal.SIGSTOP)
    if not kept:
        peers = [responder.connect() for _ in range(96)]
    for peer in peers:
        peer.sendall(request(2, keep=kept))
    time.sleep(0.2)
    responder.process.send_signal(signal.SIGTERM)
    stopped = time.monotonic()
    responder.process.send_signal(signal.SIGCONT)
    count = sum(1 for peer in peers if closed(peer, answered(peer)))
    responder.process.wait(timeout=15)
    case = "stop-96" if kept else "stop-96-new"
    put("stop_answered", case, count, name)
    put("stop_exit_ms", case, round((time.monotonic() - stopped) * 1000, 1), name)
    put("stop_status", case, responder.process.returncode, name)


def bigline(program, load, path, put):
    folder = tempfile.mkdtemp(prefix="kestavon-bigline-")
    try:
        lines = os.path.join(folder, "lines.txt")
        with open(lines, "wb") as out:
            chunk = b"x" * (1 << 20)
            for _ in range(1024):
                out.write(chunk)
            out.write(b"\r\n")
        copy = os.path.join(folder, "kestavon")
        shutil.copy(program, copy)
        with open(os.path.join(folder, "pelko.cfg"), "wb") as config:
            config.write(lines.encode() + b"\r\n<FONT SIZE=\"2\">\r\n")
        responder = Program(kestavon(copy, "--workers", "8"), path)

        def cgi():
            runs = [subprocess.Popen([copy], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, cwd="/",
                                     env={"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET"})
                    for _ in range(8)]
            return sum(1 for run in runs if run.wait() != 0)

        def fastcgi():
            peers = [responder.connect(timeout=120) for _ in range(8)]
            for peer in peers:
                peer.sendall(request(keep=False))
            failed = sum(1 for peer in peers if not answered(peer))
            for peer in peers:
                peer.close()
            return failed

        seconds = {cgi: [], fastcgi: []}
        failed = 0
        for turn in range(ROUNDS):
            for target in ((cgi, fastcgi) if turn % 2 == 0 else (fastcgi, cgi)):
                start = time.monotonic()
                failed += target()
                seconds[target].append(time.monotonic() - start)
        responder.stop()
        ratios = sorted(f / c for f, c in zip(seconds[fastcgi], seconds[cgi]))
        put("bigline_cgi_s", "bigline-8", round(sorted(seconds[cgi])[ROUNDS // 2], 2))
        put("bigline_fastcgi_s", "bigline-8", round(sorted(seconds[fastcgi])[ROUNDS // 2], 2))
        put("bigline_ratio", "bigline-8", round(ratios[ROUNDS // 2], 2))
        put("bigline_failed", "bigline-8", failed)
    finally:
        shutil.rmtree(folder)


NGINX_CONFIG = """daemon off;
master_process off;
worker_processes 1;
worker_rlimit_nofile 65536;
pid {run}/nginx.pid;
error_log {run}/nginx-error.log warn;
events {{ worker_connections 16384; }}
http {{
    log_format status $status;
    access_log {run}/access.log status;
    client_body_temp_path {run}/client-body;
    fastcgi_temp_path {run}/fastcgi;
    proxy_temp_path {run}/proxy;
    uwsgi_temp_path {run}/uwsgi;
    scgi_temp_path {run}/scgi;
    server {{
        listen 127.0.0.1:{port} backlog=8192;
        location /fcgi {{ include /etc/nginx/fastcgi_params; fastcgi_pass 127.0.0.1:{upstream}; }}
    }}
}}
"""


def nginx(program, load, path, put):
    run = os.path.dirname(path)
    for concurrency in (3000, 5000):
        responder = Program(kestavon(program), f"127.0.0.1:{free_port()}")
        port = free_port()
        log = os.path.join(run, "access.log")
        if os.path.exists(log):
            os.unlink(log)
        with open(os.path.join(run, "nginx.conf"), "w") as config:
            config.write(NGINX_CONFIG.format(run=run, port=port, upstream=responder.target[1]))
        server = subprocess.Popen(["nginx", "-p", run, "-e", os.path.join(run, "nginx-error.log"),
                                   "-c", os.path.join(run, "nginx.conf")], stdin=subprocess.DEVNULL)
        for _ in range(400):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.02)
        out = subprocess.run(["ab", "-q", "-n", "40000", "-c", str(concurrency), "-r",
                              f"http://127.0.0.1:{port}/fcgi"], capture_output=True, text=True)
        server.terminate()
        server.wait()
        responder.stop()
        statuses = open(log).read().split() if os.path.exists(log) else []
        case = f"nginx-tcp-c{concurrency}"
        put("nginx_answers", case, len(statuses))
        put("nginx_non200", case, sum(1 for status in statuses if status != "200"))
        put("nginx_bad_gateway", case, statuses.count("502"))
        # ab's failures but those of length: each page shows a line of its own.
        failures = re.search(r"\(Connect: (\d+), Receive: (\d+), Length: \d+, Exceptions: (\d+)\)", out.stdout)
        put("nginx_ab_failed", case, sum(map(int, failures.groups())) if failures else
            int(re.search(r"Failed requests:\s+(\d+)", out.stdout).group(1)))


def peers(program, load, path, put):
    """The burst, 1,024 trickling connections and the stop with 96 requests
    on new connections, on kestavon, the library's peer and fcgiwrap."""
    peer = os.path.join(os.path.dirname(path), "peer")
    subprocess.run(["gcc", "-O2", "-Wall", "-Wextra", "-o", peer,
                    os.path.join(os.path.dirname(os.path.abspath(__file__)), "fastcgi_peer.c"), "-lfcgi"],
                   check=True)
    for name, command in (("fastcgi", kestavon(program)), ("libfcgi", spawned(peer)), ("fcgiwrap", fcgiwrap)):
        burst(program, load, path, put, command, name)
        trickle(program, load, path, put, command, name, counts=(1024,))
        stop(program, load, path, put, command, name, kept=False)


MODES = {"workers": workers, "burst": burst, "trickle": trickle, "stop": stop, "bigline": bigline,
         "nginx": nginx, "peers": peers}


def main():
    program_dir, load, raw = sys.argv[1:4]
    modes = sys.argv[4:] or list(MODES)
    program = os.path.join(program_dir, "kestavon")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    run = tempfile.mkdtemp(prefix="kestavon-pressure-")
    path = os.path.join(run, "k.sock")
    values = open(os.path.join(raw, "values.tsv"), "a")

    def put(metric, case, value, name="fastcgi"):
        values.write(f"fastcgi-{metric}\t{case}\t{name}\t{value}\n")
        values.flush()
        print(f"bench/fastcgi_pressure: {name} {metric} {case}: {value}", file=sys.stderr)

    global PARAMS
    PARAMS = pairs(SCRIPT_FILENAME=program, GATEWAY_INTERFACE="CGI/1.1", REQUEST_METHOD="GET")

    try:
        for mode in modes:
            MODES[mode](program, load, path, put)
    finally:
        shutil.rmtree(run)


if __name__ == "__main__":
    main()
