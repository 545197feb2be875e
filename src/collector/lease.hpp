// One lease block of the lease file, and the lists of them that a read hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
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
  [[nodiscard]] bool Abandoned() const noexcept { return abandoned_; }
  [[nodiscard]] bool IsNew() const noexcept { return is_new_; }
  [[nodiscard]] bool IsRenewed() const noexcept { return is_renewed_; }
  // IP() read as an IPv4 address (dotted decimal, no leading zeros), when it is one.
  [[nodiscard]] std::optional<std::uint32_t> IPv4() const noexcept {
    return has_v4_ ? std::optional<std::uint32_t>(v4_) : std::nullopt;
  }

  // Strictly before now.
  [[nodiscard]] bool ExpiredAt(Instant now) const noexcept {
    return end_seconds_ < now.UnixSeconds() ||
           (end_seconds_ == now.UnixSeconds() && static_cast<std::int32_t>(end_nanos_) < now.Nanoseconds());
  }

 private:
  friend class LeaseArena;

  Lease() = default;

  std::string_view Text(int index) const noexcept {
    const char* p = reinterpret_cast<const char*>(this + 1);
    for (int i = 0; i < index; ++i) p += sizes_[i];
    return {p, sizes_[index]};
  }

  std::int64_t start_seconds_ = Instant::kUnsetUnixSeconds;
  std::int64_t end_seconds_ = Instant::kUnsetUnixSeconds;
  // The flags share the words of the nanoseconds, which need 30 bits, so that the parsed address
  // costs no room.
  std::uint32_t start_nanos_ : 30 = 0;
  std::uint32_t abandoned_ : 1 = 0;
  std::uint32_t is_new_ : 1 = 0;
  std::uint32_t end_nanos_ : 30 = 0;
  std::uint32_t is_renewed_ : 1 = 0;
  std::uint32_t has_v4_ : 1 = 0;
  std::uint32_t v4_ = 0;
  std::uint32_t sizes_[5] = {};  // IP, hardware address, host name, vendor class, binding state
};

static_assert(sizeof(Lease) == 48);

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
