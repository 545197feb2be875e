/*
 * Fills in the man page beyond the option list: a summary, a long description, and sections on
 * configuration, pools, the pool pages and report, lease events, files, examples and related
 * pages. DescribeManual is the only entry point, and DeclareOptions calls it after every flag is
 * declared. The CONFIGURATION items are built from the ConfigKeys() table, so that section follows
 * the table. The prose of the other sections is hand-written and must be edited whenever the
 * behaviour it describes changes. Paths taken from constants follow those constants; the others
 * are literal text.
 */
#include "exporter/manual.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "exporter/config_keys.hpp"
#include "exporter/favicon.hpp"
#include "exporter/options.hpp"
#include "http/diagnostics.hpp"
#include "metrics/lease_source.hpp"

namespace exporter {
namespace {

// Makes one item per key, in ConfigKeys() order, with the key as the term and "(type[, default D])
// meaning" as the body. For example, a duration key with default text "30s" and meaning M gives
// "(duration, default 30s) M"; with an empty default_text it gives "(duration) M".
std::vector<cli::ManItem> ConfigurationItems() {
  std::vector<cli::ManItem> items;
  for (const ConfigKey& k : ConfigKeys()) {
    // Copied out of the string_view so that the default can be appended to it.
    std::string head(k.type);
    if (!k.default_text.empty()) head += fmt::format(", default {}", k.default_text);
    // The key is copied into a std::string for the item, so the item does not point into the
    // table.
    items.push_back({std::string(k.key), fmt::format("({}) {}", head, k.meaning)});
  }
  return items;
}

}  // namespace

void DescribeManual(cli::App& app) {
  // A one-line summary; everything longer belongs in the description below.
  app.set_man_summary("Prometheus exporter for ISC DHCP server leases, pools and failover");
  // The only placeholder here is the diagnostics path, so any literal brace added to this text
  // must be written doubled or formatting fails. The routes named in the text (/, /healthz,
  // /favicon.ico, /pools and its variants) are plain words, so renaming a route means editing this
  // paragraph too.
  app.set_man_description(fmt::format(
      "tarnwick runs beside the ISC DHCP server (dhcpd) and publishes what its lease database holds on a "
      "Prometheus metrics endpoint: lease counts and the lease file's age, the state of each IPv4 address, one "
      "sample per active client, how full each address pool is and what this server may still hand out, "
      "failover roles and states, and, from dhcpd -6's lease file, DHCPv6 bindings, clients and pools.\n\n"
      "Each scrape looks at the lease file and reads only what dhcpd appended since the last read; a file "
      "renamed over it (dhcpd rewrites its file so) or changed in any other way is read whole. The figures are "
      "worked out again against the clock at every scrape.\n\n"
      "It serves plain HTTP, or TLS with client certificates and basic authentication when the configuration "
      "file or --web.config.file names a web configuration file, on every --web.listen-address or on the "
      "sockets systemd socket activation hands over (--web.systemd-socket). Beside the metrics path it serves a "
      "landing page at /, a health "
      "check at /healthz, an icon at /favicon.ico, the pools at a glance at /pools (also /pools.json and "
      "/pools.csv) and the command line and memory figures at {}.\n\n"
      "The log goes to standard output as time=... level=... msg=... lines, or one JSON object a line with "
      "--log.format=json; --log.level chooses the least severe lines written.",
      http::diagnostics::kPath));

  // Formatted with kDefaultConfigFile, so the text always names the current default file, and the
  // same doubled-brace rule applies. The third argument supplies the per-key items built above.
  app.AddManSection("CONFIGURATION",
                    fmt::format("The configuration file (--config, default {}) is YAML. Every key is optional; "
                                "without the file every default below applies. A file that is there but cannot be "
                                "read or decoded stops the start with status 1. A key it does not know is named in "
                                "a warning; under web: it stops the start, as does a key written twice. Durations "
                                "are written as 30s, 2m or 1h30m; the web: time-outs refuse a number without a unit.",
                                kDefaultConfigFile),
                    ConfigurationItems());

  // A plain string, not a format string, so braces here are literal. Its statements about merge
  // order, how pools are formed, failover shares, overlap handling and dhcpd.conf reloads describe
  // the pool logic, so a change there needs the matching sentence changed here.
  app.AddManSection(
      "POOLS",
      "Pool figures (dhcpd_leases_pool_*) need address pools. They come from three places, merged in this "
      "order: the pools: list of the configuration file (name, sharedNetwork, subnet, ranges written "
      "first-last or as a CIDR block, IPv4 or IPv6, temporary: true for DHCPv6 temporary addresses, and DHCPv6 "
      "delegated prefixes as \"PREFIX/LEN /DELEGATED\" or \"FIRST-LAST /DELEGATED\"); each subnet=start-end of "
      "--dhcpd.subnets, a pool named by its subnet (IPv4, or IPv6 addresses); and the dhcpd.conf named by "
      "dhcpdConfig: in the configuration file, with the files it includes.\n\n"
      "Pools are formed as dhcpd forms them: each pool block, and a subnet's direct ranges, makes a pool per type of "
      "what it hands out (IPv4 addresses; for dhcpd -6 addresses, temporary addresses and delegated prefixes), and a "
      "subnet's direct range dynamic-bootp ranges make a pool of their own. dhcpd_leases_pool_info shows each "
      "pool's type, failover peer and permit lines. A DHCPv6 binding counts only in a pool of its own type.\n\n"
      "dhcpd_leases_pool_free_addresses is what this server may hand out to a new client now, by dhcpd's rules: "
      "neither used nor abandoned; in a failover pool only its own share (the primary's free addresses, the "
      "secondary's backup ones), both once partner-down has lasted the MCLT, nothing while it is not responding, "
      "and never what waits for the peer. dhcpd_leases_pool_peer_free_addresses is the peer's share. This "
      "server's role (dhcpd_leases_failover_role) comes from dhcpd.conf's failover peer declaration, else from "
      "the lease file.\n\n"
      "An address or prefix inside two pools of one type counts in the first; overlapping pools are logged once. "
      "dhcpd.conf is read at start and again at the first scrape after it or an included file changes. When it "
      "cannot be read, the pools of the last good read stay in use, the log names the file, line and keyword "
      "(never the file's content), and dhcpd_leases_pool_config_last_load_success is 0.");

  // The exit statuses 0 to 3 given here are the same ones the --pools.warning, --pools.critical
  // and --pools.min-free help texts describe; keep the page and those help texts in step.
  app.AddManSection(
      "POOL PAGES AND REPORT",
      "/pools shows one row per pool (size, used, this server's free share, the peer's share, backup, abandoned "
      "and the used share), fullest first, with the failover role and state and the lease file's age and read "
      "errors; /pools.json and /pools.csv give the same rows for scripts. All three come from one gather of the "
      "pool metrics, behind the same TLS, passwords and limits as the metrics path.\n\n"
      "--pools.report=text|json|csv reads the lease file (and the configuration file's pools and dhcpd.conf) once, "
      "prints the same table and exits without serving. With --pools.warning, --pools.critical or "
      "--pools.min-free it first prints one status line, as monitoring plugins do, and exits 0 (ok), 1 (warning), "
      "2 (critical) or 3 (unknown: the lease file could not be read, no pool is counted, or an option is wrong).");

  // Each event's rule (granted, renewed, released, expired, abandoned) and the counting rules for
  // start, appended blocks, rewrites and failed reads are stated in words. A change to how lease
  // blocks are classified or counted needs the matching sentence changed.
  app.AddManSection(
      "LEASE EVENTS",
      "dhcpd_leases_events_total (by event), dhcpd_leases_pool_events_total (by pool) and "
      "dhcpd_leases_v6_events_total (by IA type) count the lease activity that the blocks dhcpd appends to its "
      "lease file tell: granted (an address now active for a client that did not hold it), renewed (active again "
      "for the same client), released (active to released, or to free with an earlier end), expired (active to "
      "expired, or to free with the same end) and abandoned (a decline, or an address found in use). The file "
      "at start counts nothing; appended blocks count one by one; a rewrite counts each address whose lease "
      "changed once; a failed read counts nothing. With dhcp-cache-threshold 0 in dhcpd.conf every DHCPACK is "
      "written, and granted + renewed equals the DHCPACKs in dhcpd's log.");

  // This section has an empty body and items only. Entries built from constants follow them: the
  // default configuration file, the default and test lease files, and the icon path, which is a
  // string_view and so is wrapped in a std::string. The remaining paths are literal and must be
  // edited by hand.
  app.AddManSection(
      "FILES", "",
      {
          {kDefaultConfigFile, "The configuration file read when --config is not given."},
          {"/etc/tarnwick/tarnwick.yaml", "The Debian package's configuration file, which its service names."},
          {"/etc/default/tarnwick", "The Debian package's service options (ARGS=)."},
          {"/lib/systemd/system/tarnwick.socket",
           "The Debian package's socket unit, for socket activation with --web.systemd-socket in ARGS=."},
          {metrics::kDefaultLeasesFile,
           "The lease file read when --dhcpd.leases-file is not given; created empty when missing. Debian's "
           "dhcpd writes /var/lib/dhcp/dhcpd.leases, which the package's service names."},
          {"/var/lib/dhcp/dhcpd6.leases", "Debian's dhcpd -6 lease file, for dhcpd6LeasesFile:."},
          {metrics::kTestLeasesFile, "The sample lease file --test-mode writes and serves."},
          {std::string(kIconPath), "The icon served at /favicon.ico."},
          {"/usr/share/doc/tarnwick/examples/",
           "A Prometheus scrape configuration, alerting and recording rules, a Grafana dashboard and a web "
           "configuration file."},
      });

  // The examples use port 8090 and /metrics, which match kDefaultListenAddress ":8090" and
  // kDefaultTelemetryPath, so the curl line works against a default start. Changing either default
  // leaves these lines stale. Each doubled backslash prints as one shell line continuation.
  app.AddManSection("EXAMPLES",
                    "Serve a Debian dhcpd's lease file on the loopback interface only:\n\n"
                    "  tarnwick --dhcpd.leases-file=/var/lib/dhcp/dhcpd.leases \\\n"
                    "      --web.listen-address=127.0.0.1:8090\n\n"
                    "Try it on a sample lease file and look at the metrics:\n\n"
                    "  tarnwick --test-mode &\n"
                    "  curl http://localhost:8090/metrics\n\n"
                    "Check the pools once, as a monitoring plugin, and exit 0, 1, 2 or 3:\n\n"
                    "  tarnwick --config=/etc/tarnwick/tarnwick.yaml --pools.report=text \\\n"
                    "      --pools.warning=80 --pools.critical=90\n\n"
                    "Serve on the loopback addresses of both families, with JSON log lines:\n\n"
                    "  tarnwick --web.listen-address=127.0.0.1:8090 --web.listen-address=[::1]:8090 \\\n"
                    "      --log.format=json\n\n"
                    "Count two pools given on the command line:\n\n"
                    "  tarnwick --dhcpd.subnets=10.0.0.0/24=10.0.0.10-10.0.0.200,10.0.1.0/24=10.0.1.10-10.0.1.200\n\n"
                    "Take the pools from dhcpd.conf, read dhcpd -6's lease file too, and serve TLS and passwords, "
                    "in the configuration file:\n\n"
                    "  dhcpdConfig: /etc/dhcp/dhcpd.conf\n"
                    "  dhcpd6LeasesFile: /var/lib/dhcp/dhcpd6.leases\n"
                    "  web:\n"
                    "    configFile: /etc/tarnwick/web-config.yml");

  // Only cross-references and document names, all literal text.
  app.AddManSection("SEE ALSO",
                    "dhcpd(8), dhcpd.conf(5), dhcpd.leases(5), prometheus(1), promtool(1), htpasswd(1). The "
                    "documents in /usr/share/doc/tarnwick/: the README and, under docs/, the metrics, "
                    "configuration, security, operations and log-message references.");
}

}  // namespace exporter
