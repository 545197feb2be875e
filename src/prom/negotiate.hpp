// Choosing the exposition format from Accept and the content coding from Accept-Encoding.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "prom/encode.hpp"

namespace prom {

struct Negotiated {
  Format format = Format::kText;
  std::string content_type;  // the format's media type followed by "; escaping=<scheme>"
};

// From the first Accept header line (empty when there is none). Entries are weighed by q and
// taken, at equal weight, in header order; the first text/plain (version 0.0.4 or none) or
// Protocol Buffers MetricFamily entry decides; wildcards never do; an escaping parameter seen on
// the way sets the scheme. Without a deciding entry: the text format.
[[nodiscard]] Negotiated NegotiateFormat(std::string_view accept);

// The media type of a format, without parameters beyond its own.
[[nodiscard]] std::string_view MediaType(Format format);

enum class Coding { kIdentity, kGzip, kZstd, kNone };

// From every Accept-Encoding header line, offering identity, gzip, then zstd: the highest weight
// wins, on a tie the earlier offer (so "gzip, zstd" gets gzip, and "zstd" alone or weighed above
// gzip gets zstd). kNone when the best weight is 0 (nothing acceptable); the reply is then sent as
// for identity.
[[nodiscard]] Coding NegotiateCoding(std::span<const std::string_view> accept_encoding);

}  // namespace prom
