"""Installing kestavon: `cmake --install` into a prefix, and the Debian
package that `cpack -G DEB` makes, unpacked with `dpkg -x` and run, and
installed, reinstalled, upgraded and purged with `dpkg --root`."""

import grp
import gzip
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import checks
import machine

BUILD = os.environ.get("KESTAVON_BUILD", "")
CMAKE = os.environ.get("KESTAVON_CMAKE", "cmake")
CPACK = os.environ.get("KESTAVON_CPACK", "cpack")
COMMAND_SECONDS = 240


def run(*command, **kwargs):
    return subprocess.run(command, check=True, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=COMMAND_SECONDS, **kwargs)


def example(name):
    with open(os.path.join(machine.EXAMPLES, name), "rb") as data:
        return data.read()


def release(name, suffix=""):
    """The release file of the binary `name` in the build (cmake/release.cmake)."""
    folder = os.path.join(BUILD, "release")
    found = [entry for entry in os.listdir(folder)
             if re.fullmatch(re.escape(name) + r"-0\.1-linux-[a-z0-9_]+" + re.escape(suffix), entry)]
    assert len(found) == 1, (name, os.listdir(folder))
    return os.path.join(folder, found[0])


def build_package(out, *defines, umask=None):
    """The package that cpack makes of the build, into the folder out, under
    the umask given (or the test's)."""
    arguments = []
    for define in defines:
        arguments += ["-D", define]
    subprocess.run([CPACK, "-G", "DEB", "-B", out, *arguments, "--config",
                    os.path.join(BUILD, "CPackConfig.cmake")],
                   cwd=BUILD, check=True, stdin=subprocess.DEVNULL, capture_output=True,
                   timeout=COMMAND_SECONDS,
                   preexec_fn=None if umask is None else (lambda: os.umask(umask)))
    return [os.path.join(out, name) for name in os.listdir(out) if name.endswith(".deb")]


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
                "share/doc/kestavon/changelog.gz",
                "share/doc/kestavon/copyright",
                "share/man/man8/kestavon.8.gz",
                "bin/kestavon-lines",
                "share/man/man1/kestavon-lines.1.gz",
            })
            # The release's binaries, stripped.
            for installed, name in (("lib/cgi-bin/kestavon", "kestavon"),
                                    ("bin/kestavon-lines", "kestavon-lines")):
                path = os.path.join(prefix, installed)
                self.assertTrue(os.access(path, os.X_OK))
                with open(path, "rb") as got, open(release(name), "rb") as built:
                    self.assertEqual(got.read(), built.read())


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        packages = build_package(os.path.join(cls.work.name, "out"))
        assert len(packages) == 1, packages
        cls.deb = packages[0]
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
        for script in ("preinst", "postinst", "postrm"):
            path = os.path.join(self.control, script)
            self.assertTrue(os.access(path, os.X_OK), script)
            run("sh", "-n", path)

    def test_files_in_place(self):
        self.assertEqual(tree(self.root), {
            "etc/kestavon/pelko.cfg",
            "usr/lib/cgi-bin/kestavon",
            "usr/lib/cgi-bin/pelko.cfg",
            "usr/share/kestavon/lines.txt",
            "usr/lib/systemd/system/kestavon.socket",
            "usr/lib/systemd/system/kestavon.service",
            "usr/share/doc/kestavon/examples/pelko.cfg",
            "usr/share/doc/kestavon/examples/lines.txt",
            "usr/share/doc/kestavon/examples/index.shtml",
            "usr/share/doc/kestavon/changelog.gz",
            "usr/share/doc/kestavon/copyright",
            "usr/share/lintian/overrides/kestavon",
            "usr/share/man/man8/kestavon.8.gz",
            "usr/bin/kestavon-lines",
            "usr/share/man/man1/kestavon-lines.1.gz",
        })
        mode = os.stat(self.path("/usr/lib/cgi-bin/kestavon")).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o755)
        self.assertEqual(os.readlink(self.path("/usr/lib/cgi-bin/pelko.cfg")), "/etc/kestavon/pelko.cfg")
        with open(self.path("/etc/kestavon/pelko.cfg"), "rb") as config:
            self.assertEqual(config.read(), example("pelko.cfg"))
        self.assertTrue(example("pelko.cfg").startswith(b"/etc/kestavon/lines.txt\r\n"))
        with open(self.path("/usr/share/kestavon/lines.txt"), "rb") as lines:
            self.assertEqual(lines.read(), example("lines.txt"))

    def test_systemd_units_run_the_packaged_program_on_their_socket(self):
        units = self.path("/usr/lib/systemd/system")
        with open(os.path.join(units, "kestavon.service")) as service:
            text = service.read()
        self.assertIn("\nExecStart=/usr/lib/cgi-bin/kestavon\n", text)
        self.assertIn("\nUser=www-data\n", text)
        with open(os.path.join(units, "kestavon.socket")) as socket_unit:
            self.assertIn("\nListenStream=/run/kestavon.sock\n", socket_unit.read())
        # systemd's own reading of both, the program named where it was
        # unpacked (verify looks for it on this machine).
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(os.path.join(units, "kestavon.socket"), folder)
            with open(os.path.join(folder, "kestavon.service"), "w") as service:
                service.write(text.replace("=/usr/lib/cgi-bin/kestavon", "=" + self.path("/usr/lib/cgi-bin/kestavon")))
            verified = subprocess.run(["systemd-analyze", "verify", "kestavon.socket", "kestavon.service"],
                                      cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=COMMAND_SECONDS)
            self.assertEqual((verified.returncode, verified.stderr), (0, b""))

    def test_installed_tool_checks_the_packaged_lines_file(self):
        result = subprocess.run([self.path("/usr/bin/kestavon-lines"), "check",
                                 self.path("/usr/share/kestavon/lines.txt")],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=COMMAND_SECONDS)
        # The example is clean, as a fresh installation's file should be.
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stderr, b"")
        self.assertIn(b"lines.txt: the program shows one of", result.stdout)
        self.assertTrue(result.stdout.endswith(b"lines.txt: clean\n"), result.stdout)

    def test_depends_on_nothing_as_its_binaries_need_no_library(self):
        self.assertEqual(run("dpkg-deb", "-f", self.deb, "Depends", "Pre-Depends").stdout, b"")
        for binary in ("/usr/lib/cgi-bin/kestavon", "/usr/bin/kestavon-lines"):
            with self.subTest(binary):
                headers = run("readelf", "-l", "-d", self.path(binary)).stdout.decode()
                self.assertNotIn("INTERP", headers)
                self.assertNotIn("(NEEDED)", headers)

    def test_binaries_are_stripped_and_name_their_debug_files(self):
        for binary, name in (("/usr/lib/cgi-bin/kestavon", "kestavon"),
                             ("/usr/bin/kestavon-lines", "kestavon-lines")):
            with self.subTest(binary):
                sections = run("readelf", "-S", "-W", self.path(binary)).stdout.decode()
                for section in (".symtab", ".debug_info", ".debug_line", ".comment"):
                    self.assertNotIn(f" {section} ", sections)
                link = run("readelf", "-p", ".gnu_debuglink", self.path(binary)).stdout.decode(errors="replace")
                self.assertIn(os.path.basename(release(name, ".debug")), link)
                debug = run("readelf", "-S", "-W", release(name, ".debug")).stdout.decode()
                self.assertIn(" .debug_info ", debug)

    def test_documents_compressed_and_in_debian_form(self):
        for page in ("/usr/share/man/man8/kestavon.8.gz", "/usr/share/man/man1/kestavon-lines.1.gz",
                     "/usr/share/doc/kestavon/changelog.gz"):
            with self.subTest(page):
                with open(self.path(page), "rb") as data:
                    header = data.read(10)
                # gzip -9n: no name (flag 8) and no time stamp; best compression (2).
                self.assertEqual((header[:3], header[3] & 8, header[4:8], header[8]),
                                 (b"\x1f\x8b\x08", 0, b"\0\0\0\0", 2))
        with gzip.open(self.path("/usr/share/doc/kestavon/changelog.gz"), "rt") as changelog:
            text = changelog.read()
        maintainer = run("dpkg-deb", "-f", self.deb, "Maintainer").stdout.decode().strip()
        self.assertTrue(text.startswith("kestavon (0.1) unstable; urgency=medium\n"), text)
        self.assertRegex(text, rf"\n -- {re.escape(maintainer)}  [A-Z][a-z][a-z], \d\d [A-Z][a-z][a-z] "
                               r"\d{4} \d\d:\d\d:\d\d [+-]\d{4}\n")
        # The maintainer is the one the project's commits name, at a real host.
        self.assertRegex(maintainer, r"^[^<>]+ <[^@<>]+@[a-z0-9.-]+\.[a-z]+>$")
        self.assertNotIn("localhost", maintainer)
        with open(self.path("/usr/share/doc/kestavon/copyright")) as copyright_file:
            copyright_text = copyright_file.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nFiles: *\nCopyright: ", copyright_text)
        # Every license a paragraph names has its text.
        for name in re.findall(r"(?m)^License: (.+)$", copyright_text):
            self.assertRegex(copyright_text, rf"(?m)^License: {re.escape(name)}\n ")

    def test_lintian_overrides_say_why(self):
        with open(self.path("/usr/share/lintian/overrides/kestavon")) as overrides:
            lines = overrides.read().splitlines()
        overridden = [line for line in lines if line.startswith("kestavon: ")]
        self.assertIn("kestavon: statically-linked-binary [usr/lib/cgi-bin/kestavon]", overridden)
        self.assertEqual(len(overridden), 2, lines)
        for line in overridden:
            # A comment right above each.
            self.assertTrue(lines[lines.index(line) - 1].startswith("#"), line)

    def test_installed_size_is_at_most_2_mib(self):
        size = int(run("dpkg-deb", "-f", self.deb, "Installed-Size").stdout)
        self.assertLessEqual(size, 2048)

    def test_modes_and_bytes_do_not_depend_on_the_umask(self):
        epoch = {"SOURCE_DATE_EPOCH": "1700000000"}
        built = {}
        for umask in (0o022, 0o077):
            out = os.path.join(self.work.name, f"umask-{umask:o}")
            old = {name: os.environ.get(name) for name in epoch}
            os.environ.update(epoch)
            try:
                built[umask] = build_package(out, umask=umask)[0]
            finally:
                for name, value in old.items():
                    if value is None:
                        del os.environ[name]
                    else:
                        os.environ[name] = value
        listing = run("dpkg-deb", "-c", built[0o077]).stdout.decode().splitlines()
        for entry in listing:
            mode, owner, _, _, _, name = entry.split(None, 5)
            with self.subTest(name):
                self.assertEqual(owner, "root/root")
                if name.endswith("/"):
                    self.assertEqual(mode, "drwxr-xr-x")
                elif mode.startswith("l"):
                    self.assertEqual(mode, "lrwxrwxrwx")
                elif "/cgi-bin/kestavon" in name or "/bin/kestavon-lines" in name:
                    self.assertEqual(mode, "-rwxr-xr-x")
                else:
                    self.assertEqual(mode, "-rw-r--r--")
        control = os.path.join(self.work.name, "control-077")
        run("dpkg-deb", "-e", built[0o077], control)
        for name in os.listdir(control):
            executable = name in ("preinst", "postinst", "postrm")
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(control, name)).st_mode),
                             0o755 if executable else 0o644, name)
        with open(built[0o022], "rb") as first, open(built[0o077], "rb") as second:
            self.assertEqual(first.read(), second.read())

    def test_a_reports_address_resolves_through_the_debug_file(self):
        # The release's program, stripped, with no lines file: the report
        # names the check that stopped it, and its address.
        folder = os.path.join(self.work.name, "report")
        os.mkdir(folder)
        program = os.path.join(folder, os.path.basename(release("kestavon")))
        shutil.copy(release("kestavon"), program)
        with open(os.path.join(folder, "pelko.cfg"), "wb") as config:
            config.write(os.fsencode(os.path.join(folder, "missing.txt")) + b"\r\nhead\r\n")
        result = subprocess.run([program], cwd="/", stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=COMMAND_SECONDS)
        found = re.fullmatch(rb"Runtime error 2 at ([0-9A-F]{8}) \((\w+\.cpp)#(\d+)\) TID=\d+\.\r?\n",
                             result.stderr)
        self.assertIsNotNone(found, result.stderr)
        address, source, line = (part.decode() for part in found.groups())

        def resolved():
            return run("addr2line", "-e", program, "0x" + address).stdout.decode().strip()

        # Without its debug file the binary names no line; beside it, the
        # check's own.
        self.assertTrue(resolved().startswith("??"), resolved())
        shutil.copy(release("kestavon", ".debug"), folder)
        self.assertRegex(resolved(), rf"/{re.escape(source)}:{line}( \(discriminator \d+\))?$")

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
        self.assertTrue(result.stdout.startswith(checks.HEADER), result.stdout)
        with open(lines_path, "rb") as lines:
            shown = checks.split_lines(lines.read())
        fault = checks.fragment_fault(result.stdout[len(checks.HEADER):], head, shown)
        self.assertIsNone(fault)


