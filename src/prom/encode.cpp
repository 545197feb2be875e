#include "prom/encode.hpp"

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
  while (v >= 0x80) {
    buf[n++] = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<char>(v);
  out.append(buf, n);
}

void AppendLengthField(std::string& out, int field, std::string_view bytes) {
  out.push_back(static_cast<char>(field << 3 | 2));
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

int ValueField(ValueType t) {
  switch (t) {
    case ValueType::kGauge: return 2;
    case ValueType::kCounter: return 3;
    case ValueType::kUntyped: return 5;
  }
  return 5;
}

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

void AppendProtoFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("nan");
  } else if (std::isinf(v)) {
    out.append(v > 0 ? "inf" : "-inf");
  } else {
    AppendFloat(out, v);
  }
}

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
  AppendCompactMetricImpl(out, label_names, [&] { return values.Next(); }, type, value);
}

void AppendCompactMetric(std::string& out, const std::vector<std::string>& label_names,
                         std::span<const std::string_view> values, ValueType type, double value) {
  std::size_t i = 0;
  AppendCompactMetricImpl(out, label_names, [&] { return i < values.size() ? values[i++] : std::string_view(); },
                          type, value);
}

namespace {

// Bytes that need a backslash inside a label value.
constexpr auto kEscapes = [] {
  std::array<bool, 256> t{};
  t['\\'] = t['"'] = t['\n'] = true;
  return t;
}();

char* Copy(char* w, std::string_view s) noexcept {
  std::memcpy(w, s.data(), s.size());
  return w + s.size();
}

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

bool NeedsEscape(std::string_view v) noexcept {
  bool any = false;
  for (const char c : v) any |= kEscapes[static_cast<unsigned char>(c)];
  return any;
}

}  // namespace

