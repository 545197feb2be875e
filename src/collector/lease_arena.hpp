// Builds the records of one read into large chunks of memory owned by the read's LeaseSet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "collector/lease.hpp"

namespace collector {

struct LeaseFields {
  // IP, hardware address, host name, vendor class, binding state
  std::string_view texts[5];
  Instant start;
  Instant end;
  // texts[0] as an IPv4 address; set only when texts[0] is its dotted decimal without leading zeros
  std::optional<std::uint32_t> v4;
  bool abandoned = false;
  bool is_new = false;
  bool is_renewed = false;
};

class LeaseArena {
 public:
  static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

  // Where the next record goes in the set's last chunk, so that a later read that adds to the
  // same set fills that chunk on.
  struct Position {
    char* cursor = nullptr;
    std::size_t left = 0;
  };

  // Takes chunks from spare before allocating new ones.
  LeaseArena(LeaseSet& set, std::vector<std::unique_ptr<char[]>>& spare) noexcept : set_(&set), spare_(&spare) {}
  // Goes on at a position an earlier arena over the same set reached.
  LeaseArena(LeaseSet& set, std::vector<std::unique_ptr<char[]>>& spare, Position at) noexcept
      : set_(&set), spare_(&spare), cursor_(at.cursor), left_(at.left) {}

  [[nodiscard]] Position position() const noexcept { return {cursor_, left_}; }

  // Copies the fields into a new record at the end of the set's list.
  const Lease& Append(const LeaseFields& fields);

 private:
  char* Allocate(std::size_t size);

  LeaseSet* set_;
  std::vector<std::unique_ptr<char[]>>* spare_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
};

// Fills a record from a block's text (its trimmed lines joined with one blank) and appends it.
const Lease& ParseLease(std::string_view block_text, LeaseArena& arena);

}  // namespace collector
