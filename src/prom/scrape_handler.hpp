// The scrape handler, free of any HTTP library: gathers a registry and writes the reply in the
// negotiated format and coding, keeping its own in-flight gauge and per-status counter.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "prom/coded_piece.hpp"
#include "prom/metric.hpp"
#include "prom/output.hpp"
#include "prom/registry.hpp"
#include "prom/reply_body.hpp"

namespace prom {

struct ScrapeReply {
  int status = 200;
  std::string content_type;
  std::string content_encoding;  // "gzip" or "zstd", or empty for none (remove any such header)
  bool nosniff = false;          // set X-Content-Type-Options: nosniff
  std::string body;
  // Set by ServeStreamed instead of body for a gathered reply: encodes the body in the negotiated
  // format and coding while handing it to the sink in pieces of about kStreamChunk bytes (a
  // shorter body comes as one piece). Holds the gathered samples until it is dropped.
  std::function<void(const BodySink&)> stream;
  std::size_t size_hint = 0;  // about the body's size when streamed
};

// The size of the pieces of a streamed body: large enough that writing them costs few system
// calls, small enough that they add nothing worth counting to a scrape's memory.
inline constexpr std::size_t kStreamChunk = std::size_t{128} << 10;

class ScrapeHandler {
 public:
  // Gathers `source` per scrape. Registers promhttp_metric_handler_requests_in_flight and
  // promhttp_metric_handler_requests_total{code} in `own_metrics`, or uses those already there.
  // max_requests: scrapes served at once (0: no limit); one more is answered 503.
  [[nodiscard]] static base::Result<std::shared_ptr<ScrapeHandler>> New(Registry& source, Registry& own_metrics,
                                                                        std::size_t max_requests = 0);

  // One scrape counted from Begin until Finish: in flight meanwhile, then counted under the
  // finished reply's status. Finishing twice counts once; destruction finishes with the status
  // last given (200 when none). It holds one of the max_requests places until it finishes,
  // when it got one.
  class InFlight {
   public:
    InFlight(InFlight&& other) noexcept;
    InFlight& operator=(InFlight&&) = delete;
    ~InFlight();
    void SetStatus(int status) noexcept { status_ = status; }
    void Finish(int status);
    // False when max_requests scrapes were being served already: answer with LimitReply.
    [[nodiscard]] bool admitted() const noexcept { return admitted_; }

   private:
    friend class ScrapeHandler;
    explicit InFlight(std::shared_ptr<ScrapeHandler> handler);
    std::shared_ptr<ScrapeHandler> handler_;
    int status_ = 200;
    bool admitted_ = true;  // holds one of the places, when they are limited
  };

  [[nodiscard]] InFlight Begin();

  // One of the max_requests places, for other work that gathers the same registry (the pool pages)
  // and so must share the limit without counting as a scrape. Held until destroyed.
  class Place {
   public:
    Place(Place&& other) noexcept : handler_(std::move(other.handler_)) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (handler_) handler_->GivePlaceBack();
    }
    // False when the limit was reached: nothing is held then.
    [[nodiscard]] bool admitted() const noexcept { return handler_ != nullptr; }

   private:
    friend class ScrapeHandler;
    explicit Place(std::shared_ptr<ScrapeHandler> handler) : handler_(std::move(handler)) {}
    std::shared_ptr<ScrapeHandler> handler_;  // null when not admitted
  };
  [[nodiscard]] Place Reserve();

  // The reply to a scrape with this Accept header line (the first; empty when none) and these
  // Accept-Encoding lines (all of them), its body whole. A failed gather gives 500 with the error
  // text.
  [[nodiscard]] ScrapeReply Serve(std::string_view accept, std::span<const std::string_view> accept_encoding);
  // The same reply with its body to be streamed (ScrapeReply::stream), so the body is never held
  // whole; error replies still come with their body.
  [[nodiscard]] ScrapeReply ServeStreamed(std::string_view accept, std::span<const std::string_view> accept_encoding);

  // The reply to a scrape beyond max_requests: 503, "Limit of concurrent requests reached (N), try
  // again later.", plain text.
  [[nodiscard]] ScrapeReply LimitReply() const;

  [[nodiscard]] const std::shared_ptr<Gauge>& in_flight() const noexcept { return in_flight_; }
  [[nodiscard]] const std::shared_ptr<CounterVec>& requests() const noexcept { return requests_; }
  [[nodiscard]] CoderPool& coder_pool() noexcept { return coders_; }
  [[nodiscard]] const SegmentCache& segment_cache() const noexcept { return cache_; }
  // Threads a reply is written with, this one among them (by default ScrapeThreads()).
  void set_threads(unsigned threads) noexcept { threads_ = std::max(threads, 1u); }

 private:
  ScrapeHandler(Registry& source, std::shared_ptr<Gauge> in_flight, std::shared_ptr<CounterVec> requests,
                std::size_t max_requests);
  void Count(int status);
  // Whether a scrape may be served now (always, without a limit); when it may, it holds a place
  // until GivePlaceBack.
  bool TakePlace();
  void GivePlaceBack();

  Registry& source_;
  std::shared_ptr<Gauge> in_flight_;
  std::shared_ptr<CounterVec> requests_;
  std::shared_ptr<Counter> ok_;  // the "200" series, the usual case, without a lookup
  CoderPool coders_;
  // Compressed segments of the kept families, reused while their samples stay the same.
  SegmentCache cache_;
  unsigned threads_ = ScrapeThreads();
  std::atomic<unsigned> writing_{0};  // replies being written
  const std::size_t max_requests_;
  std::atomic<std::size_t> places_taken_{0};
  std::weak_ptr<ScrapeHandler> self_;
};

// The body of the reply to a failed gather.
[[nodiscard]] std::string ScrapeErrorBody(const base::Error& error);

}  // namespace prom
