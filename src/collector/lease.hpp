// One lease block of the lease file, and the lists of them that a read hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "collector/instant.hpp"

namespace collector {

class LeaseArena;

// A text of a record as a value: a view of the bytes the record holds or, for an address the record
// keeps packed, the address written out again. Name it before viewing it: a view of a temporary
// one would outlive its bytes, so only a named one converts to std::string_view.
class LeaseText {
 public:
  LeaseText() = default;
  explicit LeaseText(std::string_view held) noexcept : data_(held.data()), size_(held.size()) {}

  [[nodiscard]] std::string_view view() const& noexcept {
    return data_ != nullptr ? std::string_view(data_, size_) : std::string_view(own_, size_);
  }
  std::string_view view() const&& = delete;
  // Implicit, so that a named text goes wherever a view does.
  operator std::string_view() const& noexcept { return view(); }
  operator std::string_view() const&& = delete;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::size_t find(char c) const noexcept { return view().find(c); }

  friend bool operator==(const LeaseText& a, const LeaseText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const LeaseText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const LeaseText& t);

  // Written out: an IPv4 address in dotted decimal; six bytes as lower-case hex pairs with colons.
  [[nodiscard]] static LeaseText FromIPv4(std::uint32_t address) noexcept;
  [[nodiscard]] static LeaseText FromEthernet(const unsigned char* bytes) noexcept;

 private:
  const char* data_ = nullptr;  // null: the text is in own_
  std::size_t size_ = 0;
  char own_[17] = {};
};

// A record never changes once a read has made it. It lives in the arena of the read that made it,
// its texts stored right behind it, so a record costs 40 bytes plus the texts it holds. Texts that
// dhcpd writes in one form are packed: the address, when it is the IPv4 address's dotted decimal,
// is not held again; a hardware address of six lower-case hex pairs is held as its six bytes; a
// binding state that is one of dhcpd's nine is a number. Anything else is held as written.
class Lease {
 public:
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // The address of the header line, exactly as written; empty when the header did not match.
  [[nodiscard]] LeaseText IP() const noexcept {
    return ip_packed_ ? LeaseText::FromIPv4(v4_) : LeaseText(Text(kIPText));
  }
  [[nodiscard]] LeaseText HardwareAddress() const noexcept {
    const std::string_view held = Text(kHardwareText);
    return hardware_packed_ ? LeaseText::FromEthernet(reinterpret_cast<const unsigned char*>(held.data()))
                            : LeaseText(held);
  }
  [[nodiscard]] std::string_view Hostname() const noexcept { return Text(kHostnameText); }
  [[nodiscard]] std::string_view VendorClass() const noexcept { return Text(kVendorClassText); }
  [[nodiscard]] std::string_view BindingState() const noexcept;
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

  // The held texts, in this order behind the record.
  enum : int { kIPText, kHardwareText, kHostnameText, kVendorClassText, kStateText, kTexts };
  // state_ when the binding state is held as text (or there is none: an empty held text).
  static constexpr std::uint8_t kStateHeld = 0xFF;

  Lease() = default;

  // With wide_ set, a text was 64 KiB or more (a value can run over many lines up to its
  // semicolon) and the sizes are 32-bit words at the start of the held bytes.
  std::string_view Text(int index) const noexcept {
    const char* p = reinterpret_cast<const char*>(this + 1);
    if (wide_) {
      std::uint32_t sizes[kTexts];
      std::memcpy(sizes, p, sizeof sizes);
      p += sizeof sizes;
      for (int i = 0; i < index; ++i) p += sizes[i];
      return {p, sizes[index]};
    }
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
  std::uint16_t sizes_[kTexts] = {};  // held bytes per text, unless wide_
  std::uint8_t state_ = kStateHeld;   // an AddressState, or kStateHeld
  std::uint8_t ip_packed_ : 1 = 0;
  std::uint8_t hardware_packed_ : 1 = 0;
  std::uint8_t wide_ : 1 = 0;
};

static_assert(sizeof(Lease) == 40);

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
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++at_;
      return t;
    }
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