void EncodeText(const Gathered& g, Output& out) {
  std::string& b = out.buf;
  for (const Family& f : g.families) {
    b.append("# HELP ").append(f.name).push_back(' ');
    AppendEscaped(b, f.help, false);
    b.append("\n# TYPE ").append(f.name).push_back(' ');
    b.append(TypeName(f.type)).push_back('\n');

    // The text around each label value is the same for every sample of the family.
    std::vector<std::string> before;
    std::size_t fixed = f.name.size() + 3 + 32;  // name, `"} `, value and line feed
    for (std::size_t i = 0; i < f.label_names.size(); ++i) {
      before.push_back((i == 0 ? "{" : "\",") + f.label_names[i] + "=\"");
      fixed += before.back().size();
    }
    const std::string_view after = f.label_names.empty() ? " " : "\"} ";
    std::string value;
    const std::size_t count = f.samples.size();
    for (std::size_t at = 0; at < count; ++at) {
      const Sample& s = f.samples[at];
      // Records lie in collection order, samples in sorted order: fetch ahead.
      if (at + 8 < count) __builtin_prefetch(g.ArenaOf(f).At(f.samples[at + 8].block, f.samples[at + 8].offset));
      // Worst case first: every label byte escaped.
      LabelCursor peek = g.Labels(f, s);
      std::size_t room = fixed;
      for (std::size_t i = 0; i < before.size(); ++i) room += 2 * peek.Next().size();
      const std::size_t old = b.size();
      b.resize_and_overwrite(old + room, [&](char* p, std::size_t) {
        char* w = Copy(p + old, f.name);
        LabelCursor labels = g.Labels(f, s);
        for (const auto& text : before) {
          w = Copy(w, text);
          const std::string_view v = labels.Next();
          w = NeedsEscape(v) ? CopyLabelValue(w, v) : Copy(w, v);
        }
        w = Copy(w, after);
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
      if (!out.Step()) return;
    }
    if (!out.Step()) return;
  }
}

void EncodeDelimited(const Gathered& g, Output& out) {
  std::string& b = out.buf;
  for (const Family& f : g.families) {
    AppendVarint(b, FamilyHeaderSize(f) + f.metric_bytes);
    AppendLengthField(b, 1, f.name);
    AppendLengthField(b, 2, f.help);
    b.push_back(3 << 3 | 0);
    AppendVarint(b, static_cast<std::uint64_t>(f.type));
    const int value_field = ValueField(f.type);
    std::string_view values[64];
    std::vector<std::string_view> many;
    std::string_view* v = values;
    if (f.label_names.size() > std::size(values)) {
      many.resize(f.label_names.size());
      v = many.data();
    }
    const std::size_t count = f.samples.size();
    for (std::size_t at = 0; at < count; ++at) {
      const Sample& s = f.samples[at];
      if (at + 8 < count) __builtin_prefetch(g.ArenaOf(f).At(f.samples[at + 8].block, f.samples[at + 8].offset));
      LabelCursor labels = g.Labels(f, s);
      std::size_t size = kValueFieldSize;
      for (std::size_t i = 0; i < f.label_names.size(); ++i) {
        v[i] = labels.Next();
        size += LabelPairFieldSize(f.label_names[i].size(), v[i].size());
      }
      b.push_back(4 << 3 | 2);
      AppendVarint(b, size);
      for (std::size_t i = 0; i < f.label_names.size(); ++i) {
        const std::string_view name = f.label_names[i];
        b.push_back(1 << 3 | 2);
        AppendVarint(b, 1 + VarintSize(name.size()) + name.size() + 1 + VarintSize(v[i].size()) + v[i].size());
        AppendLengthField(b, 1, name);
        AppendLengthField(b, 2, v[i]);
      }
      b.push_back(static_cast<char>(value_field << 3 | 2));
      b.push_back(9);
      b.push_back(1 << 3 | 1);
      char bytes[8];
      std::memcpy(bytes, &s.value, 8);  // little-endian hosts only, as the wire format is
      b.append(bytes, 8);
      if (!out.Step()) return;
    }
    if (!out.Step()) return;
  }
}

void EncodeProtoText(const Gathered& g, Output& out) {
  std::string& b = out.buf;
  for (const Family& f : g.families) {
    b.append("name: ");
    AppendProtoTextString(b, f.name);
    b.append("\nhelp: ");
    AppendProtoTextString(b, f.help);
    b.append("\ntype: ").append(ProtoTypeName(f.type)).push_back('\n');
    for (const Sample& s : f.samples) {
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
      if (!out.Step()) return;
    }
    b.push_back('\n');
    if (!out.Step()) return;
  }
}

void EncodeProtoCompact(const Gathered& g, Output& out) {
  std::string& b = out.buf;
  for (const Family& f : g.families) {
    b.append("name:");
    AppendProtoTextString(b, f.name);
    b.append(" help:");
    AppendProtoTextString(b, f.help);
    b.append(" type:").append(ProtoTypeName(f.type)).push_back(' ');
    for (const Sample& s : f.samples) {
      b.append("metric:<");
      AppendCompactMetric(b, f.label_names, g.Labels(f, s), f.type, s.value);
      b.append("> ");
      if (!out.Step()) return;
    }
    b.push_back('\n');
    if (!out.Step()) return;
  }
}

void Encode(Format format, const Gathered& g, Output& out) {
  switch (format) {
    case Format::kText: EncodeText(g, out); break;
    case Format::kProtoDelimited: EncodeDelimited(g, out); break;
    case Format::kProtoText: EncodeProtoText(g, out); break;
    case Format::kProtoCompact: EncodeProtoCompact(g, out); break;
  }
  out.Finish();
}

std::size_t EstimateSize(Format format, const Gathered& g) {
  std::size_t total = 0;
  for (const Family& f : g.families) {
    const std::size_t n = f.samples.size();
    std::size_t names = 0;
    for (const auto& l : f.label_names) names += l.size();
    switch (format) {
      case Format::kText:
        // Values rarely need more than a dozen characters; escapes are rare.
        total += 2 * f.name.size() + f.help.size() + 32 + n * (f.name.size() + names + 4 * f.label_names.size() + 16) +
                 f.label_bytes + f.label_bytes / 16;
        break;
      case Format::kProtoDelimited:
        total += 10 + FamilyHeaderSize(f) + f.metric_bytes;
        break;
      case Format::kProtoText:
        total += f.name.size() + f.help.size() + 64 + n * (40 + names + 40 * f.label_names.size() + 24) +
                 f.label_bytes + f.label_bytes / 4;
        break;
      case Format::kProtoCompact:
        total += f.name.size() + f.help.size() + 64 + n * (30 + names + 30 * f.label_names.size() + 24) +
                 f.label_bytes + f.label_bytes / 4;
        break;
    }
  }
  return total;
}

}  // namespace prom
