/*
 * Converts between bytes and standard base64: encoding always pads, while decoding accepts only
 * the RFC 4648 alphabet, skips CR and LF anywhere and rejects a final quantum left without its
 * padding.
 */
#include "base/base64.hpp"

#include <array>
#include <cstddef>

namespace base {
namespace {

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool DecodeBase64(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() / 4 * 3);
  std::array<int, 4> quad{};
  std::size_t j = 0;
  std::size_t padding = 0;
  for (const char c : in) {
    if (c == '\r' || c == '\n') continue;
    // The j data characters plus the '=' seen so far may not reach 4: "TQ==" takes a second '=',
    // but "TWE=" takes no more.
    if (padding > 0) {
      // Only the rest of the padding may follow it.
      if (c != '=' || j + padding >= 4) return false;
      ++padding;
      continue;
    }
    if (c == '=') {
      if (j < 2) return false;
      padding = 1;
      continue;
    }
    const int v = Sextet(c);
    if (v < 0) return false;
    quad[j++] = v;
    if (j == 4) {
      out.push_back(static_cast<char>((quad[0] << 2) | (quad[1] >> 4)));
      out.push_back(static_cast<char>(((quad[1] & 0xF) << 4) | (quad[2] >> 2)));
      out.push_back(static_cast<char>(((quad[2] & 0x3) << 6) | quad[3]));
      j = 0;
    }
  }
  // Two data characters yield one byte and three yield two: "TWE=" gives 77 and 97, "Ma"; the
  // spare low bits of the last character are dropped.
  if (padding > 0) {
    if (j + padding != 4) return false;
    out.push_back(static_cast<char>((quad[0] << 2) | (quad[1] >> 4)));
    if (j == 3) out.push_back(static_cast<char>(((quad[1] & 0xF) << 4) | (quad[2] >> 2)));
    return true;
  }
  // Empty input succeeds with an empty out; an unpadded tail of one to three characters fails.
  return j == 0;
}

std::string EncodeBase64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (const int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 0x3F]);
  }
  // One or two trailing bytes fill the top of v: "Ma" gives 0x4D6100, written "TWE=", and a single
  // byte ends in "==".
  if (const std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace base
