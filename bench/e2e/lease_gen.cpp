// Writes a generated lease file whose times lie around the present: lease_gen PATH BLOCKS
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "lease_file_gen.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATH BLOCKS\n", argv[0]);
    return 2;
  }
  const auto file =
      collector::bench::GenerateLeaseFile(argv[1], std::strtoull(argv[2], nullptr, 10), std::time(nullptr));
  std::printf("%llu blocks, %llu bytes\n", static_cast<unsigned long long>(file.blocks),
              static_cast<unsigned long long>(file.bytes));
  return 0;
}
