/* The shipped program's data from the start of a page, added to the
   linker's own script (-T with INSERT): the code's segment ends wherever
   its bytes end, and without this the data would start at the same place
   within its first page, leaving the small globals, the C library's and the
   run's room less than a page and spilling them onto a second one that
   every run faults in. The file grows by less than a page. */
SECTIONS
{
  . = ALIGN(CONSTANT (COMMONPAGESIZE));
}
INSERT BEFORE .tdata;
