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

Usage: bench/fastcgi_pressure.py PROGRAM_DIR LOAD RAW_DIR, where PROGRAM_DIR
holds kestavon and its pelko.cfg and LOAD is the built fastcgi_load. Appends
to RAW_DIR/values.tsv "fastcgi-METRIC", size the case, program "fastcgi".
"""

import os
import resource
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


def request(request_id=1, keep=True):
    return (record(1, request_id, struct.pack(">HB5x", 1, 1 if keep else 0)) + record(4, request_id) +
            record(5, request_id))


def answered(connection):
    """Whether an END_REQUEST with status 0 comes before the end."""
    buffer = b""
    while True:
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
    def __init__(self, program, address, *extra):
        self.address = address
        self.family = socket.AF_UNIX if address.startswith("/") else socket.AF_INET
        self.target = address if self.family == socket.AF_UNIX else (
            address.split(":")[0], int(address.split(":")[1]))
        if self.family == socket.AF_UNIX and os.path.exists(address):
            os.unlink(address)
        self.process = subprocess.Popen([program, "--listen", address, *extra],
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


def main():
    program_dir, load, raw = sys.argv[1:4]
    program = os.path.join(program_dir, "kestavon")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))
    run = tempfile.mkdtemp(prefix="kestavon-pressure-")
    path = os.path.join(run, "k.sock")
    values = open(os.path.join(raw, "values.tsv"), "a")

    def put(metric, case, value):
        values.write(f"fastcgi-{metric}\t{case}\tfastcgi\t{value}\n")
        values.flush()
        print(f"bench/fastcgi_pressure: {metric} {case}: {value}", file=sys.stderr)

    counts = [n for n in (1, 2, 4, 8) if n <= os.cpu_count()]
    for turn in range(ROUNDS):
        for workers in (counts if turn % 2 == 0 else counts[::-1]):
            responder = Program(program, path, "--workers", str(workers))
            out = subprocess.run([load, path, "8", "8", SECONDS], capture_output=True, text=True)
            responder.stop()
            rate = dict(line.split() for line in out.stdout.splitlines())
            put("workers_requests_per_s", f"workers-{workers}", rate["requests_per_s"])

    for address in (path, f"127.0.0.1:{free_port()}"):
        responder = Program(program, address)
        peers = [responder.connect() for _ in range(4000)]
        for peer in peers:
            peer.sendall(request(keep=False))
        lost = sum(1 for peer in peers if not answered(peer))
        for peer in peers:
            peer.close()
        responder.stop()
        put("burst_lost", "unix-4000" if address == path else "tcp-4000", lost)

    stream = request()
    for count in (1024, 4096):
        responder = Program(program, path)
        trickling = [responder.connect() for _ in range(count)]
        slowest = 0.0
        start = time.monotonic()
        sent = 0
        while time.monotonic() - start < TRICKLE_SECONDS:
            if sent < len(stream) and time.monotonic() - start >= 5 * sent:
                for peer in trickling:
                    try:
                        peer.sendall(stream[sent:sent + 1])
                    except OSError:
                        pass
                sent += 1
            asked = time.monotonic()
            with responder.connect(timeout=30) as probe:
                probe.sendall(request())
                ok = answered(probe)
            slowest = max(slowest, (time.monotonic() - asked) * 1000 if ok else 30000)
            time.sleep(2)
        for peer in trickling:
            peer.close()
        responder.stop()
        put("trickle_probe_ms", f"trickle-{count}", round(slowest, 1))

    responder = Program(program, path)
    peers = [responder.connect() for _ in range(96)]
    for peer in peers:
        peer.sendall(request())
        answered(peer)
    responder.process.send_signal(signal.SIGSTOP)
    for peer in peers:
        peer.sendall(request(2))
    time.sleep(0.2)
    responder.process.send_signal(signal.SIGTERM)
    stopped = time.monotonic()
    responder.process.send_signal(signal.SIGCONT)
    count = sum(1 for peer in peers if answered(peer))
    responder.process.wait(timeout=15)
    put("stop_answered", "stop-96", count)
    put("stop_exit_ms", "stop-96", round((time.monotonic() - stopped) * 1000, 1))
    put("stop_status", "stop-96", responder.process.returncode)
    for peer in peers:
        peer.close()


if __name__ == "__main__":
    main()
