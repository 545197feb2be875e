/*
 * Parses template text once into a tree of nodes, then renders that tree over Data as often as
 * asked. Parse scans for "{{ }}" actions. Text between them becomes text nodes, ".Name" becomes a
 * field node, and "range .List" opens a node whose body collects everything up to its "end".
 * Execute hands the tree to Run, which appends to out and recurses into range bodies once per list
 * item.
 */
#include "exporter/text_template.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace exporter::text_template {
namespace {

// The blanks an action may have around its words.
constexpr std::string_view kBlanks = " \t\n\r";

// ".Name" → "Name"; empty when the text is not a field reference.
std::string_view FieldName(std::string_view s) {
  // Needs a dot and at least one more character, so "." alone is not a reference. Only letters,
  // digits and '_' may follow, so ".a.b" or ".Name x" is refused as well.
  if (s.size() < 2 || s.front() != '.') return {};
  const auto name = s.substr(1);
  const bool ok = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  return ok ? name : std::string_view{};
}

}  // namespace

base::Result<Template> Template::Parse(std::string_view name, std::string_view text) {
  Template t;
  t.name_.assign(name);
  const auto fail = [&](int line, const std::string& why) -> base::Result<Template> {
    return base::Fail("template: " + std::string(name) + ":" + std::to_string(line) + ": " + why);
  };
  // The chain of open ranges; the innermost collects nodes.
  std::vector<std::vector<Node>*> open = {&t.nodes_};
  // The line of each open range, excluding the root, so that an unclosed range is reported at its
  // own "range" line.
  std::vector<int> open_lines;
  int line = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto start = text.find("{{", pos);
    const auto literal = text.substr(pos, start == std::string_view::npos ? std::string_view::npos : start - pos);
    if (!literal.empty()) {
      open.back()->push_back(Node{Node::Kind::kText, std::string(literal), line, {}});
      // Newlines are counted after the node has taken the current line, so each node carries the
      // line it starts on.
      line += static_cast<int>(std::count(literal.begin(), literal.end(), '\n'));
    }
    if (start == std::string_view::npos) break;
    const auto end = text.find("}}", start + 2);
    if (end == std::string_view::npos) return fail(line, "unclosed action");
    const auto raw = text.substr(start + 2, end - start - 2);
    const auto action = base::Trim(raw, kBlanks);
    // An action is reported at the line its "{{" is on, even when it spans lines.
    const int action_line = line;
    line += static_cast<int>(std::count(raw.begin(), raw.end(), '\n'));
    pos = end + 2;
    if (action == "end") {
      if (open.size() == 1) return fail(action_line, "unexpected {{end}}");
      open.pop_back();
      open_lines.pop_back();
      continue;
    }
    if (action.starts_with("range ") || action.starts_with("range\t")) {
      // substr(5) drops "range", and trimming the blank after it turns "range .Items" into
      // ".Items".
      const auto list = FieldName(base::Trim(action.substr(5), kBlanks));
      if (list.empty())
        return fail(action_line, "range over something other than a field: \"" + std::string(action) + "\"");
      open.back()->push_back(Node{Node::Kind::kRange, std::string(list), action_line, {}});
      open.push_back(&open.back()->back().children);
      open_lines.push_back(action_line);
      continue;
    }
    const auto field = FieldName(action);
    if (field.empty()) return fail(action_line, "unexpected \"" + std::string(action) + "\" in command");
    open.back()->push_back(Node{Node::Kind::kField, std::string(field), action_line, {}});
  }
  // Ranges still open when the text ends: the error names the innermost one's line.
  if (open.size() > 1) return fail(open_lines.back(), "unexpected EOF");
  return t;
}

base::Status Template::Run(const std::vector<Node>& nodes, const Data& data, std::string& out) const {
  for (const auto& node : nodes) {
    switch (node.kind) {
      case Node::Kind::kText: out += node.text; break;
      case Node::Kind::kField: {
        const auto it = data.fields.find(node.text);
        if (it == data.fields.end()) {
          return base::Fail("template: " + name_ + ":" + std::to_string(node.line) + ": can't evaluate field " +
                            node.text);
        }
        out += it->second;
        break;
      }
      case Node::Kind::kRange: {
        const auto it = data.lists.find(node.text);
        if (it == data.lists.end()) {
          return base::Fail("template: " + name_ + ":" + std::to_string(node.line) + ": can't evaluate field " +
                            node.text);
        }
        // Each item is the whole scope of the body, so an outer field named inside the range
        // counts as a missing field. An error stops rendering and leaves in out whatever was
        // appended so far.
        for (const auto& item : it->second) {
          if (auto st = Run(node.children, item, out); !st) return st;
        }
        break;
      }
    }
  }
  return {};
}

base::Status Template::Execute(const Data& data, std::string& out) const { return Run(nodes_, data, out); }

}  // namespace exporter::text_template
