/*
 * Holds the hand-written reference table of every configuration key: its dotted path, its type,
 * its default as text and what it does. ConfigKeys hands the table out as a read-only span, so
 * callers iterate it without copying. The paths use the same form DecodedKeys produces from the
 * loader's schema, with "pools" itself and "pools[].KEY" for each element's keys.
 */
#include "exporter/config_keys.hpp"

#include <array>

namespace exporter {
namespace {

constexpr std::array kKeys{
    ConfigKey{"address", "text", "0.0.0.0",
              "Address to listen on (0.0.0.0: every IPv4 interface); an IPv6 address such as ::1 is bracketed for you. "
              "Used when --web.listen-address keeps its default."},
    ConfigKey{"port", "integer", "8090", "TCP port to listen on, with address."},
    ConfigKey{"metricsPath", "text", "/metrics",
              "Path of the metrics endpoint. Used when --web.telemetry-path keeps its default."},
    ConfigKey{"log.level", "text", "debug",
              "Read but not applied: the log goes to standard output at level info (debug with --debug)."},
    ConfigKey{"log.logPath", "text", "/var/log/kelm-export/tarnwick.log", "Read but not applied."},
    ConfigKey{"log.maxSize", "text", "10MB", "Read but not applied."},
    ConfigKey{"log.maxAge", "duration", "168h", "Read but not applied. A number without a unit counts nanoseconds."},
    ConfigKey{"web.configFile", "text", "",
              "Web configuration file (TLS, client certificates, basic authentication) in the format the Prometheus "
              "exporters read; file names in it are relative to its directory. A file that cannot be used stops the "
              "start with status 1."},
    ConfigKey{"web.readHeaderTimeout", "duration", "60s",
              "Time for a request's line and header fields, from the accept (TLS handshake included) or the end of "
              "the previous reply; a body gets as long again. Late connections are closed without a reply. 0 turns "
              "it off. A number without a unit (60) is refused: write 60s."},
    ConfigKey{"web.idleTimeout", "duration", "0",
              "Time a kept-alive connection may wait for its next request; 0: the header time-out bounds that wait."},
    ConfigKey{"web.writeTimeout", "duration", "0",
              "Time for writing one reply; a client that stops reading loses its connection. 0: none."},
    ConfigKey{"web.maxRequests", "integer", "0",
              "Scrapes of the metrics path served at once; one more is answered 503. 0: no limit."},
    ConfigKey{"web.maxConnections", "integer", "0",
              "Open connections; a new one beyond it is answered 503 and closed. 0: no limit."},
    ConfigKey{"pools", "list of pools", "",
              "Address pools for the pool families, counted before those of --dhcpd.subnets and dhcpdConfig. A bad "
              "pool makes the whole file unusable."},
    ConfigKey{"pools[].name", "text", "", "The pool's name, its pool label; required."},
    ConfigKey{"pools[].sharedNetwork", "text", "", "The shared_network label; default: the subnet, else the name."},
    ConfigKey{"pools[].subnet", "text", "", "A CIDR block, shown in dhcpd_leases_pool_info."},
    ConfigKey{"pools[].ranges", "list of text", "",
              "Address ranges, first-last or a CIDR block, IPv4 or IPv6 (not both in one pool). IPv6 ranges are "
              "addresses (ia-na) unless temporary is set."},
    ConfigKey{"pools[].prefixes", "list of text", "",
              "DHCPv6 delegated prefixes, \"PREFIX/LEN /DELEGATED\" (every /DELEGATED in PREFIX/LEN) or "
              "\"FIRST-LAST /DELEGATED\"; they make a prefix pool of the same name."},
    ConfigKey{"pools[].temporary", "boolean", "false", "The IPv6 ranges are temporary addresses (ia-ta)."},
    ConfigKey{"dhcpdConfig", "text", "",
              "dhcpd.conf to read pools, failover peers and hosts' fixed addresses from (with the files it "
              "includes); read at start and again when it or an included file changes."},
    ConfigKey{"dhcpd6LeasesFile", "text", "",
              "dhcpd -6's lease file, read at every scrape like the main one, for the DHCPv6 families."},
    ConfigKey{"activeClients.enabled", "boolean", "true",
              "false leaves the per-client families (dhcpd_leases_active_client, dhcpd_leases_v6_active_client) out."},
    ConfigKey{"activeClients.limit", "integer", "0",
              "Above 0: a per-client family that would hold more series is left out, and "
              "dhcpd_leases_active_clients_truncated is 1. Must not be negative."},
};

}  // namespace

// The span views kKeys directly; since kKeys has static storage, the span stays valid for the
// whole run and its rows are never copied.
std::span<const ConfigKey> ConfigKeys() { return kKeys; }

}  // namespace exporter
