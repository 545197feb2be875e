/*
 * Builds the first YAML document of a string as a flat node vector from libyaml's events. Parser
 * keeps a stack of open collection ids. Each new node is appended and attached to the collection
 * on top, or made the root when none is open, while anchors map names to ids for later aliases.
 * Reading stops at the first document end or the stream end. A syntax error's 1-based line comes
 * from the reader offset, from where an unclosed construct opened, or from the problem mark.
 */
#include "yaml/tree.hpp"

#include <yaml.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace yaml {
namespace {

constexpr std::string_view kLongTagPrefix = "tag:yaml.org,2002:";

// Absent tags and anchors come as null pointers and become an empty view, which callers read as
// none.
std::string_view TextOf(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Lines are counted from 1; "\r\n" and a lone "\r" end a line as "\n" does.
int LineAtOffset(std::string_view input, std::size_t offset) {
  offset = std::min(offset, input.size());
  int line = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (input[i] == '\n' || (input[i] == '\r' && (i + 1 >= input.size() || input[i + 1] != '\n'))) ++line;
  }
  return line;
}

// Marks count characters, not bytes.
std::size_t CharCount(std::string_view input) {
  std::size_t n = 0;
  for (const char c : input) {
    // Bytes other than UTF-8 continuation bytes (10xxxxxx) start a character, so a two-byte "é"
    // counts once and the total compares with a mark's index.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

base::Error SyntaxError(const yaml_parser_t& p, std::string_view input) {
  int line = 1;
  if (p.error == YAML_READER_ERROR) {
    // The reader reports a byte offset but no mark.
    line = LineAtOffset(input, p.problem_offset);
  } else if (p.context != nullptr && p.problem_mark.index >= CharCount(input)) {
    // Ran off the end inside something left open (a quote, a flow collection): name the line
    // where it was opened rather than the end of the file.
    line = static_cast<int>(p.context_mark.line) + 1;
  } else {
    line = static_cast<int>(p.problem_mark.line) + 1;
  }
  const char* problem = p.problem != nullptr ? p.problem : "unknown problem parsing YAML content";
  return base::Error("yaml: line " + std::to_string(line) + ": " + problem, base::ErrorKind::kSyntax);
}

// input_ only views the caller's text, which must outlive the Parser; open_ and anchors_ fill up
// during Run and are never cleared.
class Parser {
 public:
  Parser(std::string_view input, Document* before_error) : input_(input), before_error_(before_error) {
    // ready_ records whether libyaml allocated its state, so neither Run nor the destructor
    // touches a parser that failed to initialize.
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    }
  }
  ~Parser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  base::Result<Document> Run() {
    if (!ready_) return std::unexpected(base::Error("yaml: out of memory"));
    Document doc;
    bool in_document = false;
    for (;;) {
      yaml_event_t event;
      if (yaml_parser_parse(&parser_, &event) == 0)
        return Stop(std::move(doc), in_document, SyntaxError(parser_, input_));
      // libyaml marks are 0-based; each node keeps the 1-based line its event starts on.
      const int line = static_cast<int>(event.start_mark.line) + 1;
      base::Status step;
      bool done = false;
      switch (event.type) {
        case YAML_DOCUMENT_START_EVENT: in_document = true; break;
        case YAML_DOCUMENT_END_EVENT:
        // Only the first document is built: its end, or the end of a stream with no document,
        // stops the loop.
        case YAML_STREAM_END_EVENT: done = true; break;
        case YAML_SCALAR_EVENT: {
          Node n;
          n.kind = NodeKind::kScalar;
          n.line = line;
          n.style = StyleOf(event.data.scalar.style);
          n.tag = ExplicitTag(TextOf(event.data.scalar.tag));
          // Copied by the reported length, not up to a NUL, so a NUL inside the scalar is kept.
          n.value.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
          step = Add(doc, std::move(n), TextOf(event.data.scalar.anchor), false);
          break;
        }
        case YAML_ALIAS_EVENT: {
          const std::string_view name = TextOf(event.data.alias.anchor);
          // Only anchors defined earlier are found; a reused name was overwritten in Add, so the
          // alias takes the latest definition.
          const auto it = anchors_.find(std::string(name));
          if (it == anchors_.end()) {
            step = base::Fail("yaml: line " + std::to_string(line) + ": unknown anchor '" + std::string(name) +
                              "' referenced");
            break;
          }
          Node n;
          n.kind = NodeKind::kAlias;
          n.line = line;
          n.value = name;
          n.target = it->second;
          step = Add(doc, std::move(n), {}, false);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          const bool seq = event.type == YAML_SEQUENCE_START_EVENT;
          Node n;
          n.kind = seq ? NodeKind::kSequence : NodeKind::kMapping;
          n.line = line;
          n.tag = ExplicitTag(TextOf(seq ? event.data.sequence_start.tag : event.data.mapping_start.tag));
          step = Add(doc, std::move(n),
                     TextOf(seq ? event.data.sequence_start.anchor : event.data.mapping_start.anchor), true);
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          // Later nodes then attach to the parent; the guard keeps a stray end event from popping
          // an empty stack.
          if (!open_.empty()) open_.pop_back();
          break;
        default: break;
      }
      yaml_event_delete(&event);
      // An unknown alias or excess depth keeps its message but becomes a syntax error, returned
      // with the nodes built so far.
      if (!step)
        return Stop(std::move(doc), in_document,
                    base::Error(std::move(step.error().message), base::ErrorKind::kSyntax));
      if (done) break;
    }
    // A stream without documents (empty, or comments only) is empty. A document holding only a
    // null scalar is not, but decoding it sets nothing.
    if (!in_document || doc.nodes.empty()) return Document{};
    doc.empty = false;
    return doc;
  }

 private:
  // Ends the parse with error, handing what was read before it to before_error_ when asked.
  std::unexpected<base::Error> Stop(Document doc, bool in_document, base::Error error) {
    if (before_error_ != nullptr) {
      doc.empty = !in_document || doc.nodes.empty();
      *before_error_ = std::move(doc);
    }
    return std::unexpected(std::move(error));
  }

  static ScalarStyle StyleOf(yaml_scalar_style_t s) {
    switch (s) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::kSingleQuoted;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::kDoubleQuoted;
      case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::kLiteral;
      case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::kFolded;
      default: return ScalarStyle::kPlain;
    }
  }

  // The non-specific tag "!" asks for nothing beyond the default.
  static std::string ExplicitTag(std::string_view tag) {
    if (tag.empty() || tag == "!") return {};
    return ShortTag(tag);
  }

  base::Status Add(Document& doc, Node node, std::string_view anchor, bool opens) {
    const auto id = static_cast<NodeId>(doc.nodes.size());
    const int line = node.line;
    doc.nodes.push_back(std::move(node));
    // With nothing open the node becomes the root; a mapping's children arrive in event order, so
    // keys and values alternate.
    if (open_.empty()) {
      doc.root = id;
    } else {
      doc.nodes[open_.back()].children.push_back(id);
    }
    // Registered before the children exist, so an alias inside its own anchor's node refers to
    // it; the decoder refuses such a cycle.
    if (!anchor.empty()) anchors_[std::string(anchor)] = id;
    if (opens) {
      // With 1000 collections open the 1001st is refused; it is already in doc, so before_error
      // still receives it.
      if (open_.size() >= kMaxDepth) {
        return base::Fail("yaml: line " + std::to_string(line) + ": exceeded max depth of " +
                          std::to_string(kMaxDepth));
      }
      open_.push_back(id);
    }
    return {};
  }

  std::string_view input_;
  Document* before_error_;
  yaml_parser_t parser_;
  bool ready_ = false;
  std::vector<NodeId> open_;
  std::unordered_map<std::string, NodeId> anchors_;
};

}  // namespace

std::string ShortTag(std::string_view tag) {
  // "!!" replaces the exact prefix, so a bare prefix gives "!!", while "!local" comes back
  // unchanged.
  if (tag.starts_with(kLongTagPrefix)) return "!!" + std::string(tag.substr(kLongTagPrefix.size()));
  return std::string(tag);
}

base::Result<Document> ParseFirstDocument(std::string_view input, Document* before_error) {
  // A fresh Parser per call, so no anchors or libyaml state carry from one input to the next.
  Parser parser(input, before_error);
  return parser.Run();
}

}  // namespace yaml
