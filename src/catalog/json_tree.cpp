/*
 * Builds JsonNode trees from JSON text or from an already parsed value, and turns trees back into
 * JSON values. For text, the library's streaming parser calls TreeBuilder for each token, while a
 * shared counter, `read`, gives the byte offset stamped on each finished node. Scalars go through
 * `value` and containers through `open` and `close`, and both reach the tree through `place`. When
 * a handler returns false, parsing ends and the builder's message becomes the result.
 */
#include "catalog/json_tree.hpp"

#include <fmt/format.h>

#include "common/json_read_position.hpp"

namespace quorvane::catalog {
namespace {

class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  TreeBuilder(std::string_view text, const size_t* read, size_t max_depth)
      : text_(text), read_(read), max_depth_(max_depth) {}

  bool null() { return value(JsonNode{}); }
  bool boolean(bool v) {
    JsonNode n;
    n.type = JsonNode::Type::Bool;
    n.boolean = v;
    return value(std::move(n));
  }
  bool number_integer(number_integer_t v) {
    JsonNode n;
    n.type = JsonNode::Type::Int;
    n.integer = v;
    return value(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) {
    JsonNode n;
    n.type = JsonNode::Type::Uint;
    n.unsigned_integer = v;
    return value(std::move(n));
  }
  // The number as written is kept next to the double, for error messages that quote it as the
  // document spells it.
  bool number_float(number_float_t v, const string_t& written) {
    JsonNode n;
    n.type = JsonNode::Type::Float;
    n.floating = v;
    n.text = written;
    return value(std::move(n));
  }
  bool string(string_t& v) {
    JsonNode n;
    n.type = JsonNode::Type::String;
    n.text = std::move(v);
    return value(std::move(n));
  }
  // JSON text has no binary values, so the parser does not call this; the handler interface
  // requires it.
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return open(JsonNode::Type::Object); }
  // Adds the member with a null value at once; the value that follows makes `place` overwrite it.
  // A repeated key adds a further member instead of replacing the first.
  bool key(string_t& k) {
    stack_.back()->members.push_back({std::move(k), JsonNode{}});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonNode::Type::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    std::string what = ex.what();
    if (auto bracket = what.find("] "); what.rfind("[json.exception", 0) == 0 && bracket != std::string::npos) {
      what = what.substr(bracket + 2);
    }
    error_ = std::move(what);
    return false;
  }

  JsonNode take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  size_t offset() const { return *read_; }

  // Puts a node where the document is being read: as the root, at the end of the open array, or in
  // the member that `key` just added. Returns its address in the tree, which `open` pushes on the
  // stack.
  JsonNode* place(JsonNode&& n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    JsonNode* parent = stack_.back();
    if (parent->type == JsonNode::Type::Array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    parent->members.back().value = std::move(n);
    return &parent->members.back().value;
  }
  bool value(JsonNode&& n) {
    n.end = offset();
    place(std::move(n));
    return true;
  }
  // The depth is tested before the node is placed. With `max_depth` 1 the outer container opens on
  // an empty stack, and one inside it makes 1 + 1 > 1 and ends parsing.
  bool open(JsonNode::Type type) {
    if (stack_.size() + 1 > max_depth_) {
      error_ = fmt::format("recursion limit exceeded at {}", line_column(text_, offset()));
      return false;
    }
    JsonNode n;
    n.type = type;
    stack_.push_back(place(std::move(n)));
    return true;
  }
  bool close() {
    stack_.back()->end = offset();
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const size_t* read_;
  size_t max_depth_;
  JsonNode root_;
  // These pointers stay valid because only the innermost container grows. A parent's vector can
  // reallocate only once its open child has been closed and popped.
  std::vector<JsonNode*> stack_;  // the open containers, innermost last
  std::string error_;
};

// Recurses once per level without a limit, so the caller has to bound the nesting first.
template <typename Json>
JsonNode from_value(const Json& value) {
  JsonNode n;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: break;
    case nlohmann::json::value_t::boolean:
      n.type = JsonNode::Type::Bool;
      n.boolean = value.template get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
      n.type = JsonNode::Type::Int;
      n.integer = value.template get<int64_t>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      n.type = JsonNode::Type::Uint;
      n.unsigned_integer = value.template get<uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      n.type = JsonNode::Type::Float;
      n.floating = value.template get<double>();
      n.text = value.dump();
      break;
    case nlohmann::json::value_t::string:
      n.type = JsonNode::Type::String;
      n.text = value.template get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      n.type = JsonNode::Type::Array;
      for (const auto& item : value) n.items.push_back(from_value(item));
      break;
    case nlohmann::json::value_t::object:
      n.type = JsonNode::Type::Object;
      for (auto it = value.begin(); it != value.end(); ++it) n.members.push_back({it.key(), from_value(it.value())});
      break;
    case nlohmann::json::value_t::binary:
      n.type = JsonNode::Type::Array;
      for (auto byte : value.get_binary()) {
        JsonNode b;
        b.type = JsonNode::Type::Uint;
        b.unsigned_integer = byte;
        n.items.push_back(std::move(b));
      }
      break;
  }
  return n;
}

}  // namespace

std::string line_column(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {} column {}", line, offset - line_start);
}

std::expected<JsonNode, std::string> parse_json_tree(std::string_view text, size_t max_depth) {
  // The JSON reader would skip a byte-order mark; the document format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  size_t read = 0;
  TreeBuilder builder(text, &read, max_depth);
  JsonReadPosition first(text.data(), text.data(), &read);
  JsonReadPosition last(text.data() + text.size(), text.data(), nullptr);
  const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    // The builder has a message when the parser or the depth limit stopped it; the fallback is for
    // a stop without one.
    if (!builder.error().empty()) return std::unexpected(builder.error());
    return std::unexpected(fmt::format("invalid JSON at {}", line_column(text, read)));
  }
  return builder.take_root();
}

JsonNode json_tree_from_value(const nlohmann::json& value) { return from_value(value); }
JsonNode json_tree_from_value(const nlohmann::ordered_json& value) { return from_value(value); }

nlohmann::json json_value_from_tree(const JsonNode& node) {
  switch (node.type) {
    case JsonNode::Type::Null: return nullptr;
    case JsonNode::Type::Bool: return node.boolean;
    case JsonNode::Type::Int: return node.integer;
    case JsonNode::Type::Uint: return node.unsigned_integer;
    // The number comes from the double, so the spelling kept in `text` is lost: 1.50 becomes 1.5.
    case JsonNode::Type::Float: return node.floating;
    case JsonNode::Type::String: return node.text;
    case JsonNode::Type::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : node.items) out.push_back(json_value_from_tree(item));
      return out;
    }
    case JsonNode::Type::Object: {
      nlohmann::json out = nlohmann::json::object();
      // Assigning through `out[key]` overwrites an earlier member, which is how the last duplicate
      // wins.
      for (const auto& [key, value] : node.members) out[key] = json_value_from_tree(value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace quorvane::catalog
