"""The machine the end-to-end tests run on: where the shipped binary
(KESTAVON_PROGRAM), the example files (KESTAVON_EXAMPLES) and the test
artefacts (KESTAVON_ARTEFACTS) are, which programs are installed, the user
servers run CGI programs as, and whether this is CI. main() runs a test
module once the programs it needs are there.

Scripts outside this folder (tools/serve, tests/install/, tests/lines/,
tests/process/) import these modules by name, with PYTHONPATH naming this
folder: their callers set it (CMake for the tests, `make serve` for
tools/serve).
"""

import os
import pwd
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
PROGRAM = os.environ.get("KESTAVON_PROGRAM", os.path.join(SOURCE_ROOT, "build", "kestavon"))
EXAMPLES = os.environ.get("KESTAVON_EXAMPLES", os.path.join(SOURCE_ROOT, "examples"))
ARTEFACTS = os.environ.get("KESTAVON_ARTEFACTS", tempfile.gettempdir())

SKIP_STATUS = 77
SBIN_PATH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/local/sbin", "/usr/sbin", "/sbin"])


class ServerError(Exception):
    """A server did not start, or did not answer."""


def find_program(name):
    """The path of an installed program, also in the sbin folders, or None."""
    return shutil.which(name, path=SBIN_PATH)


def in_ci():
    return os.environ.get("CI", "").lower() not in ("", "0", "false", "no", "off")


def server_user():
    """(name, uid, gid) of the user that servers and CGI programs run as:
    www-data when running as root, otherwise the current user."""
    if os.geteuid() == 0:
        entry = pwd.getpwnam("www-data")
    else:
        entry = pwd.getpwuid(os.geteuid())
    return entry.pw_name, entry.pw_uid, entry.pw_gid


def main(*needs):
    """Runs the calling test module's tests. needs: (program, Debian
    package) pairs, a program by its name or a file by its absolute path;
    a missing one fails the run in CI, and skips it (exit status 77)
    elsewhere."""
    missing = sorted({package for program, package in needs
                      if not (os.path.exists(program) if os.path.isabs(program) else find_program(program))})
    if missing:
        message = f"needs the Debian packages {' '.join(missing)}: apt-get install {' '.join(missing)}"
        if in_ci():
            print(f"FAILED: {message}", file=sys.stderr)
            sys.exit(1)
        print(f"SKIPPED: {message}")
        sys.exit(SKIP_STATUS)
    unittest.main(verbosity=2)
