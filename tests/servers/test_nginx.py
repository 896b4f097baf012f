"""kestavon under nginx, run by fcgiwrap, and included by nginx's ssi
module."""

import os

import harness

BEFORE = b'<HTML><BODY>\n<FONT FACE="Arial">'
AFTER = b"</FONT>\n</BODY></HTML>\n"


class NginxFcgiwrap(harness.ServerTestCase):
    server_class = harness.Nginx
    pages = {"tip.shtml": BEFORE + harness.SSI_DIRECTIVE + AFTER}

    def test_cgi_request_gives_the_fragment(self):
        self.assert_cgi_gives_the_fragment()

    def test_missing_lines_file_ends_after_the_head_with_a_report_in_the_error_log(self):
        self.site.write_config(lines_path=os.path.join(self.site.root, "no-such-lines.txt"))
        try:
            body = self.get_cgi()
        finally:
            self.site.write_config()
        self.assertEqual(body, self.site.head + harness.CRLF)
        report = harness.wait_for_report(self.server.error_log)
        self.assertIsNotNone(report, self.server.log_tail())
        self.assertEqual(report.group(1), b"2")

    def test_ssi_page_holds_the_fragment_in_place_of_the_directive(self):
        self.assert_page_holds_the_fragment("/tip.shtml", BEFORE, AFTER)


if __name__ == "__main__":
    harness.main(("nginx", "nginx"), ("fcgiwrap", "fcgiwrap"))
