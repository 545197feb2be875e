// Memory for the big buffers of a gather: samples, label arena, reply. Large pieces are mapped
// with a transparent-huge-page hint, since faulting in a hundred megabytes 4 KiB at a time costs
// more than writing them.
#pragma once

#include <cstddef>
#include <new>

namespace prom {

// At least `bytes`, aligned for any type; large requests are mapped and marked for huge pages.
[[nodiscard]] void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* p, std::size_t bytes) noexcept;
// Marks the whole 2 MiB pages inside [p, p + bytes) for huge pages; a hint, failures are ignored.
void AdviseHugePages(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  [[nodiscard]] T* allocate(std::size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace prom
