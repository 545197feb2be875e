// The statements of a lease block, found by hand-written matchers over the block text (the
// block's trimmed lines joined with one blank). Each statement is taken from the leftmost place
// where its pattern matches:
//   header           lease ([^ ]+) {
//   starts           starts \d+ ([^;]+);        or  starts epoch ([^;]+);
//   ends             ends \d+ ([^;]+);          or  ends epoch ([^;]+);   or  ends never;
//   client-hostname  client-hostname "([^"]+)";
//   hardware         hardware ethernet ([^;]+);
//   abandoned        abandoned;                 (not inside a double-quoted value)
//   binding state    binding state ([^;]+);
//   vendor class     vendor-class-identifier "([^"]+)";
//   rewind           rewind binding state
// Every capture is at least one byte; [^;] and [^"] take any byte but that one.
#pragma once

#include <cstdint>
#include <string_view>

namespace collector {

enum class TimeForm : std::uint8_t { kNone, kDate, kEpoch, kNever };

struct TimeStatement {
  TimeForm form = TimeForm::kNone;
  std::string_view value;  // the date text or the epoch digits; empty for kNone and kNever
};

struct Statements {
  bool has_ip = false, has_hostname = false, has_hardware = false, has_binding_state = false, has_vendor_class = false;
  bool abandoned = false;
  bool rewind = false;  // "rewind binding state" occurs somewhere
  std::string_view ip, hostname, hardware, binding_state, vendor_class;
  TimeStatement starts, ends;
};

[[nodiscard]] Statements MatchStatements(std::string_view block) noexcept;

}  // namespace collector
