/*
 * Picks the exposition format and content coding of a reply. NegotiateFormat parses Accept into
 * media ranges with q weights and parameters, stable-sorts them by weight and returns at the first
 * text/plain or protobuf MetricFamily range it accepts, with the last valid escaping seen up to
 * it. NegotiateCoding reads every Accept-Encoding line with a stricter tokenizer, then matches
 * identity, gzip and zstd in turn against all entries.
 */
#include "prom/negotiate.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "base/text.hpp"

namespace prom {

namespace {

// Media ranges are trimmed of spaces only: a tab stays part of the token.
constexpr std::string_view kBlank = " ";

// A weight as a 32-bit float parse reads it; anything unreadable weighs 0.
double ParseWeight(std::string_view s) {
  // One sign is taken here because from_chars refuses a leading '+'; a second sign, as in "+-1",
  // weighs 0.
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
  double v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (end != digits.data() + digits.size()) return 0;
  // from_chars leaves v unset on overflow or underflow, so strtod reads the digits again to supply
  // a value; 1e400 becomes infinity.
  if (ec == std::errc::result_out_of_range) {
    const std::string copy(digits);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return 0;
  }
  if (std::isnan(v)) return 0;
  // Rounding through float mimics a 32-bit parse: 0.1 becomes 0.100000001490116..., and 1e39
  // becomes infinity.
  if (std::fabs(v) > std::numeric_limits<float>::max()) {
    v = std::numeric_limits<double>::infinity();
  } else {
    v = static_cast<double>(static_cast<float>(v));
  }
  return negative ? -v : v;
}

struct MediaRange {
  std::string_view type;
  std::string_view subtype;
  double q = 1;
  std::map<std::string_view, std::string_view> params;
};

std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  for (const std::string_view part : base::Split(header, ',')) {
    const auto mrp = base::Split(part, ';');
    const auto sp = base::Split(mrp[0], '/');
    MediaRange r;
    const std::string_view type = base::Trim(sp[0], kBlank);
    if (sp.size() == 1 && type == "*") {
      r.type = "*";
      r.subtype = "*";
    } else if (sp.size() == 2) {
      r.type = type;
      r.subtype = base::Trim(sp[1], kBlank);
    } else {
      continue;
    }
    for (std::size_t i = 1; i < mrp.size(); ++i) {
      const auto eq = mrp[i].find('=');
      // A parameter without '=' is skipped; a repeated name keeps its last value.
      if (eq == std::string_view::npos) continue;
      const std::string_view token = base::Trim(mrp[i].substr(0, eq), kBlank);
      if (token == "q") {
        r.q = ParseWeight(mrp[i].substr(eq + 1));
      } else {
        r.params[token] = base::Trim(mrp[i].substr(eq + 1), kBlank);
      }
    }
    ranges.push_back(std::move(r));
  }
  // stable_sort keeps header order among equal weights, so "a;q=0.5, b, c" is tried as b, c, a.
  std::stable_sort(ranges.begin(), ranges.end(), [](const MediaRange& a, const MediaRange& b) { return a.q > b.q; });
  return ranges;
}

std::string_view Param(const MediaRange& r, std::string_view name) {
  const auto it = r.params.find(name);
  return it == r.params.end() ? std::string_view() : it->second;
}

}  // namespace

std::string_view MediaType(Format format) {
  switch (format) {
    case Format::kText: return "text/plain; version=0.0.4; charset=utf-8";
    case Format::kProtoDelimited:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";
    case Format::kProtoText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
    case Format::kProtoCompact:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text";
  }
  return "text/plain; version=0.0.4; charset=utf-8";
}

