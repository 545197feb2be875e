// Writes a generated DHCPv6 lease file: lease6_gen PATH IA_BLOCKS
#include <cstdio>
#include <cstdlib>

#include "lease6_file_gen.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATH IA_BLOCKS\n", argv[0]);
    return 2;
  }
  // strtoull yields 0 for a non-numeric count; with the default seed, equal counts give identical
  // files.
  const auto file = collector::bench::GenerateLease6File(argv[1], std::strtoull(argv[2], nullptr, 10));
  std::printf("%llu IA blocks, %llu bytes; distinct bindings: %llu na, %llu ta, %llu pd\n",
              static_cast<unsigned long long>(file.ia_blocks), static_cast<unsigned long long>(file.bytes),
              static_cast<unsigned long long>(file.bindings[0]), static_cast<unsigned long long>(file.bindings[1]),
              static_cast<unsigned long long>(file.bindings[2]));
  // Zero bytes can only mean the file could not be opened, since even zero blocks write the
  // header.
  return file.bytes > 0 ? 0 : 1;
}
