/*
 * Decodes the first document of a YAML input into the caller's own variables, as described by a
 * Record built beforehand. Each builder call appends a Field holding the key, its kind and a
 * pointer to the variable, so those variables must outlive the decode. The Decoder walks the
 * parsed node tree through Unmarshal, which dispatches on node kind; each step carries a Target
 * that says where the value goes. A value of the wrong type is recorded and skipped so that
 * decoding goes on, and Run reports all of these together. Alias cycles, excessive alias
 * expansion, depth past kMaxDepth and bad base64 end the decode at once. Merge keys ("<<") fill
 * only what the mapping itself leaves unset.
 */
#include "yaml/decode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "base/base64.hpp"
#include "base/quote.hpp"
#include "yaml/duration.hpp"
#include "yaml/scalar.hpp"
#include "yaml/tree.hpp"

namespace yaml {

// Only the pointer is kept; the string is overwritten when the key appears and left as it was when
// it does not.
Record& Record::Text(std::string key, std::string& target) {
  fields_.push_back(Field{std::move(key), Kind::kText, &target, nullptr, nullptr});
  return *this;
}

Record& Record::Int64(std::string key, std::int64_t& target) {
  fields_.push_back(Field{std::move(key), Kind::kInt64, nullptr, &target, nullptr});
  return *this;
}

Record& Record::Duration(std::string key, std::chrono::nanoseconds& target) {
  // The duration is decoded as its count: its one member, at its address (a standard-layout class
  // and its first member are pointer-interconvertible), so that the decoder's frames, which nest
  // as deep as the document, stay as small as they were.
  static_assert(std::is_same_v<std::chrono::nanoseconds::rep, std::int64_t>);
  static_assert(std::is_standard_layout_v<std::chrono::nanoseconds>);
  fields_.push_back(Field{std::move(key), Kind::kDuration, nullptr, reinterpret_cast<std::int64_t*>(&target), nullptr});
  return *this;
}

// With unit_required, a bare non-zero number such as 60 becomes a unit error instead of 60
// nanoseconds; 0 and text such as "60s" are still accepted.
Record& Record::DurationWithUnit(std::string key, std::chrono::nanoseconds& target) {
  Duration(std::move(key), target);
  fields_.back().unit_required = true;
  return *this;
}

// The nested record is moved into shared storage, so copies of this Record share it and Target::Of
// can point at it through nested.get().
Record& Record::Nested(std::string key, Record nested) {
  fields_.push_back(
      Field{std::move(key), Kind::kNested, nullptr, nullptr, std::make_shared<const Record>(std::move(nested))});
  return *this;
}

Record& Record::Bool(std::string key, bool& target) {
  Field f{std::move(key), Kind::kBool, nullptr, nullptr, nullptr};
  f.flag = &target;
  fields_.push_back(std::move(f));
  return *this;
}

Record& Record::TextList(std::string key, std::vector<std::string>& target) {
  Field f{std::move(key), Kind::kTextList, nullptr, nullptr, nullptr};
  f.list = &target;
  fields_.push_back(std::move(f));
  return *this;
}

Record& Record::TextMap(std::string key, std::map<std::string, std::string>& target) {
  Field f{std::move(key), Kind::kTextMap, nullptr, nullptr, nullptr};
  f.map = &target;
  fields_.push_back(std::move(f));
  return *this;
}

// The hooks' clear, add and drop_last are what DecodeRecordList calls, so the list itself is
// reached only through them.
Record& Record::AddRecordList(std::string key, ListHooks hooks) {
  Field f{std::move(key), Kind::kRecordList, nullptr, nullptr, nullptr};
  f.records = std::make_shared<const ListHooks>(std::move(hooks));
  fields_.push_back(std::move(f));
  return *this;
}

// Searches from the back, so when a key is registered twice the later registration wins; a missing
// key gives null, which DecodeRecord treats as an unknown field.
const Record::Field* Record::Find(std::string_view key) const {
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

namespace {

using Names = std::unordered_set<std::string>;

// Where one node's value goes.
struct Target {
  // kKey writes into an optional string, which is how DecodeRecord learns a mapping key's name; a
  // null key leaves the optional empty.
  enum class Kind : std::uint8_t { kKey, kText, kInt64, kDuration, kRecord, kBool, kTextList, kTextMap, kRecordList };
  Kind kind = Kind::kKey;
  std::optional<std::string>* key = nullptr;
  std::string* text = nullptr;
  std::int64_t* number = nullptr;
  const Record* record = nullptr;
  Names* taken = nullptr;  // a merged mapping: keys already set by the mapping that merges it
  bool* flag = nullptr;
  std::vector<std::string>* list = nullptr;
  std::map<std::string, std::string>* map = nullptr;
  const Record::ListHooks* records = nullptr;
  bool unit_required = false;

  // The type names shown after "into" in type errors.
  [[nodiscard]] std::string TypeName() const {
    switch (kind) {
      case Kind::kKey:
      case Kind::kText: return "string";
      case Kind::kInt64: return "int64";
      case Kind::kDuration: return "time.Duration";
      case Kind::kRecord: return record->type_name();
      case Kind::kBool: return "bool";
      case Kind::kTextList: return "[]string";
      case Kind::kTextMap: return "map[string]string";
      case Kind::kRecordList: return "[]" + records->element_type;
    }
    return "";
  }

  // Every pointer is copied across, but the builders set only the one that matches the kind; taken
  // stays null because a field's value is never a merged mapping.
  static Target Of(const Record::Field& f) {
    Target t;
    switch (f.kind) {
      case Record::Kind::kText: t.kind = Kind::kText; break;
      case Record::Kind::kInt64: t.kind = Kind::kInt64; break;
      case Record::Kind::kDuration: t.kind = Kind::kDuration; break;
      case Record::Kind::kNested: t.kind = Kind::kRecord; break;
      case Record::Kind::kBool: t.kind = Kind::kBool; break;
      case Record::Kind::kTextList: t.kind = Kind::kTextList; break;
      case Record::Kind::kTextMap: t.kind = Kind::kTextMap; break;
      case Record::Kind::kRecordList: t.kind = Kind::kRecordList; break;
    }
    t.text = f.text;
    t.number = f.number;
    t.record = f.nested.get();
    t.flag = f.flag;
    t.list = f.list;
    t.map = f.map;
    t.records = f.records.get();
    t.unit_required = f.unit_required;
    return t;
  }

  // Used for sequence items and for the keys and values of a text map.
  static Target TextIn(std::string& text) {
    Target t;
    t.kind = Kind::kText;
    t.text = &text;
    return t;
  }
};

// The YAML 1.1 words for booleans, which resolve as text but still fill a boolean field.
std::optional<bool> Yaml11Bool(const Scalar& r, std::string_view text) {
  // Quoted scalars also come here as kText, so a quoted 'yes' still fills a boolean with true.
  if (r.type != Scalar::Type::kText) return std::nullopt;
  for (const std::string_view w : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
    if (text == w) return true;
  }
  for (const std::string_view w : {"n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
    if (text == w) return false;
  }
  return std::nullopt;
}

// Alias expansion may make up most of a small document, but ever less of a large one: this
// stops documents that expand a few lines into millions of decoded values.
double AllowedAliasRatio(std::size_t decodes) {
  // Worked values: 400000 decodes or fewer allow 0.99 aliased; halfway, at 2200000, 0.99 - 0.445 =
  // 0.545; 4000000 or more allow 0.10.
  constexpr double kLow = 400000, kHigh = 4000000;
  const auto n = static_cast<double>(decodes);
  if (n <= kLow) return 0.99;
  if (n >= kHigh) return 0.10;
  return 0.99 - 0.89 * ((n - kLow) / (kHigh - kLow));
}

// What aliases may expand to: each node reached through one counts its text and two bytes, about
// what writing the expansion out would take. Ten times the document, so that a few anchors used
// often are fine but a large anchor used thousands of times (each use a copy) is not.
constexpr std::size_t kAliasExpansionFactor = 10;
constexpr std::size_t kAliasExpansionFloor = std::size_t{64} << 10;

// A 1000-byte document gets max(10000, 65536) = 65536 bytes; a 1 MiB document gets 10 MiB.
std::size_t AliasExpansionLimit(std::size_t document_bytes) {
  return std::max(kAliasExpansionFactor * document_bytes, kAliasExpansionFloor);
}

// Cuts toward zero; values outside the int64 range (and NaN) do not fit.
std::optional<std::int64_t> Truncate(double v) {
  // 2^63 is exact as a double; -2^63 fits in int64 but 2^63 does not. The condition is written
  // negated so that NaN, which fails both comparisons, is refused too.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!(v >= -kTwo63 && v < kTwo63)) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(v));
}

class Decoder {
 public:
  Decoder(const Document& doc, Strictness strictness, std::size_t document_bytes,
          std::vector<UnknownKey>* unknown = nullptr)
      : doc_(doc),
        strict_(strictness == Strictness::kStrict),
        unknown_(unknown),
        document_bytes_(document_bytes),
        alias_limit_(AliasExpansionLimit(document_bytes)) {}

  // A failing Status from Unmarshal is returned as it is. Otherwise the collected type errors are
  // joined, one per indented line, under a single header. Values that did decode stay set either
  // way.
  base::Status Run(const Record& record) {
    Target t;
    t.kind = Target::Kind::kRecord;
    t.record = &record;
    if (auto st = Unmarshal(doc_.root, t); !st) return st;
    if (errors_.empty()) return {};
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& e : errors_) text.append("\n  ").append(e);
    return base::Fail(std::move(text));
  }

 private:
  // Every node visit counts toward decodes_, and while an alias is being expanded it also counts
  // toward the alias totals, by node and by bytes.
  base::Status Unmarshal(NodeId id, const Target& t) {
    const Node& n = doc_.at(id);
    ++decodes_;
    if (alias_depth_ > 0) {
      ++aliased_;
      aliased_bytes_ += n.value.size() + 2;
      if (aliased_bytes_ > alias_limit_) {
        return base::Fail("yaml: document contains excessive aliasing: aliases expand to more than " +
                          std::to_string(alias_limit_) + " bytes (" + std::to_string(kAliasExpansionFactor) +
                          " times the document's " + std::to_string(document_bytes_) + " bytes, at least " +
                          std::to_string(kAliasExpansionFloor) + ")");
      }
    }
    // The ratio is judged only past 100 aliased and 1000 decoded nodes, so small documents never
    // fail it. Example: 1990 aliased out of 2000 gives 0.995, which exceeds 0.99 and fails.
    if (aliased_ > 100 && decodes_ > 1000 &&
        static_cast<double>(aliased_) / static_cast<double>(decodes_) > AllowedAliasRatio(decodes_)) {
      return base::Fail("yaml: document contains excessive aliasing");
    }
    // depth_ counts each nested Unmarshal, alias hops included, and is checked before it is
    // raised.
    if (depth_ >= kMaxDepth) {
      return base::Fail("yaml: line " + std::to_string(n.line) + ": exceeded max depth of " +
                        std::to_string(kMaxDepth));
    }
    ++depth_;
    base::Status st;
    switch (n.kind) {
      case NodeKind::kAlias: st = DecodeAlias(id, n, t); break;
      case NodeKind::kScalar: st = DecodeScalar(n, t); break;
      case NodeKind::kMapping: st = DecodeMapping(n, t); break;
      case NodeKind::kSequence: st = DecodeSequence(n, t); break;
    }
    // Lowered before returning, whatever the status, so the count stays right after a failed
    // branch.
    --depth_;
    return st;
  }

  // active_ holds the aliases now being expanded, so meeting one again inside its own expansion is
  // a cycle. It is erased afterwards, so a later, sibling use of the same anchor is allowed.
  base::Status DecodeAlias(NodeId id, const Node& n, const Target& t) {
    if (active_.contains(id)) return base::Fail("yaml: anchor '" + n.value + "' value contains itself");
    active_.insert(id);
    ++alias_depth_;
    base::Status st = Unmarshal(n.target, t);
    --alias_depth_;
    active_.erase(id);
    return st;
  }

  // An explicit !!str tag, or an untagged scalar that is quoted or in block style, is text without
  // resolution: a quoted "5" in an int64 field is a type error.
  static bool IndicatedString(const Node& n) {
    return n.tag == kStrTag || (n.tag.empty() && n.style != ScalarStyle::kPlain);
  }

  base::Status DecodeScalar(const Node& n, const Target& t) {
    Scalar r;
    std::string binary;
    bool is_binary = false;
    if (IndicatedString(n)) {
      r.tag = kStrTag;
      r.type = Scalar::Type::kText;
    } else {
      std::string_view tag = n.tag;
      // A plain, untagged "<<" resolves as the merge tag.
      if (tag.empty() && n.value == "<<") tag = kMergeTag;
      auto resolved = Resolve(tag, n.value);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      r = std::move(*resolved);
      // The decoded bytes, not the base64 text, are what a text target receives.
      if (r.tag == kBinaryTag) {
        if (!base::DecodeBase64(n.value, binary))
          return base::Fail("yaml: !!binary value contains invalid base64 data");
        is_binary = true;
      }
    }
    const std::string& text = is_binary ? binary : n.value;
    if (r.type == Scalar::Type::kNull) {
      // Null empties a value; it leaves a record (and a key, which it cannot name) alone.
      if (t.kind == Target::Kind::kText) t.text->clear();
      if (t.kind == Target::Kind::kInt64 || t.kind == Target::Kind::kDuration) *t.number = 0;
      if (t.kind == Target::Kind::kBool) *t.flag = false;
      if (t.kind == Target::Kind::kTextList) t.list->clear();
      if (t.kind == Target::Kind::kTextMap) t.map->clear();
      if (t.kind == Target::Kind::kRecordList) t.records->clear();
      return {};
    }
    switch (t.kind) {
      // A non-null key gives the record its field name; a null key leaves name empty, and
      // DecodeRecord then skips the entry.
      case Target::Kind::kKey: *t.key = text; return {};
      case Target::Kind::kText: *t.text = text; return {};
      case Target::Kind::kInt64:
      case Target::Kind::kDuration: {
        std::optional<std::int64_t> v;
        switch (r.type) {
          case Scalar::Type::kInt: v = r.integer; break;
          case Scalar::Type::kUint:
            // Values above the int64 maximum leave v empty and become a type error.
            if (r.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
              v = static_cast<std::int64_t>(r.unsigned_integer);
            }
            break;
          case Scalar::Type::kFloat: v = Truncate(r.number); break;
          case Scalar::Type::kText:
            // Text reaches only duration fields, through ParseDuration; text in an int64 field is
            // a type error.
            if (t.kind == Target::Kind::kDuration) v = ParseDuration(text);
            break;
          default: break;
        }
        // The type error is only recorded: the target keeps its old value and decoding goes on.
        if (!v) {
          TypeError(n, r.tag, t);
          return {};
        }
        if (t.unit_required && r.type != Scalar::Type::kText && *v != 0) {
          UnitError(n);
          return {};
        }
        *t.number = *v;
        return {};
      }
      case Target::Kind::kBool:
        if (r.type == Scalar::Type::kBool) {
          *t.flag = r.boolean;
        } else if (auto word = Yaml11Bool(r, text)) {
          *t.flag = *word;
        } else {
          TypeError(n, r.tag, t);
        }
        return {};
      case Target::Kind::kRecord:
      case Target::Kind::kTextList:
      case Target::Kind::kTextMap:
      case Target::Kind::kRecordList: TypeError(n, r.tag, t); return {};
    }
    return {};
  }

  // Any other target takes a type error, and the mapping's children are not visited.
  base::Status DecodeMapping(const Node& n, const Target& t) {
    if (t.kind == Target::Kind::kTextMap) return DecodeTextMap(n, *t.map);
    if (t.kind != Target::Kind::kRecord) {
      TypeError(n, kMapTag, t);
      return {};
    }
    return DecodeRecord(n, *t.record, t.taken);
  }

  // A list takes the items that decode; an item that does not is reported and left out.
  base::Status DecodeSequence(const Node& n, const Target& t) {
    if (t.kind == Target::Kind::kRecordList) return DecodeRecordList(n, *t.records);
    if (t.kind != Target::Kind::kTextList) {
      TypeError(n, kSeqTag, t);
      return {};
    }
    // Items collect in a local vector, so a fatal failure part-way leaves the caller's list
    // untouched. A new entry in errors_ marks an item that did not decode.
    std::vector<std::string> items;
    items.reserve(n.children.size());
    for (const NodeId item : n.children) {
      std::string text;
      const std::size_t errors = errors_.size();
      if (auto st = Unmarshal(item, Target::TextIn(text)); !st) return st;
      if (errors_.size() == errors) items.push_back(std::move(text));
    }
    *t.list = std::move(items);
    return {};
  }

  // Each item a new element; one that is no mapping is reported and left out.
  base::Status DecodeRecordList(const Node& n, const Record::ListHooks& hooks) {
    // Clearing first makes the document's list replace the old one; path_ gets "[index]" so
    // unknown keys inside an element are named by their position.
    hooks.clear();
    const std::size_t path_size = path_.size();
    std::size_t index = 0;
    for (const NodeId item : n.children) {
      path_.resize(path_size);
      path_ += "[" + std::to_string(index++) + "]";
      const Node& e = doc_.at(item);
      // A single alias to a mapping is resolved to check the kind; the element is then decoded
      // through the alias node, so alias counting still applies.
      const Node& m = e.kind == NodeKind::kAlias ? doc_.at(e.target) : e;
      if (m.kind != NodeKind::kMapping) {
        Target t;
        t.kind = Target::Kind::kRecord;
        // A temporary element is added and dropped at once so that the Target has a record for its
        // type name. A null scalar then changes nothing, while any other scalar is a type error.
        const Record element = hooks.add();
        t.record = &element;
        hooks.drop_last();
        if (m.kind == NodeKind::kScalar) {
          // Null items are left out silently, as for a record field; others are type errors.
          if (auto st = Unmarshal(item, t); !st) return st;
        } else {
          // A sequence item is reported against the record type with the sequence tag.
          TypeError(m, kSeqTag, t);
        }
        continue;
      }
      Target t;
      t.kind = Target::Kind::kRecord;
      const Record element = hooks.add();
      t.record = &element;
      if (auto st = Unmarshal(item, t); !st) return st;
    }
    path_.resize(path_size);
    return {};
  }

  // Keys and values collect in own; items with type errors are dropped, and when several "<<" keys
  // appear only the last is used. The result is assigned into out entry by entry without clearing
  // it first, so entries the document does not name stay.
  base::Status DecodeTextMap(const Node& n, std::map<std::string, std::string>& out) {
    std::optional<NodeId> merge;
    std::map<std::string, std::string> own;
    for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
      if (IsMerge(doc_.at(n.children[i]))) {
        merge = n.children[i + 1];
        continue;
      }
      std::string key;
      std::string value;
      const std::size_t errors = errors_.size();
      if (auto st = Unmarshal(n.children[i], Target::TextIn(key)); !st) return st;
      if (auto st = Unmarshal(n.children[i + 1], Target::TextIn(value)); !st) return st;
      if (errors_.size() != errors) continue;
      if (strict_ && own.contains(key)) {
        errors_.push_back("line " + std::to_string(doc_.at(n.children[i + 1]).line) + ": key " + base::Quote(key) +
                          " already set in map");
        continue;
      }
      own[key] = std::move(value);
    }
    if (merge) {
      // Merged entries fill only keys the mapping itself does not set.
      std::map<std::string, std::string> merged;
      if (auto st = MergeTextMap(*merge, merged); !st) return st;
      // std::map::merge moves only the keys own lacks, which gives the mapping's own entries
      // priority.
      own.merge(merged);
    }
    for (auto& [key, value] : own) out[key] = std::move(value);
    return {};
  }

  // The merge value must be a mapping, an alias to one, or a sequence of these. The kind check is
  // on n itself, so an alias to a sequence is refused.
  base::Status MergeTextMap(NodeId id, std::map<std::string, std::string>& out) {
    const Node& n = doc_.at(id);
    const Node& m = n.kind == NodeKind::kAlias ? doc_.at(n.target) : n;
    Target t;
    t.kind = Target::Kind::kTextMap;
    if (m.kind == NodeKind::kMapping) {
      t.map = &out;
      return Unmarshal(id, t);
    }
    if (n.kind != NodeKind::kSequence) return WantMap();
    for (const NodeId item : n.children) {
      const Node& e = doc_.at(item);
      if ((e.kind == NodeKind::kAlias ? doc_.at(e.target) : e).kind != NodeKind::kMapping) return WantMap();
      std::map<std::string, std::string> one;
      t.map = &one;
      if (auto st = Unmarshal(item, t); !st) return st;
      out.merge(one);  // earlier merged mappings win
    }
    return {};
  }

  // A quoted "<<" is an ordinary key; only a plain untagged one, or one tagged as a merge, merges.
  static bool IsMerge(const Node& key) {
    return key.kind == NodeKind::kScalar && key.value == "<<" &&
           ((key.tag.empty() && key.style == ScalarStyle::kPlain) || key.tag == kMergeTag);
  }

  // taken is non-null when this mapping is itself being merged into another, and it names the keys
  // already set there, which are skipped. own gathers the keys set here, unknown ones included.
  // The merge is applied after all of them, wherever "<<" stands: {a: 1, <<: {a: 2, b: 3}} gives a
  // = 1 and b = 3.
  base::Status DecodeRecord(const Node& n, const Record& rec, Names* taken) {
    std::optional<NodeId> merge;
    Names own;
    for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
      const Node& key = doc_.at(n.children[i]);
      if (IsMerge(key)) {
        merge = n.children[i + 1];
        continue;
      }
      std::optional<std::string> name;
      Target kt;
      kt.kind = Target::Kind::kKey;
      kt.key = &name;
      if (auto st = Unmarshal(n.children[i], kt); !st) return st;
      if (!name) continue;
      if (taken != nullptr && taken->contains(*name)) continue;
      const Record::Field* field = rec.Find(*name);
      // Strict decoding, or a strict record type, turns duplicates and unknown keys into errors.
      const bool strict = strict_ || rec.strict();
      // A strict section written twice would also take the later one's keys without a word.
      const bool strict_value = field != nullptr && field->kind == Record::Kind::kNested && field->nested->strict();
      // Only known fields are checked for duplicates; an unknown key repeated in strict mode is
      // reported as not found each time.
      if ((strict || strict_value) && field != nullptr && own.contains(*name)) {
        errors_.push_back("line " + std::to_string(key.line) + ": field " + *name + " already set in type " +
                          rec.type_name());
        continue;
      }
      if (field == nullptr) {
        if (strict) {
          errors_.push_back("line " + std::to_string(key.line) + ": field " + *name + " not found in type " +
                            rec.type_name());
        } else if (unknown_ != nullptr) {
          // The path joins the names with dots, such as "jobs[2].foo", or is just the key at the
          // top level.
          unknown_->push_back(UnknownKey{path_.empty() ? *name : path_ + "." + *name, key.line});
        }
      }
      own.insert(*name);
      if (field == nullptr) continue;
      const std::size_t path_size = path_.size();
      if (!path_.empty()) path_ += ".";
      path_ += *name;
      // path_ is extended around the value's decode and put back before any failure is returned.
      auto st = Unmarshal(n.children[i + 1], Target::Of(*field));
      path_.resize(path_size);
      if (!st) return st;
    }
    if (!merge && taken == nullptr) return {};
    Names local;
    // When this mapping is itself merged, its keys join the outer taken set, so a deeper merge
    // fills only keys that neither level set.
    Names& names = taken != nullptr ? *taken : local;
    names.merge(own);
    if (merge) return MergeInto(*merge, rec, names);
    return {};
  }

  // "<<: mapping" or "<<: [mapping, ...]": fills only what is not set yet.
  base::Status MergeInto(NodeId id, const Record& rec, Names& taken) {
    const Node& n = doc_.at(id);
    auto is_map = [&](const Node& m) {
      return m.kind == NodeKind::kMapping ||
             (m.kind == NodeKind::kAlias && doc_.at(m.target).kind == NodeKind::kMapping);
    };
    Target t;
    t.kind = Target::Kind::kRecord;
    t.record = &rec;
    t.taken = &taken;
    if (is_map(n)) return Unmarshal(id, t);
    if (n.kind != NodeKind::kSequence) return WantMap();
    for (const NodeId item : n.children) {
      if (!is_map(doc_.at(item))) return WantMap();
      if (auto st = Unmarshal(item, t); !st) return st;
    }
    return {};
  }

  static base::Status WantMap() { return base::Fail("yaml: map merge requires map or sequence of maps as the value"); }

  // A bare number where nanoseconds are never meant: suggest the seconds it most likely means.
  void UnitError(const Node& n) {
    // For "60", "60s" parses, so the message suggests 60s for seconds; when adding "s" does not
    // parse, a generic example is given.
    const bool seconds = ParseDuration(n.value + "s").has_value();
    errors_.push_back("line " + std::to_string(n.line) + ": duration " + n.value + " has no unit: write " +
                      (seconds ? n.value + "s for seconds" : std::string("it with one, such as 60s")) +
                      " (units: ns, us, ms, s, m, h)");
  }

  // The node's own tag is shown when it has one, otherwise the resolved tag. Values longer than 10
  // bytes are shown as their first 7 and "...": "abcdefghijk" becomes `abcdefg...`.
  void TypeError(const Node& n, std::string_view tag, const Target& t) {
    const std::string_view shown = n.tag.empty() ? tag : std::string_view(n.tag);
    std::string value;
    if (shown != kSeqTag && shown != kMapTag) {
      // Long values are cut by bytes, as the message has always done.
      value = n.value.size() > 10 ? " `" + n.value.substr(0, 7) + "...`" : " `" + n.value + "`";
    }
    errors_.push_back("line " + std::to_string(n.line) + ": cannot unmarshal " + std::string(shown) + value + " into " +
                      t.TypeName());
  }

  const Document& doc_;
  const bool strict_;
  std::vector<UnknownKey>* const unknown_;
  std::string path_;  // the dotted path of the value being decoded
  std::vector<std::string> errors_;
  std::size_t decodes_ = 0;
  std::size_t aliased_ = 0;
  const std::size_t document_bytes_;
  const std::size_t alias_limit_;
  std::size_t aliased_bytes_ = 0;
  std::size_t alias_depth_ = 0;
  std::size_t depth_ = 0;
  // Alias nodes whose expansion is under way, for cycle detection.
  std::unordered_set<NodeId> active_;
};

}  // namespace

// When parsing fails, the part of the document read before the error is decoded instead. The
// decode is lenient and collects no unknown keys.
void DecodeBeforeError(std::string_view input, const Record& record) {
  Document before_error;
  auto doc = ParseFirstDocument(input, &before_error);
  const Document& read = doc ? *doc : before_error;
  if (read.empty) return;
  // Errors are passed over: what decoded is set, and that is all the caller asks for.
  if (auto st = Decoder(read, Strictness::kLenient, input.size()).Run(record); !st) return;
}

// A parse failure is returned as it is; an empty document succeeds and leaves every target
// unchanged.
base::Status Decode(std::string_view input, const Record& record, Strictness strictness,
                    std::vector<UnknownKey>* unknown) {
  auto doc = ParseFirstDocument(input);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->empty) return {};
  return Decoder(*doc, strictness, input.size(), unknown).Run(record);
}

}  // namespace yaml
