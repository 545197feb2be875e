// Serves "/healthz" (and the landing page) through a router of its own on the address given
// as the only argument, until killed. Used by run_bench.sh.
#include <cstdio>

#include "exporter/healthz.hpp"
#include "exporter/landing_page.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s host:port\n", argv[0]);
    return 2;
  }
  const exporter::MetricsServer server{"tarnwick", "1.0.0", argv[1], "/metrics"};
  http::Router router;
  if (auto st = router.Handle("/healthz", exporter::HealthzHandler(server)); !st) return 1;
  if (auto st = router.Handle("/", exporter::RootHandler(server)); !st) return 1;
  const auto st = http::ListenAndServe(server.address, router.AsHandler());
  std::fprintf(stderr, "%s\n", st.error().text().c_str());
  return 1;
}
