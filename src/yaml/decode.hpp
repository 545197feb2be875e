// Decodes a YAML document into records that declare their fields. The decoder knows nothing of
// the records it fills: each one lists its keys, what kind of value each takes and where it goes.
//
//   yaml::Record server("app.Server");
//   server.Text("host", cfg.host).Int64("port", cfg.port).Duration("timeout", cfg.timeout_ns);
//   if (auto st = yaml::Decode(bytes, server); !st) ... st.error().text() ...
//
// Rules, as users of the usual Go YAML library expect them:
// - Only the first document is read; an empty stream or a null document sets nothing.
// - Keys match exactly; unknown keys are ignored; a key that stands twice takes its later value.
//   "<<" merges mappings: keys written in the mapping win over merged ones, earlier merged
//   mappings over later ones.
// - text takes any scalar as written; null ("", ~, null) makes it empty.
// - int64 takes integers (0x, 0o, 0b, leading-0 octal, sign, underscores) and floats cut toward
//   zero; null makes it 0; anything else is a type error.
// - duration takes duration text ("1h30m"), or an integer or float counting nanoseconds; null
//   makes it 0.
// - A nested record takes a mapping; null leaves it as it is.
// - Type errors do not stop decoding; all are reported together:
//   "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `8090` into int64".
// - Syntax errors stop before anything is set: "yaml: line 2: did not find expected key".
#pragma once

#include <cstdint>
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
  Record& Duration(std::string key, std::int64_t& nanoseconds);
  Record& Nested(std::string key, Record nested);

  [[nodiscard]] const std::string& type_name() const { return type_name_; }

  enum class Kind : std::uint8_t { kText, kInt64, kDuration, kNested };
  struct Field {
    std::string key;
    Kind kind = Kind::kText;
    std::string* text = nullptr;
    std::int64_t* number = nullptr;
    std::shared_ptr<const Record> nested;
  };

  // The field for key, or null. A key declared twice means its last declaration.
  [[nodiscard]] const Field* Find(std::string_view key) const;

 private:
  std::string type_name_;
  std::vector<Field> fields_;
};

// Decodes the first document of input into record. On failure the record may be partly filled.
[[nodiscard]] base::Status Decode(std::string_view input, const Record& record);

}  // namespace yaml
