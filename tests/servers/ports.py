"""The TCP ports of 127.0.0.1 that the end-to-end tests' servers listen on.

Servers listen on ports below the range the kernel hands to client sockets,
which a load test uses up and any connection may take. Each test walks a
block of its own (KESTAVON_PORT_BLOCK, which CTest sets), so that tests run
side by side never pick the same port; a port something else holds is
passed over.
"""

import os
import socket

from machine import ServerError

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