Negotiated NegotiateFormat(std::string_view accept) {
  std::string_view escaping = "underscores";
  // decide reads escaping when called, so it includes any scheme set by earlier ranges or by the
  // deciding range itself.
  const auto decide = [&](Format f) {
    return Negotiated{f, std::string(MediaType(f)) + "; escaping=" + std::string(escaping)};
  };
  for (const MediaRange& r : ParseAccept(accept)) {
    // An unknown scheme leaves the previous one, and a range that decides nothing still sets it
    // for the ones after.
    if (const auto e = Param(r, "escaping"); e == "allow-utf-8" || e == "underscores" || e == "dots" || e == "values") {
      escaping = e;
    }
    if (r.type == "application" && r.subtype == "vnd.google.protobuf" &&
        Param(r, "proto") == "io.prometheus.client.MetricFamily") {
      const auto encoding = Param(r, "encoding");
      if (encoding == "delimited") return decide(Format::kProtoDelimited);
      if (encoding == "text") return decide(Format::kProtoText);
      if (encoding == "compact-text") return decide(Format::kProtoCompact);
    }
    if (r.type == "text" && r.subtype == "plain") {
      const auto version = Param(r, "version");
      // A text/plain range with any other version is passed over in favour of later ranges.
      if (version == "0.0.4" || version.empty()) return decide(Format::kText);
    }
  }
  return decide(Format::kText);
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsTokenOrSlash(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Control bytes, space, DEL and non-ASCII end a token, as do the listed separators; '/' is not
  // among them, hence the name.
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"[]?={}").find(c) == std::string_view::npos;
}

std::string_view SkipSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

// 0 or 1, then optionally a point and decimal digits; -1 when malformed.
double ExpectQuality(std::string_view& s) {
  if (s.empty() || (s.front() != '0' && s.front() != '1')) return -1;
  double q = s.front() == '1' ? 1 : 0;
  s.remove_prefix(1);
  if (s.empty() || s.front() != '.') return q;
  s.remove_prefix(1);
  // Digits and scale as integers, so 0.3 weighs exactly 3/10.
  std::uint64_t n = 0;
  std::uint64_t d = 1;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    // Digits past the eighteenth are consumed but ignored, keeping n and d within 64 bits; "0.5"
    // gives 5/10.
    if (d < 1000000000000000000ULL) {
      n = n * 10 + static_cast<std::uint64_t>(s.front() - '0');
      d *= 10;
    }
    s.remove_prefix(1);
  }
  return q + static_cast<double>(n) / static_cast<double>(d);
}

struct CodingEntry {
  std::string_view value;
  double q;
};

// A malformed q or a bad separator ends the parse of that line, keeping the entries already read;
// later lines are still parsed.
std::vector<CodingEntry> ParseAcceptEncoding(std::span<const std::string_view> lines) {
  std::vector<CodingEntry> entries;
  for (std::string_view s : lines) {
    s = SkipSpace(s);
    for (;;) {
      std::size_t i = 0;
      while (i < s.size() && IsTokenOrSlash(s[i])) ++i;
      CodingEntry entry{s.substr(0, i), 1};
      s.remove_prefix(i);
      if (entry.value.empty()) break;
      s = SkipSpace(s);
      if (!s.empty() && s.front() == ';') {
        s = SkipSpace(s.substr(1));
        if (!s.starts_with("q=")) break;
        s.remove_prefix(2);
        entry.q = ExpectQuality(s);
        if (entry.q < 0) break;
      }
      entries.push_back(entry);
      s = SkipSpace(s);
      if (s.empty() || s.front() != ',') break;
      s = SkipSpace(s.substr(1));
    }
  }
  return entries;
}

}  // namespace

Coding NegotiateCoding(std::span<const std::string_view> accept_encoding) {
  const auto entries = ParseAcceptEncoding(accept_encoding);
  Coding best = Coding::kIdentity;
  double best_q = -1;
  for (const auto& [offer, coding] :
       {std::pair{std::string_view("identity"), Coding::kIdentity}, std::pair{std::string_view("gzip"), Coding::kGzip},
        std::pair{std::string_view("zstd"), Coding::kZstd}}) {
    for (const auto& entry : entries) {
      // The strict > keeps the earlier offer on a tie: "gzip;q=1, zstd;q=1" stays gzip.
      if (entry.q > best_q && (entry.value == "*" || entry.value == offer)) {
        best_q = entry.q;
        best = coding;
      }
    }
  }
  // An empty or unmatched header leaves best_q at -1 and gives identity; only a best weight of
  // exactly 0, as in "*;q=0", gives kNone.
  return best_q == 0 ? Coding::kNone : best;
}

}  // namespace prom
