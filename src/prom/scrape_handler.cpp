#include "prom/scrape_handler.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "prom/encode.hpp"
#include "prom/large_alloc.hpp"
#include "prom/negotiate.hpp"

namespace prom {

namespace {

template <class T>
base::Result<std::shared_ptr<T>> RegisterOwn(Registry& registry, std::shared_ptr<T> metric) {
  const std::string name = metric->desc()->fq_name();
  auto registered = registry.RegisterOrExisting(std::move(metric));
  if (!registered) return std::unexpected(registered.error());
  auto typed = std::dynamic_pointer_cast<T>(*registered);
  if (!typed) return base::Fail(name + " is already registered by a collector of another kind");
  return typed;
}

}  // namespace

std::string ScrapeErrorBody(const base::Error& error) {
  return "An error has occurred while serving metrics:\n\n" + error.text() + "\n";
}

ScrapeHandler::ScrapeHandler(Registry& source, std::shared_ptr<Gauge> in_flight, std::shared_ptr<CounterVec> requests,
                             std::size_t max_requests)
    : source_(source), in_flight_(std::move(in_flight)), requests_(std::move(requests)), max_requests_(max_requests) {}

base::Result<std::shared_ptr<ScrapeHandler>> ScrapeHandler::New(Registry& source, Registry& own_metrics,
                                                                std::size_t max_requests) {
  Opts gauge_opts;
  gauge_opts.name = "promhttp_metric_handler_requests_in_flight";
  gauge_opts.help = "Current number of scrapes being served.";
  auto gauge = RegisterOwn(own_metrics, NewGauge(gauge_opts));
  if (!gauge) return std::unexpected(gauge.error());

  Opts counter_opts;
  counter_opts.name = "promhttp_metric_handler_requests_total";
  counter_opts.help = "Total number of scrapes by HTTP status code.";
  auto counter = RegisterOwn(own_metrics, NewCounterVec(counter_opts, {"code"}));
  if (!counter) return std::unexpected(counter.error());

  std::shared_ptr<ScrapeHandler> h(new ScrapeHandler(source, std::move(*gauge), std::move(*counter), max_requests));
  h->self_ = h;
  // The usual codes show at zero before the first scrape.
  for (const std::string_view code : {"200", "500", "503"}) {
    auto child = h->requests_->GetMetricWithLabelValues({code});
    if (!child) return std::unexpected(child.error());
    if (code == "200") h->ok_ = std::move(*child);
  }
  return h;
}

ScrapeHandler::InFlight::InFlight(std::shared_ptr<ScrapeHandler> handler) : handler_(std::move(handler)) {
  // A refused scrape is in flight too, for as long as its 503 takes.
  handler_->in_flight_->Inc();
  admitted_ = handler_->TakePlace();
}

ScrapeHandler::InFlight::InFlight(InFlight&& other) noexcept
    : handler_(std::move(other.handler_)), status_(other.status_), admitted_(other.admitted_) {}

ScrapeHandler::InFlight::~InFlight() {
  if (handler_) Finish(status_);
}

void ScrapeHandler::InFlight::Finish(int status) {
  if (!handler_) return;
  const auto handler = std::move(handler_);
  handler_.reset();
  if (admitted_) handler->GivePlaceBack();
  handler->in_flight_->Dec();
  handler->Count(status);
}

ScrapeHandler::Place ScrapeHandler::Reserve() { return Place(TakePlace() ? self_.lock() : nullptr); }

bool ScrapeHandler::TakePlace() {
  if (max_requests_ == 0) return true;
  if (places_taken_.fetch_add(1) < max_requests_) return true;
  places_taken_.fetch_sub(1);
  return false;
}

void ScrapeHandler::GivePlaceBack() {
  if (max_requests_ != 0) places_taken_.fetch_sub(1);
}

ScrapeReply ScrapeHandler::LimitReply() const {
  ScrapeReply reply;
  reply.status = 503;
  reply.content_type = "text/plain; charset=utf-8";
  reply.nosniff = true;
  reply.body = "Limit of concurrent requests reached (" + std::to_string(max_requests_) + "), try again later.\n";
  return reply;
}

ScrapeHandler::InFlight ScrapeHandler::Begin() { return InFlight(self_.lock()); }

void ScrapeHandler::Count(int status) {
  if (status == 200) {
    ok_->Inc();
    return;
  }
  const std::string code = std::to_string(status);
  if (auto child = requests_->GetMetricWithLabelValues({std::string_view(code)}); child) (*child)->Inc();
}

ScrapeReply ScrapeHandler::ServeStreamed(std::string_view accept, std::span<const std::string_view> accept_encoding) {
  ScrapeReply reply;
  auto g = std::make_shared<const Gathered>(source_.Gather());
  if (g->error) {
    reply.status = 500;
    reply.content_type = "text/plain; charset=utf-8";
    reply.nosniff = true;
    reply.body = ScrapeErrorBody(*g->error);
    return reply;
  }
  Negotiated n = NegotiateFormat(accept);
  reply.content_type = std::move(n.content_type);
  const Format format = n.format;
  reply.size_hint = EstimateSize(format, *g);
  Coding coding = NegotiateCoding(accept_encoding);
  if (coding == Coding::kGzip || coding == Coding::kZstd) {
    reply.content_encoding = coding == Coding::kGzip ? "gzip" : "zstd";
    // Scrape text compresses to well under a fifth.
    reply.size_hint /= 5;
  } else {
    coding = Coding::kIdentity;  // also when nothing is acceptable
  }
  BodyPlan planned = PlanBody(std::move(g), format, coding, &cache_);
  // An unchanged file's compressed reply needs no samples: a slow client then holds only bytes.
  // When it cannot let go of them, the reply is made from them as it is written, as any other.
  (void)DetachGather(planned, coders_);
  auto plan = std::make_shared<const BodyPlan>(std::move(planned));
  // The handler owns the coders and the cache; it stays as long as the body may still be written.
  reply.stream = [self = self_.lock(), plan = std::move(plan)](const BodySink& sink) {
    // The processors are shared among the replies being written at once: one written alone (a full
    // scrape's, say) gets them all, each of eight concurrent ones its own thread.
    struct Writing {
      std::atomic<unsigned>& count;
      const unsigned now = count.fetch_add(1, std::memory_order_relaxed) + 1;
      ~Writing() { count.fetch_sub(1, std::memory_order_relaxed); }
    } writing{self->writing_};
    WriteBody(*plan, self->coders_, std::max(1u, self->threads_ / writing.now), sink, kStreamChunk);
  };
  return reply;
}

ScrapeReply ScrapeHandler::Serve(std::string_view accept, std::span<const std::string_view> accept_encoding) {
  ScrapeReply reply = ServeStreamed(accept, accept_encoding);
  if (!reply.stream) return reply;
  reply.body.reserve(reply.size_hint);
  AdviseHugePages(reply.body.data(), reply.body.capacity());
  {
    // Pieces are appended as they come; the samples go with the stream, so at most they and the
    // body are held at once.
    const auto stream = std::move(reply.stream);
    reply.stream = nullptr;
    stream([&reply](std::string_view piece) {
      reply.body.append(piece);
      return true;
    });
  }
  return reply;
}

}  // namespace prom
