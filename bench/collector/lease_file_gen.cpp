#include "lease_file_gen.hpp"

#include <cstdio>
#include <ctime>
#include <random>

namespace collector::bench {
namespace {

// Times lie around a fixed instant (2026-12-16 00:00:00 UTC) so that the file is the same on every run.
constexpr std::int64_t kBase = 1797379200;

void AppendTime(std::string& out, const char* word, std::int64_t t) {
  const std::time_t secs = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "  %s %d %04d/%02d/%02d %02d:%02d:%02d;\n", word, tm.tm_wday,
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.append(buf, static_cast<std::size_t>(n));
}

void AppendBlock(std::string& out, std::mt19937_64& rng, std::uint64_t addr_index) {
  const std::string ip = GeneratedAddress(addr_index);
  const unsigned kind = static_cast<unsigned>(rng() % 100);
  const char* state = kind < 70 ? "active" : kind < 90 ? "free" : kind < 95 ? "backup" : "abandoned";
  const std::int64_t starts = kBase - static_cast<std::int64_t>(rng() % (14 * 86400));
  const std::int64_t ends = starts + 3600 * static_cast<std::int64_t>(1 + rng() % 48);
  const bool infinite = rng() % 100 == 0;
  out.append("lease ").append(ip).append(" {\n");
  AppendTime(out, "starts", starts);
  if (infinite) {
    out.append("  ends never;\n");
  } else {
    AppendTime(out, "ends", ends);
  }
  AppendTime(out, "tstp", ends);
  AppendTime(out, "cltt", starts);
  out.append("  binding state ").append(state).append(";\n");
  out.append(kind < 70 ? "  next binding state free;\n  rewind binding state free;\n" : "  next binding state free;\n");
  const std::uint64_t mac = rng();
  char buf[160];
  int n = std::snprintf(buf, sizeof buf, "  hardware ethernet %02x:%02x:%02x:%02x:%02x:%02x;\n",
                        static_cast<unsigned>(mac & 0xFE), static_cast<unsigned>((mac >> 8) & 0xFF),
                        static_cast<unsigned>((mac >> 16) & 0xFF), static_cast<unsigned>((mac >> 24) & 0xFF),
                        static_cast<unsigned>((mac >> 32) & 0xFF), static_cast<unsigned>((mac >> 40) & 0xFF));
  out.append(buf, static_cast<std::size_t>(n));
  if (kind < 90) {
    n = std::snprintf(buf, sizeof buf, "  uid \"\\001\\000\\026>\\022%c%c\";\n", 'A' + static_cast<int>(mac >> 48) % 26,
                      'a' + static_cast<int>(mac >> 56) % 26);
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (kind < 70) {
    static const char* const kVendors[] = {"MSFT 5.0", "android-dhcp-13", "udhcp 1.36.1", "dhcpcd-9.4.1:Linux-6.1.0:x86_64:GenuineIntel"};
    out.append("  set vendor-class-identifier = \"").append(kVendors[rng() % 4]).append("\";\n");
    static const char* const kHosts[] = {"DESKTOP-", "android-", "iPhone-", "printer-", "laptop-"};
    n = std::snprintf(buf, sizeof buf, "  client-hostname \"%s%06llx\";\n", kHosts[rng() % 5],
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

GeneratedFile GenerateLeaseFile(const std::string& path, std::uint64_t blocks, std::uint64_t seed) {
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
      "\n";
  const std::uint64_t fresh = blocks - blocks / 10;
  GeneratedFile result;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::uint64_t addr = i < fresh ? i : rng() % fresh;
    AppendBlock(out, rng, addr);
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
