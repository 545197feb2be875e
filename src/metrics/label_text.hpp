// Label values taken from outside (dhcpd.conf, the lease file, the configuration) as valid UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace metrics {

// A view of s, or of its repaired copy when s is not valid UTF-8: no copy in the usual case.
class LabelText {
 public:
  explicit LabelText(std::string_view s) : view_(s) {
    if (!base::utf8::Valid(s)) {
      repaired_ = base::utf8::Sanitize(s);
      view_ = repaired_;
    }
  }
  LabelText(const LabelText&) = delete;
  LabelText& operator=(const LabelText&) = delete;
  [[nodiscard]] std::string_view view() const noexcept { return view_; }

 private:
  std::string repaired_;
  std::string_view view_;
};

}  // namespace metrics
