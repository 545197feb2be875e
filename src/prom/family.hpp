// The gathered samples in compact form: label values packed in an arena, one small record per
// sample. Encoders write straight from here; nothing builds a message object per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "prom/desc.hpp"
#include "prom/large_alloc.hpp"

namespace prom {

// Label values of all samples of one gather, each sample's values in one contiguous record:
// per label a LEB128 length and the bytes. Records never move once written.
class LabelArena {
 public:
  // Room for n bytes in one piece.
  [[nodiscard]] char* Allocate(std::size_t n, std::uint32_t& block, std::uint32_t& offset);
  [[nodiscard]] const char* At(std::uint32_t block, std::uint32_t offset) const noexcept {
    return blocks_[block].data.get() + offset;
  }
  // Position in the order records were written; later records have larger positions.
  [[nodiscard]] std::uint64_t Position(std::uint32_t block, std::uint32_t offset) const noexcept {
    return blocks_[block].base + offset;
  }
  [[nodiscard]] std::uint64_t End() const noexcept {
    return blocks_.empty() ? 0 : blocks_.back().base + blocks_.back().used;
  }
  [[nodiscard]] std::size_t capacity() const noexcept;

  // What is derived from the records and kept for as long as they live (the compressed pieces of
  // replies, say), so that it goes when they go: the one made by `make` at the first call, the same
  // at every later one. Safe to call from several threads.
  [[nodiscard]] std::shared_ptr<void> Attached(const std::function<std::shared_ptr<void>()>& make) const;

 private:
  struct Attachment {
    std::mutex mu;  // guards held
    std::shared_ptr<void> held;
  };
  struct Free {
    std::size_t size;
    void operator()(char* p) const noexcept { FreeLarge(p, size); }
  };
  struct Block {
    std::unique_ptr<char[], Free> data;
    std::size_t size = 0;
    std::size_t used = 0;
    std::uint64_t base = 0;
  };
  std::vector<Block> blocks_;
  std::unique_ptr<Attachment> attachment_ = std::make_unique<Attachment>();
};

// Reads the label values of one record, in order.
class LabelCursor {
 public:
  explicit LabelCursor(const char* p) noexcept : p_(p) {}
  std::string_view Next() noexcept {
    std::size_t len = 0;
    int shift = 0;
    for (;;) {
      const auto b = static_cast<unsigned char>(*p_++);
      len |= static_cast<std::size_t>(b & 0x7F) << shift;
      if (b < 0x80) break;
      shift += 7;
    }
    const std::string_view v(p_, len);
    p_ += len;
    return v;
  }

 private:
  const char* p_;
};

// Sizes in the Protocol Buffers wire encoding, counted as samples come in so the encoder can write
// each MetricFamily's length before its body.
[[nodiscard]] constexpr std::size_t VarintSize(std::uint64_t v) noexcept {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}
// A LabelPair field of a Metric, with its tag and length.
[[nodiscard]] constexpr std::size_t LabelPairFieldSize(std::size_t name_len, std::size_t value_len) noexcept {
  const std::size_t pair = 1 + VarintSize(name_len) + name_len + 1 + VarintSize(value_len) + value_len;
  return 1 + VarintSize(pair) + pair;
}
// The gauge, counter or untyped field: tag, length 9, tag of value, 8 bytes.
inline constexpr std::size_t kValueFieldSize = 11;

struct Sample {
  std::uint64_t key;  // the first bytes of the label values, so most comparisons need no arena read
  std::uint32_t block;
  std::uint32_t offset;
  double value;
};

// The samples of a family: a list of its own, or one shared with the gathers that took the same
// kept samples while an earlier reply still holds them (see kept_samples.hpp), so that concurrent
// replies of a large family hold one list between them; a shared list is compact, a third of the
// size. Reading never copies; writing copies a shared list first.
class SampleList {
 public:
  using Vector = std::vector<Sample, LargeAllocator<Sample>>;
  // Samples as a family of kept samples takes them: all of one value, none with a sort key, so each
  // is only where its label values lie, 8 bytes rather than a Sample's 24.
  struct Compact {
    std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> places;  // block << 32 | offset
    double value = 0;
  };

