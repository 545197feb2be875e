/*
 * Parses IPv4, IPv6 and CIDR text into one 16-byte form, with IPv4 held as ::ffff:a.b.c.d and
 * is_v4 set, and tests network membership. ParseIP chooses a parser by whether ':' or '.' comes
 * first. ParseCIDR folds mapped networks of prefix 96 or more into IPv4 ones and clears the host
 * bits. Contains depends on that, since it compares the masked candidate bytes with the stored
 * address as is.
 */
#include "base/ip_address.hpp"

namespace base {
namespace {

constexpr std::array<std::uint8_t, 12> kV4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

IPAddress FromV4(std::uint32_t v) noexcept {
  IPAddress a;
  for (std::size_t i = 0; i < 12; ++i) a.bytes[i] = kV4Prefix[i];
  a.bytes[12] = static_cast<std::uint8_t>(v >> 24);
  a.bytes[13] = static_cast<std::uint8_t>(v >> 16);
  a.bytes[14] = static_cast<std::uint8_t>(v >> 8);
  a.bytes[15] = static_cast<std::uint8_t>(v);
  a.is_v4 = true;
  return a;
}

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<IPAddress> ParseIPv6(std::string_view s) noexcept {
  IPAddress a;
  int ellipsis = -1;  // byte index where :: stands
  std::size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    i = 2;
    if (i == s.size()) return a;
  }
  int filled = 0;
  while (filled < 16) {
    // A dotted tail may take the last four bytes.
    std::size_t end = i;
    int value = 0;
    // Up to five characters are read so that a group of five hex digits is seen and rejected
    // rather than split.
    while (end < s.size() && end - i < 5) {
      const int h = HexValue(s[end]);
      if (h < 0) break;
      value = value * 16 + h;
      ++end;
    }
    if (end < s.size() && s[end] == '.') {
      // Without "::", a dotted tail must start at byte 12, after six groups; with it, any position
      // that leaves four bytes will do.
      if (ellipsis < 0 && filled != 12) return std::nullopt;
      if (filled + 4 > 16) return std::nullopt;
      const auto v4 = ParseIPv4(s.substr(i));
      if (!v4) return std::nullopt;
      a.bytes[filled] = static_cast<std::uint8_t>(*v4 >> 24);
      a.bytes[filled + 1] = static_cast<std::uint8_t>(*v4 >> 16);
      a.bytes[filled + 2] = static_cast<std::uint8_t>(*v4 >> 8);
      a.bytes[filled + 3] = static_cast<std::uint8_t>(*v4);
      filled += 4;
      i = s.size();
      break;
    }
    const std::size_t digits = end - i;
    if (digits == 0 || digits > 4) return std::nullopt;
    a.bytes[filled] = static_cast<std::uint8_t>(value >> 8);
    a.bytes[filled + 1] = static_cast<std::uint8_t>(value);
    filled += 2;
    i = end;
    if (i == s.size()) break;
    // A ':' must be followed by something; a second ':' marks the ellipsis at the bytes filled so
    // far, and only one is allowed.
    if (s[i] != ':' || i + 1 == s.size()) return std::nullopt;
    ++i;
    if (s[i] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = filled;
      ++i;
      if (i == s.size()) break;
    }
  }
  if (i != s.size()) return std::nullopt;
  // Moves the bytes after "::" to the end and zeroes the gap: "1::2" fills bytes 0..3 with
  // ellipsis 2, so the gap is 12 and 00 02 moves to bytes 14..15.
  if (filled < 16) {
    if (ellipsis < 0) return std::nullopt;
    const int gap = 16 - filled;
    for (int j = filled - 1; j >= ellipsis; --j) a.bytes[j + gap] = a.bytes[j];
    for (int j = ellipsis; j < ellipsis + gap; ++j) a.bytes[j] = 0;
  } else if (ellipsis >= 0) {
    // "::" must stand for at least one group of zeros.
    return std::nullopt;
  }
  bool mapped = true;
  for (std::size_t j = 0; j < 12; ++j) mapped = mapped && a.bytes[j] == kV4Prefix[j];
  a.is_v4 = mapped;
  return a;
}

}  // namespace

std::optional<std::uint32_t> ParseIPv4(std::string_view s) noexcept {
  std::uint32_t out = 0;
  std::size_t i = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t begin = i;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - begin < 3)
      v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    const std::size_t digits = i - begin;
    // Rejects empty fields, values over 255 and leading zeros, so "010" fails while "0" passes. At
    // most three digits are read, so "1000" leaves a digit that fails the next '.' check or the
    // end check.
    if (digits == 0 || v > 255 || (digits > 1 && s[begin] == '0')) return std::nullopt;
    out = (out << 8) | v;
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<IPAddress> ParseIP(std::string_view s) noexcept {
  for (const char c : s) {
    if (c == ':') return ParseIPv6(s);
    if (c == '.') break;
  }
  const auto v4 = ParseIPv4(s);
  if (!v4) return std::nullopt;
  return FromV4(*v4);
}

bool IPNetwork::Contains(const IPAddress& ip) const noexcept {
  if (ip.is_v4 != address.is_v4) return false;
  const int bits = address.is_v4 ? prefix + 96 : prefix;
  for (int i = 0; i < 16; ++i) {
    const int keep = bits - i * 8;
    if (keep <= 0) break;
    const std::uint8_t mask = keep >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - keep));
    if ((ip.bytes[static_cast<std::size_t>(i)] & mask) != address.bytes[static_cast<std::size_t>(i)]) return false;
  }
  return true;
}

std::optional<IPNetwork> ParseCIDR(std::string_view s) noexcept {
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto addr = ParseIP(s.substr(0, slash));
  if (!addr) return std::nullopt;
  const std::string_view len = s.substr(slash + 1);
  if (len.empty()) return std::nullopt;
  int prefix = 0;
  for (const char c : len) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
    if (prefix > 128) return std::nullopt;
  }
  // A mapped address written in IPv6 form counts 128 bits; written as IPv4, 32.
  const bool written_v6 = s.substr(0, slash).find(':') != std::string_view::npos;
  const int max = written_v6 ? 128 : 32;
  if (prefix > max) return std::nullopt;
  IPNetwork net;
  net.address = *addr;
  if (addr->is_v4) {
    if (written_v6) {
      if (prefix < 96) {
        net.address.is_v4 = false;  // wider than the mapped block: an IPv6 network
      } else {
        prefix -= 96;
      }
    }
  }
  net.prefix = prefix;
  const int bits = net.address.is_v4 ? prefix + 96 : prefix;
  for (int i = 0; i < 16; ++i) {
    const int keep = bits - i * 8;
    auto& b = net.address.bytes[static_cast<std::size_t>(i)];
    if (keep <= 0) {
      b = 0;
    } else if (keep < 8) {
      b = static_cast<std::uint8_t>(b & (0xFF << (8 - keep)));
    }
  }
  return net;
}

}  // namespace base
