// A small plain-text template engine: "{{.Field}}" placeholders and "{{range .List}}...{{end}}"
// loops, with everything else copied unchanged. No HTML escaping is done.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace exporter::text_template {

// The data a template runs over: text fields and lists of nested records.
struct Data {
  std::map<std::string, std::string, std::less<>> fields;
  std::map<std::string, std::vector<Data>, std::less<>> lists;
};

class Template {
 public:
  // Parses text; errors read "template: <name>:<line>: <reason>".
  [[nodiscard]] static base::Result<Template> Parse(std::string_view name, std::string_view text);

  // Renders the template over data into out; a placeholder naming a missing field is an error.
  [[nodiscard]] base::Status Execute(const Data& data, std::string& out) const;

 private:
  struct Node {
    enum class Kind { kText, kField, kRange } kind = Kind::kText;
    std::string text;  // the literal text, or the field / list name
    int line = 1;
    std::vector<Node> children;  // a range's body
  };
  [[nodiscard]] base::Status Run(const std::vector<Node>& nodes, const Data& data, std::string& out) const;

  std::string name_;
  std::vector<Node> nodes_;
};

}  // namespace exporter::text_template
