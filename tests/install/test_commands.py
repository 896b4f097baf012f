"""The README's commands: `make run`, in a build folder of its own, builds
the program alone and shows CMake's summary and warnings, then the page;
tools/install-deps, which both run first, says what it installs and why
before it does."""

import os
import stat
import subprocess
import tempfile
import unittest

import checks
import machine

COMMAND_SECONDS = 600


class MakeRun(unittest.TestCase):
    def test_builds_the_program_alone_and_shows_the_configure_warnings(self):
        with tempfile.TemporaryDirectory() as build:
            # A musl wrapper that is missing: the build says so, as a warning,
            # and makes a static glibc program instead.
            result = subprocess.run(
                ["make", "run", "BUILD=" + build, "JOBS=4",
                 "CMAKE_FLAGS=-DKESTAVON_MUSL_WRAPPER=/nonexistent/musl-gcc"],
                cwd=machine.SOURCE_ROOT, stdin=subprocess.DEVNULL, capture_output=True,
                timeout=COMMAND_SECONDS)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(b"CMake Warning", result.stderr)
            self.assertIn(b"kestavon: musl not found (/nonexistent/musl-gcc", result.stderr)
            self.assertIn(b"-- kestavon: version 0.1, ", result.stdout)
            # CMake's own progress stays in the log.
            self.assertNotIn(b"-- Detecting CXX compiler", result.stdout)
            page = result.stdout[result.stdout.index(checks.HEADER):]
            self.assertIn(checks.BANNER, page)
            self.assertTrue(page.endswith(b"</FONT>\r\n"), page)
            self.assertTrue(os.access(os.path.join(build, "kestavon"), os.X_OK))
            # Nothing else was built: no tool, no test executable.
            built = {name for folder, _, names in os.walk(build) for name in names
                     if os.access(os.path.join(folder, name), os.X_OK)
                     and not name.endswith((".sh", ".bin", ".out"))
                     and "CMakeFiles" not in folder}
            self.assertEqual(built, {"kestavon"})


# Stand-ins for the commands tools/install-deps runs, each logging its
# arguments to $LOG: dpkg-query knows no package installed, id is a user's
# (1000) or root's (0) as $AS_UID says, sudo runs the rest of its line.
STAND_INS = {
    "dpkg-query": 'echo "dpkg-query $*" >> "$LOG"; exit 1',
    "dpkg": 'echo "dpkg $*" >> "$LOG"; [ "$1" = --print-architecture ] && echo amd64; exit 0',
    "apt-get": 'echo "apt-get $*" >> "$LOG"',
    "id": 'echo "$AS_UID"',
    "sudo": 'echo "sudo $*" >> "$LOG"; exec "$@"',
    "tee": 'cat > /dev/null',
    "chmod": 'exit 0',
    "rm": 'exit 0',
}


class InstallDeps(unittest.TestCase):
    def run_install(self, uid, *args):
        with tempfile.TemporaryDirectory() as folder:
            for name, body in STAND_INS.items():
                path = os.path.join(folder, name)
                with open(path, "w") as script:
                    script.write("#!/bin/sh\n" + body + "\n")
                os.chmod(path, stat.S_IRWXU)
            log = os.path.join(folder, "log")
            open(log, "w").close()
            env = {"PATH": folder + ":/usr/bin:/bin", "LOG": log, "AS_UID": str(uid)}
            result = subprocess.run(["sh", os.path.join(machine.SOURCE_ROOT, "tools/install-deps"), *args],
                                    env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=COMMAND_SECONDS)
            with open(log) as ran:
                return result, ran.read()

    def test_says_what_it_installs_why_and_how_before_apt_get(self):
        for uid, how, runs in ((0, "with apt-get what", "apt-get "),
                               (1000, "with sudo apt-get (not run as root", "sudo apt-get ")):
            with self.subTest(uid=uid):
                result, ran = self.run_install(uid, "--for", "the widget tests", "some-package:arm64")
                self.assertEqual(result.returncode, 0, result.stderr)
                said = result.stderr.decode()
                self.assertIn(f"tools/install-deps: installing {how}", said)
                self.assertIn("what the widget tests needs and this machine lacks:", said)
                self.assertTrue(said.rstrip().split("\n")[0].endswith(" some-package:arm64"), said)
                self.assertIn("adding the processor arm64 to dpkg's (dpkg --add-architecture) "
                              "for some-package:arm64", said)
                self.assertIn(runs + "install -y -qq --no-install-recommends ", ran)
                self.assertTrue(ran.rstrip().endswith("some-package:arm64"), ran)
                self.assertEqual("sudo " in ran, uid != 0, ran)
        # Without --for: what building and testing kestavon needs.
        result, _ = self.run_install(0)
        self.assertIn(b"what building and testing kestavon needs and this machine lacks: g++ cmake",
                      result.stderr)


if __name__ == "__main__":
    machine.main(("make", "make"), ("cmake", "cmake"))
