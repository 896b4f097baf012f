"""A Site: a temporary folder laid out as a server's, htdocs/ with
cgi-bin/kestavon and its pelko.cfg, a lines file, logs/ and run/, all
reachable by the user the server runs CGI programs as (www-data when the
tests run as root)."""

import os
import shutil
import tempfile

from checks import CRLF, example_head, split_lines
from machine import EXAMPLES, PROGRAM, ServerError, server_user


class Site:
    """A server's folders in a new temporary folder:

    root/htdocs/            document root (pages written by write_page)
    root/htdocs/cgi-bin/    kestavon and pelko.cfg
    root/lines.txt          the lines file (a copy of the example one)
    root/logs/, root/run/   writable by the server user
    """

    def __init__(self, program=None, lines=None, head=None):
        self.program = program or PROGRAM
        if not os.access(self.program, os.X_OK):
            raise ServerError(f"no kestavon program at {self.program} (build the target kestavon)")
        self.root = tempfile.mkdtemp(prefix="kestavon-site-")
        os.chmod(self.root, 0o755)
        self.htdocs = self._folder("htdocs")
        self.cgi_bin = self._folder("htdocs", "cgi-bin")
        self.logs = self._folder("logs", owned=True)
        self.run = self._folder("run", owned=True)
        self.cgi_path = os.path.join(self.cgi_bin, "kestavon")
        shutil.copyfile(self.program, self.cgi_path)
        os.chmod(self.cgi_path, 0o755)
        if lines is None:
            with open(os.path.join(EXAMPLES, "lines.txt"), "rb") as example:
                lines = example.read()
        self.lines_path = os.path.join(self.root, "lines.txt")
        self.head = example_head() if head is None else head
        self.write_lines(lines)
        self.write_config()

    def _folder(self, *parts, owned=False):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, mode=0o755)
        os.chmod(path, 0o755)
        if owned and os.geteuid() == 0:
            _, uid, gid = server_user()
            os.chown(path, uid, gid)
        return path

    def _own(self, path):
        # The program opens the lines file for reading and writing.
        if os.geteuid() == 0:
            _, uid, gid = server_user()
            os.chown(path, uid, gid)
        os.chmod(path, 0o644)

    @property
    def lines(self):
        """The lines of the lines file, as bytes."""
        with open(self.lines_path, "rb") as lines:
            return split_lines(lines.read())

    def write_lines(self, data):
        with open(self.lines_path, "wb") as lines:
            lines.write(data)
        self._own(self.lines_path)

    def write_config(self, lines_path=None, head=None):
        """Writes pelko.cfg: line 1 the lines file, line 2 the page head."""
        lines_path = self.lines_path if lines_path is None else lines_path
        head = self.head if head is None else head
        path = os.path.join(self.cgi_bin, "pelko.cfg")
        with open(path, "wb") as config:
            config.write(os.fsencode(lines_path) + CRLF + head + CRLF)
        os.chmod(path, 0o644)

    def remove_config(self):
        os.unlink(os.path.join(self.cgi_bin, "pelko.cfg"))

    def write_page(self, name, data):
        """A page of bytes in htdocs/; its path."""
        return self._write(os.path.join(self.htdocs, name), data)

    def write_file(self, name, text):
        """A text file in the site's root (or at an absolute path); its path."""
        return self._write(os.path.join(self.root, name), text.encode())

    def _write(self, path, data):
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, 0o644)
        return path

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

