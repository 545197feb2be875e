// One lease block of the lease file, and the lists of them that a read hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "collector/instant.hpp"

namespace collector {

class LeaseArena;

// A record never changes once a read has made it. It lives in the arena of the read that made it,
// its five texts stored right behind it, so a record costs 48 bytes plus its texts.
class Lease {
 public:
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // The address of the header line, exactly as written; empty when the header did not match.
  [[nodiscard]] std::string_view IP() const noexcept { return Text(0); }
  [[nodiscard]] std::string_view HardwareAddress() const noexcept { return Text(1); }
  [[nodiscard]] std::string_view Hostname() const noexcept { return Text(2); }
  [[nodiscard]] std::string_view VendorClass() const noexcept { return Text(3); }
  [[nodiscard]] std::string_view BindingState() const noexcept { return Text(4); }
  [[nodiscard]] Instant StartTime() const noexcept { return Instant::FromUnix(start_seconds_, start_nanos_); }
  [[nodiscard]] Instant EndTime() const noexcept { return Instant::FromUnix(end_seconds_, end_nanos_); }
  [[nodiscard]] bool Abandoned() const noexcept { return (flags_ & kAbandonedFlag) != 0; }
  [[nodiscard]] bool IsNew() const noexcept { return (flags_ & kNewFlag) != 0; }
  [[nodiscard]] bool IsRenewed() const noexcept { return (flags_ & kRenewedFlag) != 0; }

  // Strictly before now.
  [[nodiscard]] bool ExpiredAt(Instant now) const noexcept {
    return end_seconds_ < now.UnixSeconds() ||
           (end_seconds_ == now.UnixSeconds() && static_cast<std::int32_t>(end_nanos_) < now.Nanoseconds());
  }

 private:
  friend class LeaseArena;
  static constexpr std::uint8_t kAbandonedFlag = 1, kNewFlag = 2, kRenewedFlag = 4;

  Lease() = default;

  std::string_view Text(int index) const noexcept {
    const char* p = reinterpret_cast<const char*>(this + 1);
    for (int i = 0; i < index; ++i) p += sizes_[i];
    return {p, sizes_[index]};
  }

  std::int64_t start_seconds_ = Instant::kUnsetUnixSeconds;
  std::int64_t end_seconds_ = Instant::kUnsetUnixSeconds;
  std::uint32_t start_nanos_ = 0;
  std::uint32_t end_nanos_ = 0;
  std::uint32_t sizes_[5] = {};  // IP, hardware address, host name, vendor class, binding state
  std::uint8_t flags_ = 0;
};

// The records of one read, in the order their blocks were completed, with the memory that holds them.
struct LeaseSet {
  std::vector<std::unique_ptr<char[]>> chunks;  // each LeaseArena::kChunkSize bytes
  std::vector<std::unique_ptr<char[]>> large;   // one record each
  std::vector<const Lease*> leases;
};

// A list of records that keeps the read which made them alive, so it stays valid after the store
// has read the file again.
class LeaseList {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Lease;
    using difference_type = std::ptrdiff_t;
    using pointer = const Lease*;
    using reference = const Lease&;

    iterator() = default;
    explicit iterator(const Lease* const* at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    iterator& operator++() { ++at_; return *this; }
    iterator operator++(int) { iterator t = *this; ++at_; return t; }
    friend bool operator==(const iterator&, const iterator&) = default;
    friend difference_type operator-(const iterator& a, const iterator& b) { return a.at_ - b.at_; }

   private:
    const Lease* const* at_ = nullptr;
  };

  LeaseList() = default;
  LeaseList(std::shared_ptr<const LeaseSet> owner, std::vector<const Lease*> items)
      : owner_(std::move(owner)), items_(std::move(items)) {}

  [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }
  [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
  [[nodiscard]] const Lease& operator[](std::size_t i) const noexcept { return *items_[i]; }
  [[nodiscard]] iterator begin() const noexcept { return iterator(items_.data()); }
  [[nodiscard]] iterator end() const noexcept { return iterator(items_.data() + items_.size()); }

 private:
  std::shared_ptr<const LeaseSet> owner_;
  std::vector<const Lease*> items_;
};

}  // namespace collector
