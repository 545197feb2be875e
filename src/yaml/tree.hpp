// The first document of a YAML stream as a small node tree, built from libyaml's events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace yaml {

enum class NodeKind : std::uint8_t { kScalar, kMapping, kSequence, kAlias };

enum class ScalarStyle : std::uint8_t { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

using NodeId = std::uint32_t;

struct Node {
  NodeKind kind = NodeKind::kScalar;
  ScalarStyle style = ScalarStyle::kPlain;
  int line = 0;                  // counted from 1
  std::string tag;               // explicit tag in short form ("!!int", "!local"); empty when none was written
  std::string value;             // a scalar's text; an alias's anchor name
  std::vector<NodeId> children;  // mapping: key, value, key, value, ...; sequence: items
  NodeId target = 0;             // alias: the anchored node
};

// Nodes live in one vector so that deep or wide input never recurses on destruction.
struct Document {
  std::vector<Node> nodes;
  bool empty = true;  // no document, or a document holding nothing
  NodeId root = 0;

  [[nodiscard]] const Node& at(NodeId id) const { return nodes[id]; }
};

// Collections nested deeper than this are refused: no real file needs it and it bounds the work.
inline constexpr std::size_t kMaxDepth = 1000;

// Parses the first document of input. Syntax errors read "yaml: line N: <problem>" and are of kind
// base::ErrorKind::kSyntax; when before_error is given, it then receives the nodes read before the
// error (a mapping's last key may be left without its value).
[[nodiscard]] base::Result<Document> ParseFirstDocument(std::string_view input, Document* before_error = nullptr);

// "tag:yaml.org,2002:int" -> "!!int"; other tags unchanged.
[[nodiscard]] std::string ShortTag(std::string_view tag);

}  // namespace yaml
