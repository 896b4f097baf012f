/* The least a CGI response can cost with a C library: the page kestavon
   writes, six lines in six write calls, and nothing else. Built static, once
   against musl and once against glibc, to measure kestavon against. */
#include <unistd.h>

#include "floor_page.h"

#define WRITE_LINE(text) write(1, text, sizeof text - 1);

int main(void) {
  PAGE_LINES(WRITE_LINE)
  return 0;
}
