#include "http/error_reply.hpp"

namespace http {

void PlainError(Response& response, int status, std::string_view text) {
  response.remove_header("Content-Length");
  response.set_header("Content-Type", "text/plain; charset=utf-8");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.status = status;
  response.body.assign(text);
  response.body.push_back('\n');
}

}  // namespace http
