"""The ports the server tests listen on: below those the kernel gives client
sockets, in the test's own block, never one that something holds."""

import os
import socket
import unittest
from unittest import mock

import machine
import ports


class Ports(unittest.TestCase):
    def setUp(self):
        self.held = []

    def tearDown(self):
        for holder in self.held:
            holder.close()

    def hold(self, port):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", port))
        holder.listen()
        self.held.append(holder)

    def test_each_block_lies_below_the_client_ports_and_apart_from_the_others(self):
        low = ports.ephemeral_ports()[0]
        firsts = set()
        for block in ("0", "1", "7"):
            with mock.patch.dict(os.environ, {"KESTAVON_PORT_BLOCK": block}):
                first = ports.port_block()
                given = [ports.free_port() for _ in range(ports.PORT_BLOCK_SIZE + 3)]
            self.assertTrue(all(first <= port < first + ports.PORT_BLOCK_SIZE for port in given), block)
            self.assertLess(first + ports.PORT_BLOCK_SIZE, low + 1)
            self.assertGreaterEqual(first, 1024)
            firsts.add(first)
        self.assertEqual(len(firsts), 3)
        self.assertEqual(max(firsts) - min(firsts), 7 * ports.PORT_BLOCK_SIZE)

    def test_a_held_port_is_passed_over(self):
        with mock.patch.dict(os.environ, {"KESTAVON_PORT_BLOCK": "5"}):
            first = ports.port_block()
            free = [port for port in range(first, first + 6) if ports.port_is_free(port)]
            if len(free) < 6:
                self.skipTest(f"ports from {first} are in use on this machine")
            self.hold(first + 1)
            self.hold(first + 3)
            with mock.patch.object(ports, "_ports_taken", 0):
                self.assertEqual([ports.free_port() for _ in range(3)], [first, first + 2, first + 4])
            with mock.patch.object(ports, "_ports_taken", 0):
                # Two ports side by side, neither held.
                self.assertEqual(ports.free_port(2), first + 4)


if __name__ == "__main__":
    machine.main()
