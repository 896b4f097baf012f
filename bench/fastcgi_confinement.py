"""What the responder's confinement costs a kept-alive request: the
responder confined, as it serves, and unconfined (KESTAVON_NO_SANDBOX=1),
each one process on a listening Unix socket of its own, over the same site,
taking turns. In each turn one kept-alive connection sends REQUESTS requests,
64 at a time, and reads every answer; what is measured is the responder's
own CPU time over the turn (/proc/PID/schedstat, in nanoseconds), per
request, which the client's time and the machine's other load leave alone
far more than a rate does: on one processor the responder's kept-alive
requests per second are 1e9 over it.

Usage: bench/fastcgi_confinement.py PROGRAM_DIR RAW_DIR, where PROGRAM_DIR
holds kestavon and its pelko.cfg. Appends to RAW_DIR/values.tsv
"fastcgi-ns_per_request", size "direct-kept", program fastcgi or
unconfined, one value a turn.
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile

TURNS = int(os.environ.get("FASTCGI_CONFINEMENT_TURNS", "20"))
REQUESTS = int(os.environ.get("FASTCGI_CONFINEMENT_REQUESTS", "20000"))
BATCH = 64


def record(kind, request_id, content=b""):
    return struct.pack(">BBHHBB", 1, kind, request_id, len(content), 0, 0) + content


def request(request_id):
    params = b"".join(bytes([len(n), len(v)]) + n + v
                      for n, v in ((b"SCRIPT_NAME", b"/fcgi"), (b"REQUEST_METHOD", b"GET")))
    return (record(1, request_id, struct.pack(">HB5x", 1, 1)) + record(4, request_id, params) +
            record(4, request_id) + record(5, request_id))


def read_answers(connection, count):
    """Reads records until `count` END_REQUESTs have come; each must say 0."""
    buffer = b""
    ended = 0
    while ended < count:
        data = connection.recv(1 << 20)
        if not data:
            raise SystemExit("the responder closed the connection")
        buffer += data
        at = 0
        while len(buffer) - at >= 8:
            _, kind, _, length, padding, _ = struct.unpack(">BBHHBB", buffer[at:at + 8])
            if len(buffer) - at < 8 + length + padding:
                break
            if kind == 3:
                if struct.unpack(">I", buffer[at + 8:at + 12])[0] != 0:
                    raise SystemExit("a request ended with a status other than 0")
                ended += 1
            at += 8 + length + padding
        buffer = buffer[at:]


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as stat:
        return int(stat.read().split()[0])


def start(program, folder, name, env):
    path = os.path.join(folder, f"{name}.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    environment.update(env)
    process = subprocess.Popen([program], stdin=listener.fileno(), stdout=subprocess.DEVNULL,
                               env=environment, cwd="/")
    listener.close()
    return process, path


def turn(process, path):
    """One turn: the responder's nanoseconds per request."""
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect(path)
    batch = b"".join(request(1 + i) for i in range(BATCH))
    connection.sendall(batch)  # the first batch, before the count: connection and pages warm
    read_answers(connection, BATCH)
    before = cpu_ns(process.pid)
    for _ in range(REQUESTS // BATCH):
        connection.sendall(batch)
        read_answers(connection, BATCH)
    spent = cpu_ns(process.pid) - before
    connection.close()
    return spent / (REQUESTS // BATCH * BATCH)


def main():
    folder, raw = sys.argv[1], sys.argv[2]
    program = os.path.join(folder, "kestavon")
    run = tempfile.mkdtemp(prefix="kestavon-confinement-")
    targets = {"fastcgi": {}, "unconfined": {"KESTAVON_NO_SANDBOX": "1"}}
    started = {name: start(program, run, name, env) for name, env in targets.items()}
    try:
        with open(os.path.join(raw, "values.tsv"), "a") as values:
            for i in range(TURNS):
                order = list(targets) if i % 2 == 0 else list(reversed(targets))
                for name in order:
                    ns = turn(*started[name])
                    values.write(f"fastcgi-ns_per_request\tdirect-kept\t{name}\t{ns:.1f}\n")
                    print(f"turn {i + 1}, {name}: {ns:,.0f} ns per request", file=sys.stderr)
    finally:
        for process, path in started.values():
            process.terminate()
            process.wait(timeout=10)
            os.remove(path)
        os.rmdir(run)


if __name__ == "__main__":
    main()
