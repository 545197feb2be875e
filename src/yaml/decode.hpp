// Decodes a YAML document into records that declare their fields. The decoder knows nothing of
// the records it fills: each one lists its keys, what kind of value each takes and where it goes.
//
//   yaml::Record server("app.Server");
//   server.Text("host", cfg.host).Int64("port", cfg.port).Duration("timeout", cfg.timeout);
//   if (auto st = yaml::Decode(bytes, server); !st) ... st.error().text() ...
//
// Rules, as users of the usual Go YAML library expect them:
// - Only the first document is read; an empty stream or a null document sets nothing.
// - Keys match exactly; unknown keys are ignored (and listed, for a caller that asks); a key that
//   stands twice takes its later value.
//   "<<" merges mappings: keys written in the mapping win over merged ones, earlier merged
//   mappings over later ones.
// - Strictly decoded (Strictness::kStrict), an unknown key and a key that stands twice in one
//   mapping are errors instead: "line 4: field certfile not found in type web.TLSConfig",
//   "line 3: field port already set in type app.Server", "line 3: key \"a\" already set in map".
//   A record marked strict is decoded so however the document is, and its key may not stand twice
//   in the mapping that holds it either.
// - text takes any scalar as written; null ("", ~, null) makes it empty.
// - bool takes true and false, and the YAML 1.1 words y, yes, on, n, no, off (in the usual three
//   cases); null makes it false; anything else is a type error.
// - a text list takes a sequence of scalars (each as text takes it); null makes it empty.
// - a text map takes a mapping of scalars to scalars, added to what it holds; null empties it.
// - a record list takes a sequence of mappings, each decoded into a new element; null empties it.
// - int64 takes integers (0x, 0o, 0b, leading-0 octal, sign, underscores) and floats cut toward
//   zero; null makes it 0; anything else is a type error.
// - duration takes duration text ("1h30m"), or an integer or float counting nanoseconds; null
//   makes it 0. A duration that needs a unit takes no number but 0: "line 3: duration 60 has no
//   unit: write 60s for seconds (units: ns, us, ms, s, m, h)".
// - A nested record takes a mapping; null leaves it as it is.
// - Type errors do not stop decoding; all are reported together:
//   "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `8090` into int64".
// - Syntax errors stop before anything is set: "yaml: line 2: did not find expected key".
// - Aliases may not make the document balloon: decoding stops with "yaml: document contains
//   excessive aliasing" when nodes reached through aliases outnumber the others out of proportion
//   (as the Go library counts), or when what they expand to (each node's text and two bytes) passes
//   ten times the document's size, at least 64 KiB; the error names that limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace yaml {

class Record {
 public:
  // type_name is how type errors name the record ("exporter.Config").
  explicit Record(std::string type_name) : type_name_(std::move(type_name)) {}

  Record& Text(std::string key, std::string& target);
  Record& Int64(std::string key, std::int64_t& target);
  Record& Duration(std::string key, std::chrono::nanoseconds& target);
  // A duration whose bare numbers (but 0) are errors, where nanoseconds are never what is meant.
  Record& DurationWithUnit(std::string key, std::chrono::nanoseconds& target);
  Record& Nested(std::string key, Record nested);
  Record& Bool(std::string key, bool& target);
  Record& TextList(std::string key, std::vector<std::string>& target);
  Record& TextMap(std::string key, std::map<std::string, std::string>& target);
  // A list of records: element_type names one element in type errors ("app.Pool" gives
  // "[]app.Pool" for the list); the list keeps the elements of its last sequence.
  template <typename T>
  Record& RecordList(std::string key, std::string element_type, std::vector<T>& target,
                     std::function<Record(T&)> schema);

  // Unknown and repeated keys in this record's mapping, and a repeated key that holds it, are errors
  // however the document is decoded: for a section where a misspelt key would weaken security.
  Record& Strict() {
    strict_ = true;
    return *this;
  }

  [[nodiscard]] const std::string& type_name() const { return type_name_; }
  [[nodiscard]] bool strict() const { return strict_; }

  enum class Kind : std::uint8_t { kText, kInt64, kDuration, kNested, kBool, kTextList, kTextMap, kRecordList };
  // What a record list needs, whatever its element type.
  struct ListHooks {
    std::string element_type;
    std::function<void()> clear;      // empties the list
    std::function<Record()> add;      // appends an element; its record, valid until the next add
    std::function<void()> drop_last;  // removes the element just added
  };
  struct Field {
    std::string key;
    Kind kind = Kind::kText;
    std::string* text = nullptr;
    std::int64_t* number = nullptr;
    std::shared_ptr<const Record> nested;
    bool* flag = nullptr;
    std::vector<std::string>* list = nullptr;
    std::map<std::string, std::string>* map = nullptr;
    std::shared_ptr<const ListHooks> records = nullptr;
    bool unit_required = false;  // a duration: bare numbers but 0 are errors
  };

  // The field for key, or null. A key declared twice means its last declaration.
  [[nodiscard]] const Field* Find(std::string_view key) const;
  // Every declared field, in declaration order (for listing a record's keys).
  [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }

 private:
  Record& AddRecordList(std::string key, ListHooks hooks);

  std::string type_name_;
  std::vector<Field> fields_;
  bool strict_ = false;
};

template <typename T>
Record& Record::RecordList(std::string key, std::string element_type, std::vector<T>& target,
                           std::function<Record(T&)> schema) {
  return AddRecordList(std::move(key),
                       ListHooks{std::move(element_type), [&target] { target.clear(); },
                                 [&target, schema = std::move(schema)] { return schema(target.emplace_back()); },
                                 [&target] { target.pop_back(); }});
}

// Whether keys that the records do not declare, or that stand twice, are errors.
enum class Strictness : std::uint8_t { kLenient, kStrict };

// A key that no record declares, as passed over in lenient decoding: its dotted path ("log.lvel",
// "pools[1].nmae") and its line, counted from 1.
struct UnknownKey {
  std::string path;
  int line = 0;
  friend bool operator==(const UnknownKey&, const UnknownKey&) = default;
};

// Decodes the first document of input into record. On failure the record may be partly filled;
// a syntax error (kind base::ErrorKind::kSyntax) fills nothing. When unknown is given, it receives
// the unknown keys that were passed over, in document order.
[[nodiscard]] base::Status Decode(std::string_view input, const Record& record,
                                  Strictness strictness = Strictness::kLenient,
                                  std::vector<UnknownKey>* unknown = nullptr);

// Decodes, leniently, what the first document of input holds before its first syntax error (all
// of it when there is none), setting what decodes and passing over every error: for a caller that
// must know what a file it cannot use asked for.
void DecodeBeforeError(std::string_view input, const Record& record);

}  // namespace yaml
