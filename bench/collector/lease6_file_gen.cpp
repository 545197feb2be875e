/*
 * Builds a DHCPv6 lease file as text in a string from one seeded mt19937_64, and writes the string
 * to disk whenever it grows past 1 MiB. GenerateLease6File picks each block's type. Key builds an
 * escaped IAID_DUID, Address turns a per-type counter into a canonical address or /56, and
 * AppendBlock formats the block through AppendTime. Fresh bindings are kept in a vector so the
 * last tenth of the blocks can repeat earlier ones. Every random value comes from the one
 * generator in a fixed order of draws, so adding, dropping or moving a draw changes all output
 * after it for a given seed.
 */
#include "lease6_file_gen.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string_view>
#include <vector>

namespace collector::bench {
namespace {

// Times lie around a fixed instant (2026-12-16 00:00:00 UTC) so that the file is the same on every run.
constexpr std::int64_t kBase = 1797379200;

constexpr const char* kHeader =
    "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
    "# This lease file was written by isc-dhcp-4.4.3-P1\n"
    "\n"
    "# authoring-byte-order entry is generated, DO NOT DELETE\n"
    "authoring-byte-order little-endian;\n"
    "\n";
constexpr const char* kServerDuid = "server-duid \"\\000\\001\\000\\0012\\265\\027\\333f\\233u\\244\\371\\376\";\n\n";

enum class Type { kNa, kTa, kPd };

struct Binding {
  Type type = Type::kNa;
  std::string key;      // the quoted IAID_DUID, escaped
  std::string address;  // iaaddr ADDRESS or iaprefix ADDRESS/LEN
};

void AppendTime(std::string& out, const char* word, std::int64_t t) {
  const std::time_t secs = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%s %d %04d/%02d/%02d %02d:%02d:%02d;\n", word, tm.tm_wday,
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.append(buf, static_cast<std::size_t>(n));
}

// As dhcpd prints a key: printable bytes as they are, the rest (and '"', '\\') as three octal digits.
void AppendEscaped(std::string& out, const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      char buf[5];
      // Every byte fits in three octal digits (at most \377), so exactly four characters are
      // appended and the fifth slot holds the terminator; for example a zero byte becomes \000 and
      // '"' becomes \042.
      std::snprintf(buf, sizeof buf, "\\%03o", b);
      out.append(buf, 4);
    }
  }
}

// IAID (4 bytes, little-endian) and DUID: DUID-LL (type 3) or DUID-LLT (type 1) of an Ethernet MAC.
std::string Key(std::mt19937_64& rng, std::uint64_t client) {
  // Four IAID bytes, two for the DUID type, two for the hardware type, four for the optional time
  // and six for the MAC: 14 bytes for DUID-LL, 18 for DUID-LLT.
  unsigned char bytes[4 + 4 + 4 + 6];
  std::size_t n = 0;
  // The mask keeps 48 bits and clears the group bit of the first octet, so the MAC is always
  // unicast.
  const std::uint64_t mac = (rng() & 0xFEFFFFFFFFFFull) | 0x020000000000ull;  // locally administered
  // One client in four uses its running client number as IAID, the rest the low 32 bits of the
  // MAC; the bytes go out least significant first.
  const std::uint32_t iaid = static_cast<std::uint32_t>(rng() % 4 == 0 ? client : mac);
  for (int i = 0; i < 4; ++i) bytes[n++] = static_cast<unsigned char>(iaid >> (8 * i));
  const bool llt = rng() % 10 < 3;
  bytes[n++] = 0;
  bytes[n++] = llt ? 1 : 3;
  bytes[n++] = 0;
  bytes[n++] = 1;  // hardware type: Ethernet
  if (llt) {
    // A time up to 400 days before kBase, shifted by a fixed offset and written most significant
    // byte first, unlike the IAID.
    const auto t = static_cast<std::uint32_t>(kBase - 946684800 - static_cast<std::int64_t>(rng() % (400 * 86400)));
    for (int i = 3; i >= 0; --i) bytes[n++] = static_cast<unsigned char>(t >> (8 * i));
  }
  for (int i = 5; i >= 0; --i) bytes[n++] = static_cast<unsigned char>(mac >> (8 * i));
  std::string key;
  AppendEscaped(key, bytes, n);
  return key;
}

// In canonical text (RFC 5952), as dhcpd writes addresses and prefixes.
std::string Address(std::mt19937_64& rng, Type type, std::uint64_t i) {
  unsigned char a[16] = {0x20, 0x01, 0x0d, 0xb8};
  const auto put16 = [&a](int at, std::uint64_t v) {
    a[at] = static_cast<unsigned char>(v >> 8);
    a[at + 1] = static_cast<unsigned char>(v);
  };
  switch (type) {
    case Type::kNa:  // 2001:db8:NET::HOST, 4096 per /64
      // Example: i = 5000 gives network 5000 >> 12 = 1 and host 904 + 0x100 = 0x488, so
      // 2001:db8:1::488; hosts run from ::100 to ::10ff.
      put16(4, i >> 12);
      put16(14, (i & 0xFFF) + 0x100);
      break;
    case Type::kTa: {  // a random interface identifier in 2001:db8:NET:0:1::/80
      const std::uint64_t r = rng();
      put16(4, i >> 12);
      put16(8, 0);
      put16(10, 1);
      put16(12, r & 0xFFFF);
      put16(14, (r >> 16) & 0xFFFF);
      break;
    }
    case Type::kPd:  // /56 prefixes from 2001:db8:8000::/33
      // Example: i = 300 gives 0x8000 + 1 and 44 << 8 = 0x2c00, so 2001:db8:8001:2c00::/56; each
      // /48 holds 256 consecutive prefixes.
      put16(4, 0x8000 + ((i >> 8) & 0x7FFF));
      put16(6, (i & 0xFF) << 8);
      break;
  }
  char buf[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, a, buf, sizeof buf) == nullptr) return {};
  std::string text(buf);
  if (type == Type::kPd) text += "/56";
  return text;
}

