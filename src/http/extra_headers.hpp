// Fixed header fields on every reply, such as Strict-Transport-Security.
#pragma once

#include <vector>

#include "http/message.hpp"

namespace http {

// Sets headers on the reply before next runs, so that a handler setting the same field wins.
[[nodiscard]] Handler WithHeaders(std::vector<Header> headers, Handler next);

}  // namespace http
