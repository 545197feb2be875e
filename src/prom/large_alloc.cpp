/*
 * Hands out big buffers: under 1 MiB from operator new, else an anonymous mapping rounded up to
 * whole 2 MiB units and hinted for huge pages. FreeLarge needs the allocation's byte count, which
 * alone picks delete or munmap.
 */
#include "prom/large_alloc.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace prom {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMapAbove = std::size_t{1} << 20;

std::size_t Mapped(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
}  // namespace

void* AllocateLarge(std::size_t bytes) {
  if (bytes < kMapAbove) return ::operator new(bytes);
  void* p = mmap(nullptr, Mapped(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  AdviseHugePages(p, Mapped(bytes));
  return p;
}

void FreeLarge(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kMapAbove) {
    ::operator delete(p);
    return;
  }
  munmap(p, Mapped(bytes));
}

void AdviseHugePages(void* p, std::size_t bytes) noexcept {
  // Only whole aligned pages are advised: p at 1 MiB with 4 MiB of bytes gives [2 MiB, 4 MiB).
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage;
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / kHugePage * kHugePage;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace prom
