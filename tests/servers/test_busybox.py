"""kestavon under busybox httpd, which sends a CGI program's output on
without parsing its header: the client gets the program's bytes as written."""

import re

import cases
import checks
import machine
import servers

STATUS_LINE = re.compile(rb"HTTP/1\.[01] 200 OK\r\n")


class BusyboxCgi(cases.ServerTestCase):
    server_class = servers.BusyboxHttpd

    def tearDown(self):
        self.site.write_config()

    def raw_output(self):
        """The bytes after the server's own status line."""
        raw = self.server.raw_get("/cgi-bin/kestavon")
        status = STATUS_LINE.match(raw)
        self.assertIsNotNone(status, raw[:200])
        return raw[status.end():]

    def test_client_gets_every_byte_of_the_response(self):
        output = self.raw_output()
        self.assertTrue(output.startswith(checks.HEADER), output)
        body = output[len(checks.HEADER):]
        self.assertIsNone(checks.fragment_fault(body, self.site.head, self.site.lines))

    def test_client_gets_every_byte_of_the_error_page(self):
        self.site.remove_config()
        self.assertEqual(self.raw_output(), checks.HEADER + checks.ERROR_PAGE)


if __name__ == "__main__":
    machine.main(("busybox", "busybox"))
