/* The bench's lines files.

   make_lines lines SIZE FILE SEED [FORTUNES]
     writes FILE: exactly SIZE bytes of lines of 20 to 120 bytes, each ended
     by CR LF, of printable ASCII from a seeded generator; with FORTUNES,
     also the same lines there, each followed by a line "%", for strfile.

   make_lines sparse SIZE FILE FROM COUNT
     makes FILE a sparse file of SIZE bytes (extending it when shorter) and
     writes real lines, a repeating 1 MiB pattern of the lines above placed by
     absolute position, into the 4 KiB blocks around the byte that kestavon
     draws for each seed FROM .. FROM+COUNT-1. kestavon's seed is the
     milliseconds of CLOCK_BOOTTIME, so a run started within COUNT ms after
     FROM finds real lines wherever it looks, exactly as in a file of real
     lines, while the rest of the file is a hole.

   make_lines now
     prints the milliseconds of CLOCK_BOOTTIME, low 32 bits, as kestavon
     takes its seed. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kMinLine = 20, kMaxLine = 120, kBlock = 4096, kPattern = 1 << 20 };

static uint64_t state;

static uint32_t Next(void) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return (uint32_t)(state >> 33);
}

/* The length of the next line when `left` bytes remain: 20 to 120, never
   leaving a rest shorter than a line. */
static uint64_t LineLength(uint64_t left) {
  if (left <= kMaxLine) return left;
  uint64_t n = kMinLine + Next() % (kMaxLine - kMinLine + 1);
  if (left - n < kMinLine) n = left - kMinLine;
  return n;
}

static void Fill(char* line, uint64_t n) {
  static const char kText[] =
      "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;:!?-'()";
  for (uint64_t i = 0; i + 2 < n; ++i) line[i] = kText[Next() % (sizeof kText - 1)];
  line[n - 2] = '\r';
  line[n - 1] = '\n';
}

static void Fail(const char* what) {
  perror(what);
  exit(1);
}

static int Lines(uint64_t size, const char* path, uint64_t seed, const char* fortunes) {
  state = seed;
  FILE* out = fopen(path, "wb");
  FILE* fort = fortunes != NULL ? fopen(fortunes, "wb") : NULL;
  if (out == NULL || (fortunes != NULL && fort == NULL)) Fail("fopen");
  setvbuf(out, NULL, _IOFBF, 1 << 20);
  if (fort != NULL) setvbuf(fort, NULL, _IOFBF, 1 << 20);
  char line[kMaxLine];
  for (uint64_t left = size; left > 0;) {
    const uint64_t n = LineLength(left);
    Fill(line, n);
    if (fwrite(line, 1, n, out) != n) Fail("fwrite");
    if (fort != NULL && (fwrite(line, 1, n, fort) != n || fputs("%\n", fort) < 0)) Fail("fwrite");
    left -= n;
  }
  if (fclose(out) != 0 || (fort != NULL && fclose(fort) != 0)) Fail("fclose");
  return 0;
}

/* kestavon's draw for a seed and a file size. */
static uint64_t Draw(uint32_t seed, uint64_t n) {
  uint32_t s = seed * 134775813u + 1u;
  if (n <= UINT32_MAX) return ((uint64_t)s * n) >> 32;
  const uint64_t high = s;
  s = s * 134775813u + 1u;
  const uint64_t r = (high << 32) | s;
  return (uint64_t)(((unsigned __int128)r * n) >> 64);
}

static int Sparse(uint64_t size, const char* path, uint32_t from, uint32_t count) {
  static char pattern[kPattern];
  state = 5;
  for (uint64_t at = 0; at < kPattern;) {
    const uint64_t n = LineLength(kPattern - at);
    Fill(pattern + at, n);
    at += n;
  }
  const int fd = open(path, O_RDWR | O_CREAT, 0644);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) Fail(path);
  if ((uint64_t)st.st_size < size && ftruncate(fd, (off_t)size) != 0) Fail("ftruncate");
  uint64_t last = UINT64_MAX;
  uint64_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t d = Draw(from + i, size);
    /* Every line the program can look at around d lies within 2 lines. */
    const uint64_t lo = d > 2 * kMaxLine ? (d - 2 * kMaxLine) / kBlock : 0;
    uint64_t hi = (d + 2 * kMaxLine) / kBlock;
    if (hi > (size - 1) / kBlock) hi = (size - 1) / kBlock;
    for (uint64_t b = lo; b <= hi; ++b) {
      if (b == last) continue;
      char block[kBlock];
      const uint64_t start = b * kBlock;
      const uint64_t n = size - start < kBlock ? size - start : kBlock;
      for (uint64_t j = 0; j < n; ++j) block[j] = pattern[(start + j) % kPattern];
      if (pwrite(fd, block, n, (off_t)start) != (ssize_t)n) Fail("pwrite");
      last = b;
      written += n;
    }
  }
  if (close(fd) != 0) Fail("close");
  fprintf(stderr, "%s: %llu bytes of lines written for %u seeds\n", path,
          (unsigned long long)written, count);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 5 && strcmp(argv[1], "lines") == 0)
    return Lines(strtoull(argv[2], NULL, 10), argv[3], strtoull(argv[4], NULL, 10),
                 argc > 5 ? argv[5] : NULL);
  if (argc == 6 && strcmp(argv[1], "sparse") == 0)
    return Sparse(strtoull(argv[2], NULL, 10), argv[3], (uint32_t)strtoul(argv[4], NULL, 10),
                  (uint32_t)strtoul(argv[5], NULL, 10));
  if (argc == 2 && strcmp(argv[1], "now") == 0) {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    printf("%u\n", (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u));
    return 0;
  }
  fprintf(
      stderr,
      "usage: make_lines lines SIZE FILE SEED [FORTUNES] | sparse SIZE FILE FROM COUNT | now\n");
  return 2;
}
