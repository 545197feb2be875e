#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "base/open_file_limit.hpp"
#include "build_revision.hpp"
#include "exporter/run.hpp"

// Set at build time.
const char* const Version = TARNWICK_VERSION;

int main(int argc, char** argv) {
  // A closed standard output or a client that hangs up must show as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // One descriptor per connection: take all the administrator allows. A refusal changes nothing
  // but how many connections are served at once (the server caps them by the soft limit in
  // force), so the run goes on under the limit as it was, silently.
  if (const auto raised = base::RaiseOpenFileLimit(); !raised) {
    // Nothing to undo, and nowhere to report yet: the logger is set up by the run sequence.
  }
  // Every scrape allocates and frees buffers the size of the lease list and the reply. A fixed
  // threshold keeps them mapped and unmapped each time; glibc's default would raise the threshold
  // after the first free and keep the next ones on the heap, resident for good.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  // The one owner of the registry, the router, the lease source and the server. Start-up order is
  // the order of the calls: the registrations, then the run sequence. The lease-block matchers
  // need no preparation.
  exporter::Exporter tarnwick("tarnwick", Version, TARNWICK_REVISION, TARNWICK_BRANCH);
  if (auto registered = tarnwick.Register(); !registered) {
    const std::string line = registered.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return tarnwick.Run(argc, const_cast<const char* const*>(argv));
}