  class Iterator {
   public:
    using value_type = Sample;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const SampleList* list, std::size_t i) noexcept : list_(list), i_(i) {}
    Sample operator*() const noexcept { return (*list_)[i_]; }
    Iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    Iterator operator++(int) noexcept { return Iterator(list_, i_++); }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.i_ == b.i_; }

   private:
    const SampleList* list_ = nullptr;
    std::size_t i_ = 0;
  };

  SampleList() = default;
  explicit SampleList(std::shared_ptr<const Compact> shared) noexcept : shared_(std::move(shared)) {}

  [[nodiscard]] std::size_t size() const noexcept { return shared_ ? shared_->places.size() : own_.size(); }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  // Bytes the list takes.
  [[nodiscard]] std::size_t bytes() const noexcept {
    return shared_ ? shared_->places.capacity() * sizeof(std::uint64_t) : own_.capacity() * sizeof(Sample);
  }
  [[nodiscard]] Sample operator[](std::size_t i) const noexcept {
    if (!shared_) return own_[i];
    const std::uint64_t place = shared_->places[i];
    return Sample{0, static_cast<std::uint32_t>(place >> 32), static_cast<std::uint32_t>(place), shared_->value};
  }
  [[nodiscard]] Sample at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("SampleList::at");
    return (*this)[i];
  }
  [[nodiscard]] Iterator begin() const noexcept { return Iterator(this, 0); }
  [[nodiscard]] Iterator end() const noexcept { return Iterator(this, size()); }
  // The list shared with other gathers, or null for one of its own.
  [[nodiscard]] const Compact* shared() const noexcept { return shared_.get(); }

  // The list to change, made its own first.
  Vector& Own() {
    if (shared_) {
      own_.clear();
      own_.reserve(shared_->places.size());
      for (std::size_t i = 0; i < shared_->places.size(); ++i) own_.push_back((*this)[i]);
      shared_.reset();
    }
    return own_;
  }
  void push_back(const Sample& s) { Own().push_back(s); }
  void reserve(std::size_t n) { Own().reserve(n); }
  void resize(std::size_t n) { Own().resize(n); }

 private:
  std::shared_ptr<const Compact> shared_;
  Vector own_;
};

struct Family {
  std::string name;
  std::string help;
  ValueType type = ValueType::kGauge;
  std::vector<std::string> label_names;  // sorted; every sample carries values for all of them
  SampleList samples;                    // sorted by label values, byte-wise
  std::size_t label_bytes = 0;           // total bytes of all label values, for size estimates
  std::uint64_t metric_bytes = 0;        // total size of the Metric fields in the wire encoding
  // Where the samples' label values lie when they were kept from earlier gathers (see
  // kept_samples.hpp) rather than packed by this one; shared, and no longer written.
  std::shared_ptr<const LabelArena> kept_arena;
};

// What one gather yields: the families sorted by name (none empty) and, when a collector or a
// consistency check failed, the error. Families are filled also when there is an error.
struct Gathered {
  std::vector<Family> families;
  std::optional<base::Error> error;
  LabelArena arena;

  [[nodiscard]] const LabelArena& ArenaOf(const Family& f) const noexcept {
    return f.kept_arena ? *f.kept_arena : arena;
  }
  [[nodiscard]] LabelCursor Labels(const Family& f, const Sample& s) const noexcept {
    return LabelCursor(ArenaOf(f).At(s.block, s.offset));
  }
  // For a family whose samples this gather packed.
  [[nodiscard]] LabelCursor Labels(const Sample& s) const noexcept { return LabelCursor(arena.At(s.block, s.offset)); }
};

}  // namespace prom