# The maintainer script of the versions that kept the lines in the packaged
# example, as they were.
OLD_POSTINST = """#!/bin/sh
set -e
lines=/usr/share/kestavon/lines.txt
if [ "$1" = configure ] && getent group www-data >/dev/null &&
   ! dpkg-statoverride --list "$lines" >/dev/null; then
  dpkg-statoverride --update --add root www-data 0664 "$lines"
fi
"""
LINES = "/etc/kestavon/lines.txt"
EXAMPLE = "/usr/share/kestavon/lines.txt"


@unittest.skipUnless(os.geteuid() == 0 or machine.in_ci(), "dpkg installs as root only")
class PackageInARoot(unittest.TestCase):
    """The package installed by dpkg into a root that holds only a minimal
    Debian's packages, its maintainer scripts run on this machine with
    DPKG_ROOT set (chrootless), and the operator's lines file across every
    step."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        out = os.path.join(cls.work.name, "out")
        cls.debs = {}
        architecture = run("dpkg", "--print-architecture").stdout.decode().strip()
        for version in ("0.1", "0.2"):
            run(CPACK, "-G", "DEB", "-B", out, "-D", f"CPACK_PACKAGE_VERSION={version}",
                "--config", os.path.join(BUILD, "CPackConfig.cmake"), cwd=BUILD)
            cls.debs[version] = os.path.join(out, f"kestavon_{version}_{architecture}.deb")
            assert os.path.exists(cls.debs[version]), os.listdir(out)
        cls.debs["old"] = cls.old_package(os.path.join(cls.work.name, "old"), architecture)
        try:
            cls.group = grp.getgrnam("www-data").gr_gid
        except KeyError:
            cls.group = None

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    @classmethod
    def old_package(cls, folder, architecture):
        """A package of the layout before: the lines in the example, which
        pelko.cfg names and the server's group may write."""
        for name in ("DEBIAN", "etc/kestavon", "usr/share/kestavon"):
            os.makedirs(os.path.join(folder, name))
        with open(os.path.join(folder, "DEBIAN/control"), "w") as control:
            control.write(f"Package: kestavon\nVersion: 0.0.9\nArchitecture: {architecture}\n"
                          "Maintainer: Kestavon developers <kestavon@localhost>\n"
                          "Description: the layout before\n")
        with open(os.path.join(folder, "DEBIAN/conffiles"), "w") as conffiles:
            conffiles.write("/etc/kestavon/pelko.cfg\n")
        postinst = os.path.join(folder, "DEBIAN/postinst")
        with open(postinst, "w") as script:
            script.write(OLD_POSTINST)
        os.chmod(postinst, 0o755)
        head = example("pelko.cfg").split(b"\r\n")[1]
        with open(os.path.join(folder, "etc/kestavon/pelko.cfg"), "wb") as config:
            config.write(EXAMPLE.encode() + b"\r\n" + head + b"\r\n")
        shutil.copy(os.path.join(machine.EXAMPLES, "lines.txt"),
                    os.path.join(folder, "usr/share/kestavon/lines.txt"))
        run("dpkg-deb", "--root-owner-group", "--build", folder, folder + ".deb")
        return folder + ".deb"

    def setUp(self):
        self.root = tempfile.mkdtemp(dir=self.work.name)
        for folder in ("info", "updates"):
            os.makedirs(os.path.join(self.root, "var/lib/dpkg", folder))
        with open(os.path.join(self.root, "var/lib/dpkg/status"), "wb") as status:
            status.write(self.minimal_status())

    @staticmethod
    def minimal_status():
        """dpkg's status of this machine's packages of priority required or
        important, as a minimal Debian has them installed: the root's dpkg
        checks the package's dependencies against these alone."""
        listed = run("dpkg-query", "-W", "-f", "${binary:Package} ${Priority} ${db:Status-Abbrev}\n")
        names = [fields[0] for fields in (line.split() for line in listed.stdout.decode().splitlines())
                 if len(fields) == 3 and fields[1] in ("required", "important") and fields[2] == "ii"]
        assert "dpkg" in names, names
        return run("dpkg-query", "-s", *names).stdout

    def dpkg(self, *args):
        # Its dependencies are checked; stdin is empty, so any question about
        # a conffile fails.
        return run("dpkg", "--root=" + self.root, "--force-script-chrootless", *args).stderr.decode()

    def path(self, name):
        return os.path.join(self.root, name.lstrip("/"))

    def read(self, name):
        with open(self.path(name), "rb") as data:
            return data.read()

    def replace(self, name, data):
        """Replaces the file as an editor or `kestavon-lines fix` does: a new
        file renamed over it, the owner and mode kept."""
        old = os.stat(self.path(name))
        new = self.path(name) + ".new"
        with open(new, "wb") as out:
            out.write(data)
        os.chown(new, old.st_uid, old.st_gid)
        os.chmod(new, stat.S_IMODE(old.st_mode))
        os.rename(new, self.path(name))

    def assert_serves(self, data, mode=0o664):
        """The lines file holds `data`, with the mode and group that let
        the server's group write it (when that group exists)."""
        self.assertEqual(self.read(LINES), data)
        info = os.stat(self.path(LINES))
        if self.group is not None:
            self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid),
                             (mode, 0, self.group))

    def test_the_operators_lines_survive_reinstall_upgrade_and_removal(self):
        self.dpkg("-i", self.debs["0.1"])
        # The systemd units are there, and enabled by no one.
        self.assertTrue(os.path.exists(self.path("/usr/lib/systemd/system/kestavon.socket")))
        self.assertFalse(os.path.lexists(self.path("/etc/systemd")))
        self.assertTrue(self.read("/etc/kestavon/pelko.cfg").startswith(LINES.encode() + b"\r\n"))
        self.assert_serves(example("lines.txt"))
        self.assertEqual(stat.S_IMODE(os.stat(self.path(EXAMPLE)).st_mode), 0o644)
        mine = b"the operator's own line\r\n"
        self.replace(LINES, mine)
        for step, args in (("reinstall", ["-i", self.debs["0.1"]]),
                           ("upgrade", ["-i", self.debs["0.2"]]),
                           ("downgrade", ["-i", self.debs["0.1"]]),
                           ("remove", ["-r", "kestavon"]),
                           ("install again", ["-i", self.debs["0.2"]])):
            with self.subTest(step):
                self.dpkg(*args)
                self.assert_serves(mine)
        # An operator's mode stays too.
        os.chmod(self.path(LINES), 0o660)
        self.dpkg("-i", self.debs["0.2"])
        self.assert_serves(mine, mode=0o660)
        self.dpkg("-P", "kestavon")
        self.assertFalse(os.path.lexists(self.path("/etc/kestavon")))

    def test_the_lines_of_the_layout_before_move_to_etc(self):
        for kept_config in (False, True):
            with self.subTest(kept_config=kept_config):
                self.setUp()
                self.dpkg("-i", self.debs["old"])
                overrides = os.path.join(self.root, "var/lib/dpkg/statoverride")
                if self.group is None:
                    self.skipTest("the layout before let the group www-data write its lines")
                mine = b"lines from before\r\n"
                self.replace(EXAMPLE, mine)
                if kept_config:
                    self.replace("/etc/kestavon/pelko.cfg",
                                 self.read("/etc/kestavon/pelko.cfg") + b"edited\r\n")
                said = self.dpkg("--force-confold", "-i", self.debs["0.1"])
                self.assert_serves(mine)
                with open(overrides) as listed:
                    override = EXAMPLE in listed.read()
                if kept_config:
                    # pelko.cfg names the example still, which stays writable.
                    self.assertTrue(override)
                    self.assertIn(f"the lines it held before this upgrade are in {LINES}", said)
                else:
                    self.assertFalse(override)
                    self.assertTrue(self.read("/etc/kestavon/pelko.cfg").startswith(LINES.encode()))
                    info = os.stat(self.path(EXAMPLE))
                    self.assertEqual((stat.S_IMODE(info.st_mode), info.st_gid), (0o644, 0))
                    self.assertEqual(self.read(EXAMPLE), example("lines.txt"))


if __name__ == "__main__":
    machine.main(("dpkg-deb", "dpkg"), ("systemd-analyze", "systemd"))
