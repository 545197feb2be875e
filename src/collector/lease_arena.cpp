#include "collector/lease_arena.hpp"

#include <cstring>
#include <new>

#include "base/ip_address.hpp"
#include "collector/bytes.hpp"
#include "collector/statements.hpp"

namespace collector {

char* LeaseArena::Allocate(std::size_t size) {
  size = (size + alignof(Lease) - 1) & ~(alignof(Lease) - 1);
  if (size > kChunkSize / 8) {
    // A record with huge texts gets a chunk of its own and leaves the current one in use.
    set_->large.push_back(std::make_unique_for_overwrite<char[]>(size));
    return set_->large.back().get();
  }
  if (size > left_) {
    if (spare_->empty()) {
      set_->chunks.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
    } else {
      set_->chunks.push_back(std::move(spare_->back()));
      spare_->pop_back();
    }
    cursor_ = set_->chunks.back().get();
    left_ = kChunkSize;
  }
  char* at = cursor_;
  cursor_ += size;
  left_ -= size;
  return at;
}

const Lease& LeaseArena::Append(const LeaseFields& f) {
  std::size_t text_size = 0;
  for (const std::string_view t : f.texts) text_size += t.size();
  char* at = Allocate(sizeof(Lease) + text_size);
  auto* lease = new (at) Lease();
  lease->start_seconds_ = f.start.UnixSeconds();
  lease->start_nanos_ = static_cast<std::uint32_t>(f.start.Nanoseconds());
  lease->end_seconds_ = f.end.UnixSeconds();
  lease->end_nanos_ = static_cast<std::uint32_t>(f.end.Nanoseconds());
  lease->abandoned_ = f.abandoned;
  lease->is_new_ = f.is_new;
  lease->is_renewed_ = f.is_renewed;
  lease->has_v4_ = f.v4.has_value();
  lease->v4_ = f.v4.value_or(0);
  char* text = at + sizeof(Lease);
  for (int i = 0; i < 5; ++i) {
    lease->sizes_[i] = static_cast<std::uint32_t>(f.texts[i].size());
    CopyBytes(text, f.texts[i].data(), f.texts[i].size());
    text += f.texts[i].size();
  }
  set_->leases.push_back(lease);
  return *lease;
}

namespace {

Instant TimeOf(const TimeStatement& t) noexcept {
  std::optional<Instant> at;
  switch (t.form) {
    case TimeForm::kDate:
      at = ParseLeaseDate(t.value);
      break;
    case TimeForm::kEpoch:
      at = ParseEpochSeconds(t.value);
      break;
    case TimeForm::kNever:
      return Instant::FarFuture();
    case TimeForm::kNone:
      break;
  }
  return at.value_or(Instant::Unset());
}

}  // namespace

const Lease& ParseLease(std::string_view block_text, LeaseArena& arena) {
  const Statements s = MatchStatements(block_text);
  LeaseFields f;
  f.texts[0] = s.ip;
  f.v4 = base::ParseIPv4(s.ip);
  f.texts[1] = s.hardware;
  f.texts[2] = s.hostname;
  f.texts[3] = s.vendor_class;
  f.texts[4] = s.binding_state;
  f.start = TimeOf(s.starts);
  f.end = TimeOf(s.ends);
  f.abandoned = s.abandoned;
  if (s.has_binding_state) {
    f.is_new = s.binding_state == "active";
    f.is_renewed = s.rewind;
  }
  return arena.Append(f);
}

}  // namespace collector
