"""Installing kestavon: `cmake --install` into a prefix, and the Debian
package that `cpack -G DEB` makes, unpacked with `dpkg -x` and run."""

import os
import re
import stat
import subprocess
import tempfile
import unittest

import harness

BUILD = os.environ.get("KESTAVON_BUILD", "")
CMAKE = os.environ.get("KESTAVON_CMAKE", "cmake")
CPACK = os.environ.get("KESTAVON_CPACK", "cpack")
COMMAND_SECONDS = 240


def run(*command, **kwargs):
    return subprocess.run(command, check=True, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=COMMAND_SECONDS, **kwargs)


def example(name):
    with open(os.path.join(harness.EXAMPLES, name), "rb") as data:
        return data.read()


def tree(root):
    """Every file and link under root, as paths relative to it."""
    found = set()
    for folder, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, name), root) for name in names)
    return found


class Install(unittest.TestCase):
    def test_prefix_holds_the_program_the_examples_and_the_manual(self):
        with tempfile.TemporaryDirectory() as prefix:
            run(CMAKE, "--install", BUILD, "--prefix", prefix)
            self.assertEqual(tree(prefix), {
                "lib/cgi-bin/kestavon",
                "share/doc/kestavon/examples/pelko.cfg",
                "share/doc/kestavon/examples/lines.txt",
                "share/doc/kestavon/examples/index.shtml",
                "share/man/man8/kestavon.8",
                "bin/kestavon-lines",
                "share/man/man1/kestavon-lines.1",
            })
            program = os.path.join(prefix, "lib/cgi-bin/kestavon")
            self.assertTrue(os.access(program, os.X_OK))
            with open(program, "rb") as installed, open(harness.PROGRAM, "rb") as built:
                self.assertEqual(installed.read(), built.read())


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        out = os.path.join(cls.work.name, "out")
        run(CPACK, "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"), cwd=BUILD)
        packages = [name for name in os.listdir(out) if name.endswith(".deb")]
        assert len(packages) == 1, packages
        cls.deb = os.path.join(out, packages[0])
        cls.root = os.path.join(cls.work.name, "root")
        run("dpkg", "-x", cls.deb, cls.root)
        cls.control = os.path.join(cls.work.name, "control")
        run("dpkg", "-e", cls.deb, cls.control)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def path(self, name):
        return os.path.join(self.root, name.lstrip("/"))

    def test_control_names_the_package_and_its_conffile(self):
        fields = run("dpkg-deb", "-f", self.deb, "Package", "Version").stdout.decode()
        self.assertEqual(fields, "Package: kestavon\nVersion: 0.1\n")
        with open(os.path.join(self.control, "conffiles")) as conffiles:
            self.assertEqual(conffiles.read().split(), ["/etc/kestavon/pelko.cfg"])
        for script in ("postinst", "postrm"):
            path = os.path.join(self.control, script)
            self.assertTrue(os.access(path, os.X_OK), script)
            run("sh", "-n", path)

    def test_files_in_place(self):
        self.assertEqual(tree(self.root), {
            "etc/kestavon/pelko.cfg",
            "usr/lib/cgi-bin/kestavon",
            "usr/lib/cgi-bin/pelko.cfg",
            "usr/share/kestavon/lines.txt",
            "usr/share/doc/kestavon/examples/pelko.cfg",
            "usr/share/doc/kestavon/examples/lines.txt",
            "usr/share/doc/kestavon/examples/index.shtml",
            "usr/share/man/man8/kestavon.8",
            "usr/bin/kestavon-lines",
            "usr/share/man/man1/kestavon-lines.1",
        })
        mode = os.stat(self.path("/usr/lib/cgi-bin/kestavon")).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o755)
        self.assertEqual(os.readlink(self.path("/usr/lib/cgi-bin/pelko.cfg")), "/etc/kestavon/pelko.cfg")
        with open(self.path("/etc/kestavon/pelko.cfg"), "rb") as config:
            self.assertEqual(config.read(), example("pelko.cfg"))
        self.assertTrue(example("pelko.cfg").startswith(b"/usr/share/kestavon/lines.txt\r\n"))
        with open(self.path("/usr/share/kestavon/lines.txt"), "rb") as lines:
            self.assertEqual(lines.read(), example("lines.txt"))

    def test_installed_tool_checks_the_packaged_lines_file(self):
        result = subprocess.run([self.path("/usr/bin/kestavon-lines"), "check",
                                 self.path("/usr/share/kestavon/lines.txt")],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=COMMAND_SECONDS)
        # The example keeps one empty line, which check reports.
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertIn(b"lines.txt: the program shows one of", result.stdout)
        self.assertIn(b"lines.txt:7: byte 405: empty line", result.stdout)

    def test_depends_on_the_package_of_every_library_the_tool_needs(self):
        depends = run("dpkg-deb", "-f", self.deb, "Depends").stdout.decode()
        named = {entry.split()[0] for entry in depends.split(",")}
        dynamic = run("readelf", "-d", self.path("/usr/bin/kestavon-lines")).stdout.decode()
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic)
        self.assertTrue(needed)
        for library in needed:
            owners = run("dpkg", "-S", "*/" + library).stdout.decode()
            packages = {line.split(":")[0] for line in owners.splitlines()}
            self.assertTrue(packages & named, f"{library} ({packages}) in {depends}")

    def test_installed_program_runs_through_its_linked_configuration(self):
        # The package's link names /etc/kestavon/pelko.cfg of the machine it
        # is installed on. Here the same link leads to the unpacked
        # configuration, whose first line names the unpacked lines file, as
        # both would be seen from inside the root.
        link = self.path("/usr/lib/cgi-bin/pelko.cfg")
        config = self.path("/etc/kestavon/pelko.cfg")
        os.unlink(link)
        os.symlink(config, link)
        with open(config, "rb") as old:
            head = old.read().split(b"\r\n")[1]
        lines_path = self.path("/usr/share/kestavon/lines.txt")
        with open(config, "wb") as new:
            new.write(os.fsencode(lines_path) + b"\r\n" + head + b"\r\n")
        result = subprocess.run([self.path("/usr/lib/cgi-bin/kestavon")], cwd="/", stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=COMMAND_SECONDS)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(result.stdout.startswith(harness.HEADER), result.stdout)
        with open(lines_path, "rb") as lines:
            shown = harness.split_lines(lines.read())
        fault = harness.fragment_fault(result.stdout[len(harness.HEADER):], head, shown)
        self.assertIsNone(fault)


if __name__ == "__main__":
    harness.main(("dpkg-deb", "dpkg"))
