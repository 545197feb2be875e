#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "base/open_file_limit.hpp"
#include "build_revision.hpp"
#include "exporter/run.hpp"
#include "http/diagnostics.hpp"
#include "metrics/dhcpd_metrics.hpp"
#include "metrics/lease_source.hpp"
#include "prom/build_info.hpp"

// Set at build time.
const char* const Version = TARNWICK_VERSION;

int main(int argc, char** argv) {
  // A closed standard output or a client that hangs up must show as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // One descriptor per connection: take all the administrator allows. A refusal changes nothing
  // but how many connections are served at once.
  (void)base::RaiseOpenFileLimit();
  // Every scrape allocates and frees buffers the size of the lease list and the reply. A fixed
  // threshold keeps them mapped and unmapped each time; glibc's default would raise the threshold
  // after the first free and keep the next ones on the heap, resident for good.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Start-up, in order: the lease metrics (two lines on standard error, before the command line is
  // read) over the store of leases that the run sequence sets up, the build information, the
  // diagnostics route. The lease-block matchers need no preparation.
  const auto leases = std::make_shared<metrics::LeaseSource>();
  metrics::RegisterMetrics(prom::DefaultRegistry(), leases);
  (void)prom::RegisterBuildInfo(prom::DefaultRegistry(), "tarnwick", {Version, TARNWICK_REVISION, TARNWICK_BRANCH});
  (void)http::diagnostics::Register(http::DefaultRouter());

  const auto status = exporter::Run("tarnwick", Version, argc, argv, *leases);
  if (!status) {
    const std::string line = status.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return *status;
}
