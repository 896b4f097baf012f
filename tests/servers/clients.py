"""The clients of the end-to-end tests: requests over HTTP/1.1 and
HTTP/1.0 to a server on 127.0.0.1, and headless Chromium."""

import http.client
import os
import shutil
import socket
import subprocess
import tempfile

from machine import find_program
from processes import die_with_parent

# Bounds on a request, and on a browser's run, in seconds.
REQUEST_SECONDS = 30.0
BROWSER_SECONDS = 120


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())


def http_get(port, path):
    """GET path from 127.0.0.1:port over HTTP/1.1: a Response with the
    decoded body."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=REQUEST_SECONDS)
    try:
        connection.request("GET", path)
        reply = connection.getresponse()
        headers = {name.lower(): value for name, value in reply.getheaders()}
        return Response(reply.status, headers, reply.read())
    finally:
        connection.close()


def raw_get(port, path, limit=1 << 20):
    """GET path from 127.0.0.1:port over HTTP/1.0: every byte the server
    sends, unparsed."""
    with socket.create_connection(("127.0.0.1", port), timeout=REQUEST_SECONDS) as peer:
        peer.sendall(f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode())
        data = b""
        while len(data) < limit:
            chunk = peer.recv(65536)
            if not chunk:
                break
            data += chunk
        return data



def run_browser(*arguments):
    """Runs headless Chromium with a profile of its own; its standard output.
    The whole process group ends when the run does, or after a time bound."""
    profile = tempfile.mkdtemp(prefix="kestavon-chromium-")
    command = [find_program("chromium"), "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-quic", "--disable-dev-shm-usage", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    browser = subprocess.Popen(command + list(arguments), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True,
                               preexec_fn=die_with_parent)
    try:
        output, errors = browser.communicate(timeout=BROWSER_SECONDS)
    finally:
        try:
            os.killpg(browser.pid, 9)
        except ProcessLookupError:
            pass
        browser.wait()
        shutil.rmtree(profile, ignore_errors=True)
    if browser.returncode != 0:
        raise AssertionError(f"chromium exited with {browser.returncode}: {errors.decode(errors='replace')}")
    return output
