/*
 * Builds the icon route's handler: every request serves the captured file path through the
 * static-file server.
 */
#include "exporter/favicon.hpp"

#include "http/static_file.hpp"

namespace exporter {

http::Handler IconHandler(std::string path) {
  return [path = std::move(path)](const http::Request& request, http::Response& response) {
    http::ServeFile(path, request, response);
  };
}

}  // namespace exporter
