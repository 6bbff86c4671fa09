// kestrel-bench-floor: reads a raster (the named file, or standard input)
// the way the filter must at the least, and writes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "floor_read.h"

int main(int argc, char* argv[]) {
  if (argc > 2) {
    std::fputs("usage: kestrel-bench-floor [RASTER]\n", stderr);
    return 2;
  }
  const int fd = argc == 2 ? ::open(argv[1], O_RDONLY) : STDIN_FILENO;
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const kestrel::bench::RasterSize size = kestrel::bench::ReadEveryRow(fd);
  return size.pages > 0 ? 0 : 1;
}
