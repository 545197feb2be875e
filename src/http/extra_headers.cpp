/*
 * Wraps a handler so that fixed headers are set first; the header list moves into the closure and
 * serves every request.
 */
#include "http/extra_headers.hpp"

#include <utility>

namespace http {

Handler WithHeaders(std::vector<Header> headers, Handler next) {
  return [headers = std::move(headers), next = std::move(next)](const Request& request, Response& response) {
    for (const auto& h : headers) response.SetHeader(h.name, h.value);
    next(request, response);
  };
}

}  // namespace http
