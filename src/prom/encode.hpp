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

// Writes every family of g. Families are written in the order held, samples likewise.
void Encode(Format format, const Gathered& g, Output& out);

void EncodeText(const Gathered& g, Output& out);
// Each family as a varint length and the wire encoding of a MetricFamily message.
void EncodeDelimited(const Gathered& g, Output& out);
// Each family in the multi-line text form of a MetricFamily message, followed by a line feed.
void EncodeProtoText(const Gathered& g, Output& out);
// Each family in the one-line text form, followed by a line feed.
void EncodeProtoCompact(const Gathered& g, Output& out);

// A close upper estimate of the encoded size, for reserving the reply once.
[[nodiscard]] std::size_t EstimateSize(Format format, const Gathered& g);

// One sample in the one-line text form of a Metric message, each field followed by a blank:
// label:<name:"ip" value:"10.0.0.5" > gauge:<value:1 >
void AppendCompactMetric(std::string& out, const std::vector<std::string>& label_names, LabelCursor values,
                         ValueType type, double value);
void AppendCompactMetric(std::string& out, const std::vector<std::string>& label_names,
                         std::span<const std::string_view> values, ValueType type, double value);

}  // namespace prom
