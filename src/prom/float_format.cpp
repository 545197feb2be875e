#include "prom/float_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace prom {

namespace {

void AppendUnsigned(std::string& out, std::uint64_t n) {
  char buf[24];
  // 24 bytes hold any 64-bit number: to_chars cannot run out of room.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out.append(buf, end);
}

}  // namespace

void AppendFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out.append(v > 0 ? "+Inf" : "-Inf");
    return;
  }
  // Whole numbers below a million are the common case (counts, flags, seconds) and print as integers.
  if (v > -1e6 && v < 1e6 && v != 0) {
    const auto whole = static_cast<std::int64_t>(v);
    if (static_cast<double>(whole) == v) {
      if (whole < 0) out.push_back('-');
      AppendUnsigned(out, static_cast<std::uint64_t>(whole < 0 ? -whole : whole));
      return;
    }
  }
  // Shortest round-trip digits d.ddd and exponent, then laid out as Go's %g does.
  char sci[40];
  // The longest shortest form, "-d.dddddddddddddddde-308", takes 24 bytes: room enough.
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  (void)ec;
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  int nd = 0;
  const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(end - p)));
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') digits[nd++] = *q;
  }
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exp);
  if (nd == 1 && digits[0] == '0') exp = 0;  // zero: to_chars writes 0e+00

  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(nd - 1));
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out.push_back('0');
    AppendUnsigned(out, static_cast<std::uint64_t>(a));
    return;
  }
  // Plain decimal: the point sits after exp+1 digits.
  const int point = exp + 1;
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, static_cast<std::size_t>(nd));
  } else if (point >= nd) {
    out.append(digits, static_cast<std::size_t>(nd));
    out.append(static_cast<std::size_t>(point - nd), '0');
  } else {
    out.append(digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits + point, static_cast<std::size_t>(nd - point));
  }
}

std::string FormatFloat(double v) {
  std::string s;
  AppendFloat(s, v);
  return s;
}

}  // namespace prom
