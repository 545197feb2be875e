#include "collector/read_cuts.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <string_view>

#include "base/read_at.hpp"
#include "collector/block_reader.hpp"
#include "collector/trim.hpp"

namespace collector {
namespace {

constexpr std::size_t kWindow = std::size_t{64} << 10;
// How far past a cut a header is looked for; lease blocks are a few hundred bytes.
constexpr std::uint64_t kSearchBytes = std::uint64_t{4} << 20;
// Of a line, this much is enough to tell whether it opens a block; a line whose white space runs
// longer is never taken for a cut, which is only ever a cut less.
constexpr std::size_t kHeadBytes = 256;

// The first line that begins at or after `at` (above 0), before at + kSearchBytes, and opens a
// lease block; 0 for none.
std::uint64_t NextHeader(int fd, std::uint64_t at, std::uint64_t size, char* buf) {
  const std::uint64_t limit = std::min(size, at + kSearchBytes);
  // Lines begin after line feeds: the search starts at the byte before `at`.
  std::uint64_t pos = at - 1;
  while (pos < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - pos));
    const ssize_t got = base::ReadAt(fd, pos, std::span<char>(buf, want));
    if (got <= 0) return 0;
    const std::string_view window(buf, static_cast<std::size_t>(got));
    // A short read is the end as well: the file was cut meanwhile.
    const bool to_end = pos + window.size() >= size || window.size() < want;
    std::size_t nl = window.find('\n');
    for (; nl != std::string_view::npos; nl = window.find('\n', nl + 1)) {
      const std::uint64_t line = pos + nl + 1;
      if (line >= limit) return 0;
      if (nl + 1 + kHeadBytes > window.size() && !to_end) break;  // its head is read with the next window
      std::string_view head = window.substr(nl + 1, kHeadBytes);
      head = head.substr(0, head.find('\n'));
      if (OpensLeaseBlock(TrimLeftSpace(head))) return line;
    }
    // The next window starts at the line feed it stopped at, or after this one.
    pos = nl != std::string_view::npos ? pos + nl : pos + window.size();
  }
  return 0;
}

}  // namespace

std::vector<std::uint64_t> LeaseHeaderCuts(int fd, std::uint64_t size, std::size_t parts) {
  std::vector<std::uint64_t> cuts;
  if (parts < 2 || size < parts) return cuts;
  const auto buf = std::make_unique_for_overwrite<char[]>(kWindow);
  for (std::size_t k = 1; k < parts; ++k) {
    const std::uint64_t target = std::max<std::uint64_t>(size / parts * k, cuts.empty() ? 1 : cuts.back() + 1);
    if (target >= size) break;
    const std::uint64_t at = NextHeader(fd, target, size, buf.get());
    if (at == 0) continue;
    cuts.push_back(at);
  }
  return cuts;
}

unsigned UsableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace collector
