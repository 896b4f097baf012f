"""kestavon under Apache 2: included in a page by mod_include, and run
directly by mod_cgi."""


import cases
import checks
import machine
import servers

BEFORE = b'<HTML><BODY>\n<P>Today:</P>\n<FONT FACE="Arial" SIZE="3">'
AFTER = b"</FONT>\n<P>The end.</P>\n</BODY></HTML>\n"


class ApacheSsi(cases.ServerTestCase):
    server_class = servers.Apache
    pages = {"tip.shtml": BEFORE + checks.SSI_DIRECTIVE + AFTER}

    def test_page_holds_the_fragment_in_place_of_the_directive(self):
        self.assert_page_holds_the_fragment("/tip.shtml", BEFORE, AFTER)

    def test_cgi_request_gives_the_fragment(self):
        self.assert_cgi_gives_the_fragment()


if __name__ == "__main__":
    machine.main(("apache2", "apache2"))
