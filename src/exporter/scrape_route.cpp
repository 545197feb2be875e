#include "exporter/scrape_route.hpp"

#include <memory>
#include <utility>

#include "prom/registry.hpp"
#include "prom/scrape_handler.hpp"

namespace exporter {

http::Handler MakeScrapeHandler(prom::Registry& registry, std::size_t max_requests) {
  return ScrapeRoute(prom::ScrapeHandler::New(registry, registry, max_requests));
}

http::Handler ScrapeRoute(const base::Result<std::shared_ptr<prom::ScrapeHandler>>& made) {
  if (!made) {
    // Only possible when something else took the handler's metric names; say so on every scrape
    // rather than fail the server.
    const std::string body = prom::ScrapeErrorBody(made.error());
    return [body](const http::Request&, http::Response& response) {
      response.status = 500;
      response.RemoveHeader("Content-Encoding");
      response.SetHeader("Content-Type", "text/plain; charset=utf-8");
      response.SetHeader("X-Content-Type-Options", "nosniff");
      response.body = body;
    };
  }
  std::shared_ptr<prom::ScrapeHandler> handler = *made;
  return [handler](const http::Request& request, http::Response& response) {
    // In flight until the reply has gone out (or failed to); counted then by its status.
    auto flight = std::make_shared<prom::ScrapeHandler::InFlight>(handler->Begin());
    prom::ScrapeReply reply = flight->admitted() ? handler->ServeStreamed(request.HeaderValue("Accept"),
                                                                          request.HeaderValues("Accept-Encoding"))
                                                 : handler->LimitReply();
    response.status = reply.status;
    response.SetHeader("Content-Type", reply.content_type);
    if (reply.content_encoding.empty()) {
      response.RemoveHeader("Content-Encoding");
    } else {
      response.SetHeader("Content-Encoding", reply.content_encoding);
    }
    if (reply.nosniff) response.SetHeader("X-Content-Type-Options", "nosniff");
    response.body = std::move(reply.body);
    if (reply.stream) {
      // Encoded while it is written: the reply is never held whole.
      response.stream = [stream = std::move(reply.stream)](http::BodyWriter& writer) {
        stream([&writer](std::string_view piece) { return writer.Write(piece); });
      };
    }
    // Should the reply be dropped unsent, the scrape still ends, under this status.
    flight->SetStatus(response.status);
    response.on_finished = [flight, status = response.status, before = std::move(response.on_finished)](bool written) {
      flight->Finish(status);
      if (before) before(written);
    };
  };
}

}  // namespace exporter
