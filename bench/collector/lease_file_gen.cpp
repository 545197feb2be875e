/*
 * Writes a DHCPv4 lease file: a header with a server-duid and a failover peer state dated a day
 * before `now`, then one lease block per index. GenerateLeaseFile draws a roll of 0–99 for each
 * block and maps it through FreshKind or RenewalKind to a Kind. AppendBlock then turns the address
 * index and the Kind into the address, times relative to `now`, the state lines and the client
 * details. The first nine tenths use their own index as the address and the rest reuse a random
 * earlier one. All draws come from one seeded mt19937_64, and the text is flushed to disk past 1
 * MiB.
 */
#include "lease_file_gen.hpp"

#include <cstdio>
#include <ctime>
#include <random>

namespace collector::bench {
namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

void AppendTime(std::string& out, const char* word, std::int64_t t) {
  const std::time_t secs = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  // The two-space indent is part of the format, so GenerateLeaseFile can cut a fixed
  // five-character prefix after "at".
  const int n = std::snprintf(buf, sizeof buf, "  %s %d %04d/%02d/%02d %02d:%02d:%02d;\n", word, tm.tm_wday,
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.append(buf, static_cast<std::size_t>(n));
}

enum class Kind { kActive, kJustEnded, kBootp, kFree, kBackup, kExpired, kReleased, kAbandoned };

// Fresh addresses: 48 % active and current, 5 % active but just ended (dhcpd has not moved them
// yet), 1 % BOOTP, 20 % free, 7 % backup, 7 % expired, 10 % released, 2 % abandoned.
Kind FreshKind(unsigned roll) {
  if (roll < 48) return Kind::kActive;
  if (roll < 53) return Kind::kJustEnded;
  if (roll < 54) return Kind::kBootp;
  if (roll < 74) return Kind::kFree;
  if (roll < 81) return Kind::kBackup;
  if (roll < 88) return Kind::kExpired;
  if (roll < 98) return Kind::kReleased;
  return Kind::kAbandoned;
}

// A renewal keeps the client: four in five renew, one releases.
Kind RenewalKind(unsigned roll) { return roll < 80 ? Kind::kActive : Kind::kReleased; }

const char* StateWord(Kind k) {
  switch (k) {
    case Kind::kActive:
    case Kind::kJustEnded:
    // The three active kinds share one state word and differ only in times and extra lines.
    case Kind::kBootp: return "active";
    case Kind::kFree: return "free";
    case Kind::kBackup: return "backup";
    case Kind::kExpired: return "expired";
    case Kind::kReleased: return "released";
    case Kind::kAbandoned: return "abandoned";
  }
  // Reached only for a value outside the enumerators.
  return "free";
}

void AppendBlock(std::string& out, std::mt19937_64& rng, std::uint64_t addr_index, Kind kind, std::int64_t now) {
  const std::string ip = GeneratedAddress(addr_index);
  const bool active = kind == Kind::kActive || kind == Kind::kJustEnded || kind == Kind::kBootp;
  std::int64_t starts = 0, ends = 0;
  switch (kind) {
    case Kind::kActive:
      // Ends 60 s to about 24 h after now; starts 12 to 24 h before that end.
      ends = now + 60 + static_cast<std::int64_t>(rng() % (24 * kHour));
      starts = ends - 12 * kHour - static_cast<std::int64_t>(rng() % (12 * kHour));
      break;
    case Kind::kJustEnded:
      // Ended 1 s to 1 h before now, while the printed state stays active.
      ends = now - 1 - static_cast<std::int64_t>(rng() % kHour);
      starts = ends - 12 * kHour;
      break;
    // BOOTP leases get only a start up to 14 days back; ends stays 0 and is never printed.
    case Kind::kBootp: starts = now - static_cast<std::int64_t>(rng() % (14 * kDay)); break;
    default:
      // Every inactive kind ended up to 14 days ago, after lasting 1 to 24 whole hours.
      ends = now - static_cast<std::int64_t>(rng() % (14 * kDay));
      starts = ends - kHour * static_cast<std::int64_t>(1 + rng() % 24);
      break;
  }
  out.append("lease ").append(ip).append(" {\n");
  AppendTime(out, "starts", starts);
  if (kind == Kind::kBootp) {
    out.append("  ends never;\n");
  } else {
    AppendTime(out, "ends", ends);
  }
  if (!active) AppendTime(out, "tstp", ends);
  AppendTime(out, "cltt", starts);
  out.append("  binding state ").append(StateWord(kind)).append(";\n");
  // Timed active leases fall to free, backup stays backup, other inactive ones go to free, and
  // BOOTP leases get no next state.
  if (active && kind != Kind::kBootp) {
    out.append("  next binding state free;\n  rewind binding state free;\n");
  } else if (kind == Kind::kBackup) {
    out.append("  next binding state backup;\n");
  } else if (!active) {
    out.append("  next binding state free;\n");
  }
  if (kind == Kind::kBootp) out.append("  dynamic-bootp;\n");
  // Drawn for every block, backup included, so the number of draws per block does not depend on
  // whether the client lines are printed.
  const std::uint64_t mac = rng();
  char buf[160];
  if (kind != Kind::kBackup) {
    // Masking the first octet with 0xFE clears its low bit, which keeps the MAC unicast.
    int n = std::snprintf(buf, sizeof buf, "  hardware ethernet %02x:%02x:%02x:%02x:%02x:%02x;\n",
                          static_cast<unsigned>(mac & 0xFE), static_cast<unsigned>((mac >> 8) & 0xFF),
                          static_cast<unsigned>((mac >> 16) & 0xFF), static_cast<unsigned>((mac >> 24) & 0xFF),
                          static_cast<unsigned>((mac >> 32) & 0xFF), static_cast<unsigned>((mac >> 40) & 0xFF));
    out.append(buf, static_cast<std::size_t>(n));
    // Only the last two uid bytes vary, as letters taken from the top two bytes of the draw.
    n = std::snprintf(buf, sizeof buf, "  uid \"\\001\\000\\026>\\022%c%c\";\n", 'A' + static_cast<int>(mac >> 48) % 26,
                      'a' + static_cast<int>(mac >> 56) % 26);
    out.append(buf, static_cast<std::size_t>(n));
  }
  // Only the active kinds, BOOTP included, get a vendor class and a hostname.
  if (active) {
    static const char* const kVendors[] = {"MSFT 5.0", "android-dhcp-13", "udhcp 1.36.1",
                                           "dhcpcd-9.4.1:Linux-6.1.0:x86_64:GenuineIntel"};
    out.append("  set vendor-class-identifier = \"").append(kVendors[rng() % 4]).append("\";\n");
    static const char* const kHosts[] = {"DESKTOP-", "android-", "iPhone-", "printer-", "laptop-"};
    const int n = std::snprintf(buf, sizeof buf, "  client-hostname \"%s%06llx\";\n", kHosts[rng() % 5],
                                static_cast<unsigned long long>(rng() & 0xFFFFFF));
    out.append(buf, static_cast<std::size_t>(n));
  }
  out.append("}\n");
}

}  // namespace

std::string GeneratedAddress(std::uint64_t i) {
  // 254 hosts per /24 network.
  const std::uint64_t net = i / 254;
  const std::uint64_t host = i % 254 + 1;
  return "10." + std::to_string((net >> 8) & 0xFF) + "." + std::to_string(net & 0xFF) + "." + std::to_string(host);
}

GeneratedFile GenerateLeaseFile(const std::string& path, std::uint64_t blocks, std::int64_t now, std::uint64_t seed) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  std::mt19937_64 rng(seed);
  std::string out =
      "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
      "# This lease file was written by isc-dhcp-4.4.3\n"
      "\n"
      "# authoring-byte-order entry is generated, DO NOT DELETE\n"
      "authoring-byte-order little-endian;\n"
      "\n"
      "server-duid \"\\000\\001\\000\\001,\\265\\012\\230RT\\000\\022\\064V\";\n"
      "\n"
      "failover peer \"dhcp-failover\" state {\n";
  // The pair's state, as a failover peer writes it at start.
  std::string since;
  AppendTime(since, "at", now - kDay);
  since = since.substr(5);  // "W YYYY/MM/DD HH:MM:SS;\n" after "  at "
  out.append("  my state normal at ").append(since).append("  partner state normal at ").append(since);
  out.append("  mclt 3600;\n}\n\n");
  // Below ten blocks there are no renewals, so the modulo below never divides by zero.
  const std::uint64_t fresh = blocks - blocks / 10;
  GeneratedFile result;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const bool renewal = i >= fresh;
    // A renewal picks any fresh address index, and the same one can be picked more than once.
    const std::uint64_t addr = renewal ? rng() % fresh : i;
    const auto roll = static_cast<unsigned>(rng() % 100);
    AppendBlock(out, rng, addr, renewal ? RenewalKind(roll) : FreshKind(roll), now);
    if (out.size() > (1u << 20)) {
      result.bytes += std::fwrite(out.data(), 1, out.size(), f);
      out.clear();
    }
  }
  result.bytes += std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  result.blocks = blocks;
  return result;
}

}  // namespace collector::bench
