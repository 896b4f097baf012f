"""The OCI image that tools/oci-image makes of the release's program: the
same bytes twice, read by skopeo, unpacked by umoci into a bundle whose
root holds the program, its pelko.cfg and the lines file alone, and that
bundle's program, run as its configuration says (in a chroot, its address
on loopback), answering a FastCGI client with the page."""

import json
import os
import re
import shutil
import socket
import subprocess
import tarfile
import tempfile
import time
import unittest

import checks
import machine
import ports

BUILD = os.environ.get("KESTAVON_BUILD", "")
TOOL = os.path.join(machine.SOURCE_ROOT, "tools", "oci-image")
COMMAND_SECONDS = 240
VERSION = "0.1"


def run(*command, **kwargs):
    return subprocess.run(command, check=True, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=COMMAND_SECONDS, **kwargs)


def release_program():
    folder = os.path.join(BUILD, "release")
    found = [name for name in os.listdir(folder) if re.fullmatch(r"kestavon-[0-9.]+-linux-x86_64", name)]
    assert len(found) == 1, os.listdir(folder)
    return os.path.join(folder, found[0])


class Image(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.archive = os.path.join(cls.work.name, "image.tar")
        # Two processors' images, the second from the same program: what is
        # checked is the layout, not the binary.
        cls.images = ("amd64=" + release_program(), "arm64=" + release_program())
        run(TOOL, cls.archive, VERSION, *cls.images, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_the_same_bytes_from_a_second_run(self):
        again = os.path.join(self.work.name, "again.tar")
        run(TOOL, again, VERSION, *self.images, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        with open(self.archive, "rb") as first, open(again, "rb") as second:
            self.assertEqual(first.read(), second.read())
        with tarfile.open(self.archive) as archive:
            names = archive.getnames()
            self.assertEqual(names, sorted(names))
            self.assertEqual({member.mtime for member in archive.getmembers()}, {1700000000})

    def test_each_processor_has_its_own_named_manifest(self):
        with tarfile.open(self.archive) as archive:
            index = json.load(archive.extractfile("index.json"))
        self.assertEqual([(entry["platform"], entry["annotations"]) for entry in index["manifests"]], [
            ({"architecture": arch, "os": "linux"}, {"org.opencontainers.image.ref.name": f"{VERSION}-{arch}"})
            for arch in ("amd64", "arm64")])
        for arch in ("amd64", "arm64"):
            with self.subTest(arch):
                said = json.loads(run("skopeo", "inspect", "--config",
                                      f"oci-archive:{self.archive}:{VERSION}-{arch}").stdout)
                self.assertEqual((said["architecture"], said["os"]), (arch, "linux"))
                self.assertEqual(said["config"]["Entrypoint"],
                                 ["/usr/lib/cgi-bin/kestavon", "--listen", "0.0.0.0:9000"])
                self.assertEqual(said["config"]["User"], "10000:10000")

    @unittest.skipUnless(os.geteuid() == 0 or machine.in_ci(), "umoci unpacks owners and chroot runs as root")
    def test_the_unpacked_program_answers_as_its_configuration_says(self):
        layout = os.path.join(self.work.name, "layout")
        with tarfile.open(self.archive) as archive:
            archive.extractall(layout)
        bundle = os.path.join(self.work.name, "bundle")
        run("umoci", "unpack", "--image", f"{layout}:{VERSION}-amd64", bundle)
        rootfs = os.path.join(bundle, "rootfs")
        found = set()
        for folder, folders, names in os.walk(rootfs):
            for name in folders + names:
                found.add(os.path.relpath(os.path.join(folder, name), rootfs))
        self.assertEqual(found, {"etc", "etc/kestavon", "etc/kestavon/lines.txt", "usr", "usr/lib",
                                 "usr/lib/cgi-bin", "usr/lib/cgi-bin/kestavon", "usr/lib/cgi-bin/pelko.cfg"})
        with open(os.path.join(rootfs, "usr/lib/cgi-bin/pelko.cfg"), "rb") as config:
            self.assertTrue(config.read().startswith(b"/etc/kestavon/lines.txt\r\n"))
        with open(os.path.join(bundle, "config.json")) as config_file:
            process = json.load(config_file)["process"]
        self.assertEqual(process["args"], ["/usr/lib/cgi-bin/kestavon", "--listen", "0.0.0.0:9000"])
        self.assertEqual((process["user"]["uid"], process["user"]["gid"]), (10000, 10000))
        # As the configuration says, its address on loopback and a free port.
        port = ports.free_port()
        args = process["args"][:-1] + [f"127.0.0.1:{port}"]
        uid, gid, cwd = process["user"]["uid"], process["user"]["gid"], process["cwd"]

        def enter():
            os.chroot(rootfs)
            os.chdir(cwd)
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)

        log = os.path.join(self.work.name, "responder.log")
        with open(log, "wb") as err:
            responder = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=err, stderr=err,
                                         preexec_fn=enter, env={})
        try:
            deadline = time.monotonic() + 30
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    self.assertIsNone(responder.poll(), open(log, "rb").read())
                    self.assertLess(time.monotonic(), deadline, "the responder did not listen")
                    time.sleep(0.05)
            env = {"SCRIPT_FILENAME": "/usr/lib/cgi-bin/kestavon", "REQUEST_METHOD": "GET",
                   "GATEWAY_INTERFACE": "CGI/1.1", "SERVER_PROTOCOL": "HTTP/1.1"}
            answer = run("cgi-fcgi", "-bind", "-connect", f"127.0.0.1:{port}", env=env).stdout
        finally:
            responder.terminate()
            responder.wait(timeout=30)
        self.assertTrue(answer.startswith(checks.HEADER), answer)
        with open(os.path.join(rootfs, "etc/kestavon/lines.txt"), "rb") as lines:
            shown = checks.split_lines(lines.read())
        self.assertIsNone(checks.fragment_fault(answer[len(checks.HEADER):], checks.example_head(), shown))


if __name__ == "__main__":
    machine.main(("skopeo", "skopeo"), ("umoci", "umoci"), ("cgi-fcgi", "libfcgi-bin"))
