/*
 * Runs the one-shot pool report. It validates the report form and the thresholds, checks that the
 * lease file exists, sets up the lease source and scrapes the way serving does, and gathers the
 * registry once into a pool table. It then prints that table as text, JSON or CSV, preceded by a
 * verdict line when thresholds are given. The returned value is the process exit status.
 */
#include "exporter/pools_report.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "exporter/config.hpp"
#include "logger/logger.hpp"
#include "pools/check.hpp"
#include "pools/data_forms.hpp"
#include "pools/table.hpp"
#include "pools/text_table.hpp"
#include "prom/registry.hpp"

namespace exporter {
namespace {

// The unknown status as an int, returned for a bad report form, bad thresholds, a missing lease
// file, or a table with no read.
constexpr int kUnknown = static_cast<int>(pools::Status::kUnknown);

void Print(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

// Writes "name: error: message, try --help-long" to standard error and returns status, so callers
// can return its result directly.
int Refuse(std::string_view name, std::string_view message, int status) {
  Print(stderr, fmt::format("{}: error: {}, try --help-long\n", name, message));
  return status;
}

// The server creates a missing lease file for dhcpd; a report must not, and cannot tell anything.
std::string MissingLeaseFile(const metrics::LeaseSourceOptions& options) {
  // Test mode reads no lease file, so nothing is checked.
  if (options.test_mode) return {};
  // An empty leases_file means the default path.
  const std::string& path =
      options.leases_file.empty() ? std::string(metrics::kDefaultLeasesFile) : options.leases_file;
  struct stat st {};
  // Only existence is tested; any stat failure, ENOENT for one, becomes the message with errno's
  // text.
  if (::stat(path.c_str(), &st) == 0) return {};
  return fmt::format("the lease file {} cannot be read: {}", base::Quote(path), std::strerror(errno));
}

}  // namespace

// Any one of the four options selects the report. A threshold given alone still reaches
// RunPoolsReport, which refuses it with status 1.
bool WantsPoolsReport(const PoolsReportOptions& options) {
  return !options.report.empty() || !options.warning.empty() || !options.critical.empty() || !options.min_free.empty();
}

int RunPoolsReport(std::string_view name, const Options& options, metrics::LeaseSource& leases,
                   prom::Registry& registry) {
  const PoolsReportOptions& o = options.pools;
  if (o.report.empty()) {
    return Refuse(name, "--pools.warning, --pools.critical and --pools.min-free go with --pools.report", 1);
  }
  // Only these three forms are accepted; anything else exits with the unknown status.
  if (o.report != "text" && o.report != "json" && o.report != "csv") {
    return Refuse(name, fmt::format("--pools.report: \"{}\" is not one of text, json, csv", o.report), kUnknown);
  }
  // Thresholds are checked before the logger or the lease file is touched, so a bad option leaves
  // no side effects.
  const auto thresholds = pools::ParseThresholds(o.warning, o.critical, o.min_free);
  if (!thresholds) return Refuse(name, thresholds.error().message, kUnknown);

  // Standard output is the report's: the log stays on standard error.
  // Quieter still with --log.level=error; every other level but debug keeps the warnings.
  const logger::Level level = options.front.log_level;
  // For example, info and warning both become warning, while debug and error are kept as given.
  logger::SetLevel(level == logger::Level::kDebug || level == logger::Level::kError ? level : logger::Level::kWarning);
  logger::SetFormat(options.front.log_format);
  if (const std::string missing = MissingLeaseFile(options.lease_source); !missing.empty()) {
    // With thresholds, a monitoring reader of standard output still gets a status line naming the
    // cause.
    if (thresholds->any()) Print(stdout, "POOLS UNKNOWN - " + missing + "\n");
    return Refuse(name, missing, kUnknown);
  }
  // This runs only after the lease file is known to exist, so it never creates one.
  metrics::InitDHCPDInfo(leases, options.lease_source);
  // Any failure to load the file, not only a missing file, just warns and falls back to the
  // defaults, because the report opens no listener.
  auto loaded = loadConfigFile(options.front.config);
  if (!loaded) logger::Warnf("无法加载配置文件: {}, 使用默认配置", loaded.error().message);
  Settings settings = loaded ? std::move(*loaded) : DefaultSettings();
  metrics::ConfigureScrapes(leases, std::move(settings.scrape));

  // Wall-clock seconds since the epoch, with fraction, which TableOf takes as the current time.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const pools::PoolTable table = pools::TableOf(registry.Gather(), now);
  const std::string body = o.report == "json"  ? pools::RenderJson(table)
                           : o.report == "csv" ? pools::RenderCsv(table)
                                               : pools::RenderText(table);
  // Without thresholds, the status is 0 unless the last read failed or no lease file time was
  // recorded.
  int status = table.last_read_failed || !table.lease_file_time ? kUnknown : 0;
  // With thresholds, the verdict's status replaces the one above.
  if (thresholds->any()) {
    const pools::Verdict verdict = pools::Judge(table, *thresholds);
    Print(stdout, verdict.line + "\n");
    status = static_cast<int>(verdict.status);
  }
  // The body follows the verdict, so the status line is always the first line of output.
  Print(stdout, body);
  std::fflush(stdout);
  return status;
}

}  // namespace exporter
