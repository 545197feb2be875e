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
  if (padding > 0) {
    if (j + padding != 4) return false;
    out.push_back(static_cast<char>((quad[0] << 2) | (quad[1] >> 4)));
    if (j == 3) out.push_back(static_cast<char>(((quad[1] & 0xF) << 4) | (quad[2] >> 2)));
    return true;
  }
  return j == 0;
}

}  // namespace base
