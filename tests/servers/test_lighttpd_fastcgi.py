"""kestavon as a FastCGI application that lighttpd's mod_fastcgi starts
itself (bin-path)."""

import harness


class LighttpdFastCgi(harness.FastCgiServerTestCase):
    server_class = harness.LighttpdFastCgi


if __name__ == "__main__":
    harness.main(("lighttpd", "lighttpd"))
