// The plain-text error reply every layer uses for 4xx/5xx answers.
#pragma once

#include <string_view>

#include "http/message.hpp"

namespace http {

// Status, Content-Type "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", and the
// text plus a line feed as the body. Any Content-Length the reply carried is dropped.
void PlainError(Response& response, int status, std::string_view text);

}  // namespace http
