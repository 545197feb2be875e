// The floor for reading a lease file: count its lines with memchr over a 1 MiB read() buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: line_floor FILE\n"), 2;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return std::perror(argv[1]), 1;
  static char buf[1 << 20];
  unsigned long long lines = 0;
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0) {
    const char* p = buf;
    const char* end = buf + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) ++lines, ++p;
  }
  close(fd);
  std::printf("%llu\n", lines);
  return got < 0;
}
