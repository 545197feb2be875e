/*
 * Overwrites a reply with a plain-text error; dropping Content-Length keeps a stale length from
 * contradicting the new body.
 */
#include "http/error_reply.hpp"

namespace http {

void PlainError(Response& response, int status, std::string_view text) {
  response.RemoveHeader("Content-Length");
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.status = status;
  response.body.assign(text);
  response.body.push_back('\n');
}

}  // namespace http
