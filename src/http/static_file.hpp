// The static-file responder: one file, with conditional and byte-range requests.
#pragma once

#include <string_view>

#include "http/message.hpp"

namespace http {

// Answers the request with the file at path, opened afresh: Content-Type from the extension,
// Last-Modified, Accept-Ranges; If-Match, If-Unmodified-Since, If-None-Match and
// If-Modified-Since in the order HTTP gives them precedence (304 / 412); Range as 206 with one
// range or a multipart/byteranges body for several, 416 when nothing can be satisfied. A missing
// file is 404, a forbidden one 403, any other failure 500, each as a plain-text error reply.
void ServeFile(std::string_view path, const Request& request, Response& response);

}  // namespace http
