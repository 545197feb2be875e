/*
 * Writes gathered families straight from their packed sample records, in the Prometheus text
 * format or in three Protocol Buffers forms: length-delimited wire messages, multi-line text and
 * one-line compact text. Each family goes out as a head, its samples and a tail, and every piece
 * appends to out.buf. out.Step is called after each sample and each family, and a false result
 * ends the writing. Encode drives the pieces in order and always ends with out.Finish. The
 * delimited form writes each family's length first, taken from the metric_bytes counted while
 * gathering.
 */
#include "prom/encode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "prom/float_format.hpp"
#include "prom/quote.hpp"

namespace prom {

namespace {

// ---- text format 0.0.4 ----

// Backslash and line feed escaped; double quotes too inside label values.
void AppendEscaped(std::string& out, std::string_view s, bool quote) {
  // Unescaped runs are copied in one append each: "a\nb" becomes a, then backslash and n, then b.
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\\' && c != '\n' && !(quote && c == '"')) continue;
    out.append(s.data() + start, i - start);
    out.push_back('\\');
    out.push_back(c == '\n' ? 'n' : c);
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

// ---- Protocol Buffers wire encoding ----

void AppendVarint(std::string& out, std::uint64_t v) {
  char buf[10];
  std::size_t n = 0;
  // Seven bits per byte, low bits first, with the high bit set on all but the last: 300 gives 0xAC
  // 0x02. A 64-bit value needs at most the 10 bytes of buf.
  while (v >= 0x80) {
    buf[n++] = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<char>(v);
  out.append(buf, n);
}

void AppendLengthField(std::string& out, int field, std::string_view bytes) {
  // The tag is the field number shifted left by three with wire type 2, length-delimited; a single
  // byte holds it only for fields below 16.
  out.push_back(static_cast<char>(field << 3 | 2));
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

// The Metric field number that carries the value for each type.
int ValueField(ValueType t) {
  switch (t) {
    case ValueType::kGauge: return 2;
    case ValueType::kCounter: return 3;
    case ValueType::kUntyped: return 5;
  }
  return 5;
}

// Tag, length and bytes of name and of help, plus tag and varint of the type; each of the type's
// numbers fits in one varint byte.
std::size_t FamilyHeaderSize(const Family& f) {
  return 1 + VarintSize(f.name.size()) + f.name.size() + 1 + VarintSize(f.help.size()) + f.help.size() + 1 +
         VarintSize(static_cast<std::uint64_t>(f.type));
}

// ---- Protocol Buffers text forms ----

std::string_view ProtoTypeName(ValueType t) {
  switch (t) {
    case ValueType::kCounter: return "COUNTER";
    case ValueType::kGauge: return "GAUGE";
    case ValueType::kUntyped: return "UNTYPED";
  }
  return "UNTYPED";
}

// Non-finite values get the words proto text accepts; finite ones use the shared float formatting.
void AppendProtoFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("nan");
  } else if (std::isinf(v)) {
    out.append(v > 0 ? "inf" : "-inf");
  } else {
    AppendFloat(out, v);
  }
}

// next is called once per label name, in order, so it must supply values in label_names order.
template <class NextValue>
void AppendCompactMetricImpl(std::string& out, const std::vector<std::string>& names, NextValue next, ValueType type,
                             double value) {
  for (const auto& name : names) {
    out.append("label:<name:");
    AppendProtoTextString(out, name);
    out.append(" value:");
    AppendProtoTextString(out, next());
    out.append(" > ");
  }
  out.append(TypeName(type));
  out.append(":<value:");
  AppendProtoFloat(out, value);
  out.append(" > ");
}

}  // namespace

void AppendCompactMetric(std::string& out, const std::vector<std::string>& label_names, LabelCursor values,
                         ValueType type, double value) {
  AppendCompactMetricImpl(
      out, label_names, [&] { return values.Next(); }, type, value);
}

void AppendCompactMetric(std::string& out, const std::vector<std::string>& label_names,
                         std::span<const std::string_view> values, ValueType type, double value) {
  std::size_t i = 0;
  // Values beyond the end of the span come out as empty strings rather than being read past it.
  AppendCompactMetricImpl(
      out, label_names, [&] { return i < values.size() ? values[i++] : std::string_view(); }, type, value);
}

namespace {

// Bytes that need a backslash inside a label value.
constexpr auto kEscapes = [] {
  // Lookup table marking backslash, double quote and line feed, indexed by unsigned byte.
  std::array<bool, 256> t{};
  t['\\'] = t['"'] = t['\n'] = true;
  return t;
}();

char* Copy(char* w, std::string_view s) noexcept {
  std::memcpy(w, s.data(), s.size());
  return w + s.size();
}

// Writes at most two bytes per input byte; the caller must have reserved that much room.
char* CopyLabelValue(char* w, std::string_view v) noexcept {
  for (const char c : v) {
    if (kEscapes[static_cast<unsigned char>(c)]) {
      *w++ = '\\';
      *w++ = c == '\n' ? 'n' : c;
    } else {
      *w++ = c;
    }
  }
  return w;
}

// Scans the whole value without an early exit; a false result lets the caller copy the value in
// one piece.
bool NeedsEscape(std::string_view v) noexcept {
  bool any = false;
  for (const char c : v) any |= kEscapes[static_cast<unsigned char>(c)];
  return any;
}

}  // namespace

namespace {

// The text around each label value of a text-format sample line, the same for every sample of
// the family.
struct TextFrame {
  std::vector<std::string> before;
  std::string_view after;
  std::size_t fixed = 0;  // bytes of a line beyond its label values
};

TextFrame MakeTextFrame(const Family& f) {
  TextFrame t;
  // For labels code and method, before holds {code=" and ",method=", and after closes with "} ;
  // the 32 bytes must hold the formatted value and the line feed.
  t.fixed = f.name.size() + 3 + 32;  // name, `"} `, value and line feed
  for (std::size_t i = 0; i < f.label_names.size(); ++i) {
    t.before.push_back((i == 0 ? "{" : "\",") + f.label_names[i] + "=\"");
    t.fixed += t.before.back().size();
  }
  // Without labels the name is followed by just a blank.
  t.after = f.label_names.empty() ? " " : "\"} ";
  return t;
}

bool TextSamples(const Gathered& g, const Family& f, std::size_t begin, std::size_t end, Output& out) {
  std::string& b = out.buf;
  const TextFrame frame = MakeTextFrame(f);
  std::string value;
  for (std::size_t at = begin; at < end; ++at) {
    const Sample& s = f.samples[at];
    // Records lie in collection order, samples in sorted order: fetch ahead.
    if (at + 8 < end) __builtin_prefetch(g.ArenaOf(f).At(f.samples[at + 8].block, f.samples[at + 8].offset));
    // Worst case first: every label byte escaped.
    LabelCursor peek = g.Labels(f, s);
    // A first pass over the record sizes the line as if every value byte were escaped, so the
    // single write below cannot run past the room it reserves.
    std::size_t room = frame.fixed;
    for (std::size_t i = 0; i < frame.before.size(); ++i) room += 2 * peek.Next().size();
    const std::size_t old = b.size();
    // The callback returns the bytes actually written, which trims the buffer back from the worst
    // case.
    b.resize_and_overwrite(old + room, [&](char* p, std::size_t) {
      char* w = Copy(p + old, f.name);
      LabelCursor labels = g.Labels(f, s);
      for (const auto& text : frame.before) {
        w = Copy(w, text);
        const std::string_view v = labels.Next();
        w = NeedsEscape(v) ? CopyLabelValue(w, v) : Copy(w, v);
      }
      w = Copy(w, frame.after);
      // Values 1 and 0 skip float formatting; -0 compares equal to 0 and is therefore written as
      // 0.
      if (s.value == 1) {
        *w++ = '1';
      } else if (s.value == 0) {
        *w++ = '0';  // also for -0
      } else {
        value.clear();
        AppendFloat(value, s.value);
        w = Copy(w, value);
      }
      *w++ = '\n';
      return static_cast<std::size_t>(w - p);
    });
    if (!out.Step()) return false;
  }
  return true;
}

bool DelimitedSamples(const Gathered& g, const Family& f, std::size_t begin, std::size_t end, Output& out) {
  std::string& b = out.buf;
  const int value_field = ValueField(f.type);
  // Up to 64 values sit on the stack; families with more labels use the heap vector instead.
  std::string_view values[64];
  std::vector<std::string_view> many;
  std::string_view* v = values;
  if (f.label_names.size() > std::size(values)) {
    many.resize(f.label_names.size());
    v = many.data();
  }
  for (std::size_t at = begin; at < end; ++at) {
    const Sample& s = f.samples[at];
    if (at + 8 < end) __builtin_prefetch(g.ArenaOf(f).At(f.samples[at + 8].block, f.samples[at + 8].offset));
    LabelCursor labels = g.Labels(f, s);
    // The Metric's length precedes its body, so every label pair size is summed before any byte is
    // written, and the values are kept in v for the second pass.
    std::size_t size = kValueFieldSize;
    for (std::size_t i = 0; i < f.label_names.size(); ++i) {
      v[i] = labels.Next();
      size += LabelPairFieldSize(f.label_names[i].size(), v[i].size());
    }
    // Field 4 of MetricFamily, one Metric message.
    b.push_back(4 << 3 | 2);
    AppendVarint(b, size);
    for (std::size_t i = 0; i < f.label_names.size(); ++i) {
      const std::string_view name = f.label_names[i];
      b.push_back(1 << 3 | 2);
      // The LabelPair length: tag, length and bytes of the name (field 1) and of the value (field
      // 2), the same sum LabelPairFieldSize uses.
      AppendVarint(b, 1 + VarintSize(name.size()) + name.size() + 1 + VarintSize(v[i].size()) + v[i].size());
      AppendLengthField(b, 1, name);
      AppendLengthField(b, 2, v[i]);
    }
    // The value field: tag, length 9, then field 1 as fixed64 with its 8 bytes, 11 bytes in all,
    // as kValueFieldSize counts.
    b.push_back(static_cast<char>(value_field << 3 | 2));
    b.push_back(9);
    b.push_back(1 << 3 | 1);
    char bytes[8];
    std::memcpy(bytes, &s.value, 8);  // little-endian hosts only, as the wire format is
    b.append(bytes, 8);
    if (!out.Step()) return false;
  }
  return true;
}

bool ProtoTextSamples(const Gathered& g, const Family& f, std::size_t begin, std::size_t end, Output& out) {
  std::string& b = out.buf;
  for (std::size_t at = begin; at < end; ++at) {
    const Sample& s = f.samples[at];
    b.append("metric: <\n");
    LabelCursor labels = g.Labels(f, s);
    for (const auto& name : f.label_names) {
      b.append("  label: <\n    name: ");
      AppendProtoTextString(b, name);
      b.append("\n    value: ");
      AppendProtoTextString(b, labels.Next());
      b.append("\n  >\n");
    }
    b.append("  ").append(TypeName(f.type)).append(": <\n    value: ");
    AppendProtoFloat(b, s.value);
    b.append("\n  >\n>\n");
    if (!out.Step()) return false;
  }
  return true;
}

bool CompactSamples(const Gathered& g, const Family& f, std::size_t begin, std::size_t end, Output& out) {
  std::string& b = out.buf;
  for (std::size_t at = begin; at < end; ++at) {
    const Sample& s = f.samples[at];
    b.append("metric:<");
    AppendCompactMetric(b, f.label_names, g.Labels(f, s), f.type, s.value);
    b.append("> ");
    if (!out.Step()) return false;
  }
  return true;
}

}  // namespace

void EncodeHead(Format format, const Family& f, Output& out) {
  std::string& b = out.buf;
  switch (format) {
    case Format::kText:
      b.append("# HELP ").append(f.name).push_back(' ');
      // Help escapes backslash and line feed but not double quotes.
      AppendEscaped(b, f.help, false);
      b.append("\n# TYPE ").append(f.name).push_back(' ');
      b.append(TypeName(f.type)).push_back('\n');
      break;
    case Format::kProtoDelimited:
      // The length covers the header plus metric_bytes, which counts every sample of the family,
      // so all of them must follow in this form.
      AppendVarint(b, FamilyHeaderSize(f) + f.metric_bytes);
      AppendLengthField(b, 1, f.name);
      AppendLengthField(b, 2, f.help);
      b.push_back(3 << 3 | 0);
      AppendVarint(b, static_cast<std::uint64_t>(f.type));
      break;
    case Format::kProtoText:
      b.append("name: ");
      AppendProtoTextString(b, f.name);
      b.append("\nhelp: ");
      AppendProtoTextString(b, f.help);
      b.append("\ntype: ").append(ProtoTypeName(f.type)).push_back('\n');
      break;
    case Format::kProtoCompact:
      b.append("name:");
      AppendProtoTextString(b, f.name);
      b.append(" help:");
      AppendProtoTextString(b, f.help);
      b.append(" type:").append(ProtoTypeName(f.type)).push_back(' ');
      break;
  }
}

bool EncodeSamples(Format format, const Gathered& g, const Family& f, std::size_t begin, std::size_t end, Output& out) {
  end = std::min(end, f.samples.size());
  // An empty or inverted range writes nothing and still reports a stop that happened earlier.
  if (begin >= end) return !out.stopped();
  switch (format) {
    case Format::kText: return TextSamples(g, f, begin, end, out);
    case Format::kProtoDelimited: return DelimitedSamples(g, f, begin, end, out);
    case Format::kProtoText: return ProtoTextSamples(g, f, begin, end, out);
    case Format::kProtoCompact: return CompactSamples(g, f, begin, end, out);
  }
  return true;
}

void EncodeTail(Format format, const Family& /*f*/, Output& out) {
  // The Protocol Buffers text forms end each family with a line feed; the text format and the
  // delimited form need none.
  if (format == Format::kProtoText || format == Format::kProtoCompact) out.buf.push_back('\n');
}

void Encode(Format format, const Gathered& g, Output& out) {
  for (const Family& f : g.families) {
    EncodeHead(format, f, out);
    // On a stop the tail is left out, and Finish still runs.
    if (!EncodeSamples(format, g, f, 0, f.samples.size(), out)) break;
    EncodeTail(format, f, out);
    if (!out.Step()) break;
  }
  out.Finish();
}

std::size_t EstimateSize(Format format, const Family& f) {
  const std::size_t n = f.samples.size();
  std::size_t names = 0;
  for (const auto& l : f.label_names) names += l.size();
  switch (format) {
    // HELP and TYPE name the family twice. Each sample adds its name, the label names, some
    // per-label punctuation and room for the value. Label bytes get a sixteenth more for escapes.
    case Format::kText:
      // Values rarely need more than a dozen characters; escapes are rare.
      return 2 * f.name.size() + f.help.size() + 32 + n * (f.name.size() + names + 4 * f.label_names.size() + 16) +
             f.label_bytes + f.label_bytes / 16;
    // Ten bytes cover the longest family length varint; the rest is exact.
    case Format::kProtoDelimited: return 10 + FamilyHeaderSize(f) + f.metric_bytes;
    // The proto text forms allow a quarter more label bytes for the escapes their quoting may add.
    case Format::kProtoText:
      return f.name.size() + f.help.size() + 64 + n * (40 + names + 40 * f.label_names.size() + 24) + f.label_bytes +
             f.label_bytes / 4;
    case Format::kProtoCompact:
      return f.name.size() + f.help.size() + 64 + n * (30 + names + 30 * f.label_names.size() + 24) + f.label_bytes +
             f.label_bytes / 4;
  }
  return 0;
}

std::size_t EstimateSize(Format format, const Gathered& g) {
  std::size_t total = 0;
  // The sum of the per-family estimates, so the whole reply can be reserved once.
  for (const Family& f : g.families) total += EstimateSize(format, f);
  return total;
}

}  // namespace prom
