// What the size of a reply's pieces costs: a scrape body (a file, e.g. a saved identity reply of
// the 1,000,000-block generated file) cut into pieces of each size, each compressed apart as a
// reply's pieces are, at each level, beside the whole text at zlib's default level 6.
//
// Usage: prom_coding_bench BODY [piece KiB ...]
// Prints per coding, level and piece size: the compressed size against zlib level 6 of the whole
// text, and the CPU time per MB of text. This is what kPieceBytes, kSegmentBytes and the levels
// were chosen from.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "prom/coded_piece.hpp"

namespace {

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Cuts at line ends, as pieces of samples are.
std::vector<std::string_view> Cut(std::string_view text, std::size_t piece) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = std::min(piece, text.size());
    if (end < text.size()) {
      const std::size_t nl = text.find('\n', end);
      end = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    out.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BODY [piece KiB ...]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10) << 10);
  if (sizes.empty()) sizes = {16 << 10, 32 << 10, 64 << 10, 128 << 10, 256 << 10, 1 << 20, text.size()};

  std::string whole(compressBound(static_cast<uLong>(text.size())), '\0');
  uLongf whole_size = whole.size();
  const double c0 = CpuSeconds();
  compress2(reinterpret_cast<Bytef*>(whole.data()), &whole_size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), 6);
  const double zlib6 = CpuSeconds() - c0;
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("text %.1f MB; zlib level 6 whole: %.2f MB, %.2f ms/MB\n", mb, static_cast<double>(whole_size) / 1e6,
              zlib6 * 1e3 / mb);
  std::printf("%-6s %5s %10s %10s %9s %9s\n", "coding", "level", "piece KiB", "MB", "x zlib6", "ms/MB");
  struct Case {
    prom::Coding coding;
    int level;
  };
  for (const Case c : {Case{prom::Coding::kGzip, 1}, Case{prom::Coding::kGzip, 2}, Case{prom::Coding::kGzip, 3},
                       Case{prom::Coding::kGzip, 4}, Case{prom::Coding::kGzip, 6}, Case{prom::Coding::kZstd, 1},
                       Case{prom::Coding::kZstd, 2}, Case{prom::Coding::kZstd, 3}}) {
    for (const std::size_t size : sizes) {
      prom::PieceCoder coder(c.coding, c.level);
      prom::CodedPiece piece;
      std::size_t out = 0;
      const double t0 = CpuSeconds();
      for (const std::string_view p : Cut(text, size)) {
        if (!coder.Code(p, piece)) return 1;
        out += piece.bytes.size();
      }
      const double t = CpuSeconds() - t0;
      const double ratio = static_cast<double>(out) / static_cast<double>(whole_size);
      std::printf("%-6s %5d %10zu %10.2f %9.3f %9.2f\n", c.coding == prom::Coding::kGzip ? "gzip" : "zstd", c.level,
                  size >> 10, static_cast<double>(out) / 1e6, ratio, t * 1e3 / mb);
    }
  }
  return 0;
}
