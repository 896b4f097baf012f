"""The processes the end-to-end tests start, servers and their helpers:
each in a session of its own, ended with the test process however it ends,
and stopped by its own process id."""

import ctypes
import os
import signal
import socket
import subprocess
import time

from machine import server_user

# Bounds on every wait for a process: tries, and seconds to stop.
READY_TRIES = 400
STOP_SECONDS = 10.0


def _on_parent_death(signal_number):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal_number)  # PR_SET_PDEATHSIG


def die_with_parent():
    """Run in a child before its program: the child gets SIGTERM when the
    test process ends, however it ends (a test killed at its time limit
    too), so that a server ends its own children."""
    _on_parent_death(signal.SIGTERM)


def killed_with_parent():
    """As die_with_parent, with SIGKILL: the child ends even while a test
    holds it stopped."""
    _on_parent_death(signal.SIGKILL)


def spawn(command, log_path, as_server_user=False, env=None, stdin=subprocess.DEVNULL):
    """Starts command in a session of its own, from /, its output to
    log_path, its standard input `stdin` (a descriptor, or nothing)."""
    kwargs = {}
    if as_server_user and os.geteuid() == 0:
        _, uid, gid = server_user()
        kwargs = {"user": uid, "group": gid, "extra_groups": []}
    with open(log_path, "ab") as log:
        return subprocess.Popen(command, stdin=stdin, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True, preexec_fn=die_with_parent, env=env, cwd="/",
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

