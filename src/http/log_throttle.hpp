// At most one log line a second for an event that can come in floods (connections turned away);
// the next line that is written says how many were held back. For one thread.
#pragma once

#include <cstddef>
#include <optional>

#include "http/deadline.hpp"

namespace http {

class LogThrottle {
 public:
  // Whether a line may be written at now. When it may, held_back is the number of lines not
  // written since the last one.
  [[nodiscard]] bool Allow(Clock::time_point now, std::size_t& held_back);

 private:
  std::optional<Clock::time_point> last_;
  std::size_t held_back_ = 0;
};

}  // namespace http
