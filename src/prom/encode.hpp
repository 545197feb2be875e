// The exposition formats: Prometheus text 0.0.4 and the three Protocol Buffers forms.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prom/family.hpp"
#include "prom/output.hpp"

namespace prom {

enum class Format { kText, kProtoDelimited, kProtoText, kProtoCompact };

// Writes every family of g. Families are written in the order held, samples likewise; then
// out.Finish().
void Encode(Format format, const Gathered& g, Output& out);

// The same in pieces, which joined in order give what Encode writes: a family is its head, its
// samples (in any runs that together cover them in order) and its tail. EncodeSamples writes
// samples [begin, end) and is false once out has stopped.
void EncodeHead(Format format, const Family& f, Output& out);
[[nodiscard]] bool EncodeSamples(Format format, const Gathered& g, const Family& f, std::size_t begin, std::size_t end,
                                 Output& out);
void EncodeTail(Format format, const Family& f, Output& out);

// A close upper estimate of the encoded size, for reserving the reply once.
[[nodiscard]] std::size_t EstimateSize(Format format, const Gathered& g);
[[nodiscard]] std::size_t EstimateSize(Format format, const Family& f);

// One sample in the one-line text form of a Metric message, each field followed by a blank:
// label:<name:"ip" value:"10.0.0.5" > gauge:<value:1 >
void AppendCompactMetric(std::string& out, const std::vector<std::string>& label_names, LabelCursor values,
                         ValueType type, double value);
void AppendCompactMetric(std::string& out, const std::vector<std::string>& label_names,
                         std::span<const std::string_view> values, ValueType type, double value);

}  // namespace prom
