// At most one log line a second for an event that can come in floods (connections turned away);
// the next line that is written says how many were held back. For one thread.
#pragma once

#include <cstddef>
#include <optional>

#include "http/deadline.hpp"

namespace http {

class LogThrottle {
 public:
  // Whether a line may be written at now: if so, the number of lines held back since the last
  // one written; nothing if not.
  [[nodiscard]] std::optional<std::size_t> Allow(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
  std::size_t held_back_ = 0;
};

}  // namespace http
