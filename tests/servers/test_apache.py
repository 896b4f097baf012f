"""kestavon under Apache 2: included in a page by mod_include, and run
directly by mod_cgi."""

import unittest

import harness

BEFORE = b'<HTML><BODY>\n<P>Today:</P>\n<FONT FACE="Arial" SIZE="3">'
AFTER = b"</FONT>\n<P>The end.</P>\n</BODY></HTML>\n"


class ApacheSsi(harness.ServerTestCase):
    server_class = harness.Apache
    pages = {"tip.shtml": BEFORE + harness.SSI_DIRECTIVE + AFTER}

    def test_page_holds_the_fragment_in_place_of_the_directive(self):
        response = self.server.get("/tip.shtml")
        self.assertEqual(response.status, 200, self.server.log_tail())
        self.assertTrue(response.header("Content-Type").startswith("text/html"))
        body = response.body
        self.assertNotIn(b"Content-type", body)
        self.assertNotIn(b"<!--#", body)
        self.assertTrue(body.startswith(BEFORE), body)
        self.assertTrue(body.endswith(AFTER), body)
        fragment = body[len(BEFORE):-len(AFTER)]
        self.assertIsNone(harness.fragment_fault(fragment, self.site.head, self.site.lines))

    def test_cgi_request_gives_the_fragment(self):
        response = self.server.get("/cgi-bin/kestavon")
        self.assertEqual(response.status, 200, self.server.log_tail())
        self.assertEqual(response.header("Content-Type"), "text/html")
        self.assertIsNone(harness.fragment_fault(response.body, self.site.head, self.site.lines))


if __name__ == "__main__":
    harness.main(("apache2", "apache2"))
