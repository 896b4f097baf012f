/* The shipped program's layout, added to the linker's own script (-T with
   INSERT), so that a CGI run touches as few pages as it can.

   The kernel maps the code's segment around the first fault in it, 64 KiB
   at a time: the read-only data first and the code that only serving
   FastCGI runs last (the FastCGI layer's, but the responder's entry, which
   a CGI run calls, and the Linux layer's for serving), so that what a CGI
   run touches there, its own code and the C library's, lies within the
   first 64 KiB. */
SECTIONS
{
  .rodata : { *(.rodata .rodata.* .gnu.linkonce.r.*) }
}
INSERT BEFORE .text;
SECTIONS
{
  .text.serving : {
    */fastcgi/*.o(EXCLUDE_FILE(*fastcgi_responder.cpp.o) .text .text.*)
    *linux_listen.cpp.o(.text .text.*)
    *linux_events.cpp.o(.text .text.*)
    *linux_connections.cpp.o(.text .text.*)
    *linux_workers.cpp.o(.text .text.*)
    *system_linux_filter.cpp.o(.text .text.*)
  }
}
INSERT AFTER .text;

/* The data from the start of a page: the code's segment ends wherever its
   bytes end, and without this the data would start at the same place
   within its first page, leaving the small globals, the C library's and the
   run's room less than a page and spilling them onto a second one that
   every run faults in. The file grows by less than a page. */
SECTIONS
{
  . = ALIGN(CONSTANT (COMMONPAGESIZE));
}
INSERT BEFORE .tdata;