void AppendBlock(std::string& out, std::mt19937_64& rng, const Binding& b, const char* state, bool infinite) {
  static const char* const kTypes[] = {"ia-na", "ia-ta", "ia-pd"};
  out.append(kTypes[static_cast<std::size_t>(b.type)]).append(" \"").append(b.key).append("\" {\n  ");
  const std::int64_t cltt = kBase - static_cast<std::int64_t>(rng() % (2 * 86400));
  AppendTime(out, "cltt", cltt);
  out.append(b.type == Type::kPd ? "  iaprefix " : "  iaaddr ").append(b.address).append(" {\n");
  out.append("    binding state ").append(state).append(";\n");
  // Drawn before the lifetime branch, so infinite blocks consume this draw as well.
  const bool long_life = rng() % 2 == 0;
  const bool abandoned = std::string_view(state) == "abandoned";
  if (infinite) {
    out.append("    preferred-life 4294967295;\n    max-life 4294967295;\n    ends never;\n");
  } else {
    out.append(long_life ? "    preferred-life 3600;\n    max-life 7200;\n"
                         : "    preferred-life 300;\n    max-life 600;\n");
    if (abandoned) {
      out.append("    ends never;\n");
    } else {
      out.append("    ");
      AppendTime(out, "ends", cltt + (long_life ? 7200 : 600));
    }
  }
  // Because of &&, the rng draw happens only for address blocks, about one in ten of which gets a
  // forward name with a random 24-bit hex label.
  if (b.type == Type::kNa && rng() % 10 == 0) {
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "    set ddns-fwd-name = \"host-%06llx.example.net\";\n",
                                static_cast<unsigned long long>(rng() & 0xFFFFFF));
    out.append(buf, static_cast<std::size_t>(n));
  }
  out.append("  }\n}\n\n");
}

const char* FreshState(std::mt19937_64& rng) {
  const unsigned k = static_cast<unsigned>(rng() % 100);
  // Rolls 0–85 give active, 86–90 expired, 91–95 released and 96–99 abandoned: 86, 5, 5 and 4
  // percent.
  return k < 86 ? "active" : k < 91 ? "expired" : k < 96 ? "released" : "abandoned";
}

}  // namespace

GeneratedFile6 GenerateLease6File(const std::string& path, std::uint64_t ia_blocks, std::uint64_t seed) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  std::mt19937_64 rng(seed);
  std::string out = kHeader;
  out.append(kServerDuid);
  // Example: 1000 blocks give 900 fresh and 100 later ones; below 10 blocks all are fresh, so the
  // later branch never takes a modulo of an empty vector.
  const std::uint64_t fresh = ia_blocks - ia_blocks / 10;
  std::vector<Binding> written;
  written.reserve(static_cast<std::size_t>(fresh));
  std::array<std::uint64_t, 3> per_type{};
  GeneratedFile6 result;
  std::uint64_t client = 0;
  for (std::uint64_t i = 0; i < ia_blocks; ++i) {
    if (i == fresh / 2) out.append(kServerDuid);  // as dhcpd writes it again when it rewrites the file
    if (i < fresh) {
      // A client asks for one binding, or for an address and a prefix under one IAID_DUID.
      const unsigned k = static_cast<unsigned>(rng() % 10);
      const Type type = k < 7 ? Type::kNa : k < 8 ? Type::kTa : Type::kPd;
      // A prefix reuses the key of the binding just before it only when that one is an address,
      // and then with even odds; the draw is skipped when the earlier tests fail.
      const bool same_client =
          type == Type::kPd && !written.empty() && written.back().type == Type::kNa && rng() % 2 == 0;
      Binding b{type, same_client ? written.back().key : Key(rng, ++client), ""};
      // Each type has its own counter, so a shared key still gets a new prefix, and per_type ends
      // as the number of distinct bindings per type.
      b.address = Address(rng, type, per_type[static_cast<std::size_t>(type)]++);
      AppendBlock(out, rng, b, FreshState(rng), rng() % 100 == 0);
      written.push_back(std::move(b));
    } else {
      // A later word on an earlier binding: mostly a renewal, else a release or an expiry.
      const Binding& b = written[rng() % written.size()];
      const unsigned k = static_cast<unsigned>(rng() % 10);
      AppendBlock(out, rng, b, k < 7 ? "active" : k < 9 ? "released" : "expired", false);
    }
    // Flushing past 1 MiB keeps memory bounded for any block count; bytes sums what fwrite
    // reports.
    if (out.size() > (1u << 20)) {
      result.bytes += std::fwrite(out.data(), 1, out.size(), f);
      out.clear();
    }
  }
  result.bytes += std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  result.ia_blocks = ia_blocks;
  result.bindings = per_type;
  return result;
}

}  // namespace collector::bench
