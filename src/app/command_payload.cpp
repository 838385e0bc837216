#include "app/command_payload.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace quorvane::app {

using nlohmann::ordered_json;

namespace {

// Deeper payloads are refused: nothing the page sends nests more than a few levels,
// and the records' readers walk values recursively.
constexpr size_t kMaxDepth = 256;

// "~" and "/" escaped as a JSON pointer segment.
std::string pointer_segment(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Builds the value like nlohmann's own DOM reader (a repeated key keeps its
// last value) and notes every repeated key with the pointer of its object.
class ArgsReader {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  explicit ArgsReader(JsonArgs& out) : out_(out) {}

  bool null() { return add(ordered_json(nullptr)); }
  bool boolean(bool v) { return add(ordered_json(v)); }
  bool number_integer(number_integer_t v) { return add(ordered_json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(ordered_json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(ordered_json(v)); }
  bool string(string_t& v) { return add(ordered_json(std::move(v))); }
  bool binary(binary_t& v) { return add(ordered_json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(ordered_json::object()); }
  bool start_array(std::size_t) { return open(ordered_json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& frame = stack_.back();
    if (std::find(frame.keys.begin(), frame.keys.end(), k) != frame.keys.end()) {
      RepeatedKey repeated{frame.pointer, k};
      if (std::find(out_.repeated.begin(), out_.repeated.end(), repeated) == out_.repeated.end()) {
        out_.repeated.push_back(std::move(repeated));
      }
    } else {
      frame.keys.push_back(k);
    }
    frame.pending_key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    ordered_json* node;
    std::string pointer;
    std::vector<std::string> keys;
    std::string pending_key;
  };

  // Places `value` in the current container (or as the root); returns where it went
  // and the pointer of its position.
  std::pair<ordered_json*, std::string> place(ordered_json value) {
    if (stack_.empty()) {
      out_.value = std::move(value);
      return {&out_.value, ""};
    }
    Frame& frame = stack_.back();
    if (frame.node->is_object()) {
      ordered_json& slot = (*frame.node)[frame.pending_key];
      slot = std::move(value);
      return {&slot, frame.pointer + "/" + pointer_segment(frame.pending_key)};
    }
    frame.node->push_back(std::move(value));
    return {&frame.node->back(), frame.pointer + "/" + std::to_string(frame.node->size() - 1)};
  }

  bool add(ordered_json value) {
    place(std::move(value));
    return true;
  }

  bool open(ordered_json container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "payload nests deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    auto [node, pointer] = place(std::move(container));
    stack_.push_back(Frame{node, std::move(pointer), {}, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonArgs& out_;
  std::vector<Frame> stack_;
  std::string error_;
};

// "[json.exception.parse_error.101] parse error at ..." without the bracketed tag.
std::string reader_message(std::string message) {
  if (message.starts_with("[json.exception.")) {
    const auto end = message.find("] ");
    if (end != std::string::npos) message.erase(0, end + 2);
  }
  return message;
}

}  // namespace

std::expected<JsonArgs, std::string> parse_json_args(std::string_view text) {
  JsonArgs args;
  args.value = nullptr;
  ArgsReader reader(args);
  const bool ok = ordered_json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    std::string message = reader.error().empty() ? std::string("unreadable JSON") : reader_message(reader.error());
    return std::unexpected(std::move(message));
  }
  return args;
}

JsonArgs JsonArgs::member(std::string_view key) const {
  JsonArgs sub;
  sub.value = nullptr;
  if (!value.is_object()) return sub;
  const auto found = value.find(key);
  if (found == value.end()) return sub;
  sub.value = *found;
  const std::string prefix = "/" + pointer_segment(key);
  for (const RepeatedKey& repeated : repeated) {
    if (repeated.object == prefix) {
      sub.repeated.push_back(RepeatedKey{"", repeated.key});
    } else if (repeated.object.starts_with(prefix + "/")) {
      sub.repeated.push_back(RepeatedKey{repeated.object.substr(prefix.size()), repeated.key});
    }
  }
  return sub;
}

bool JsonArgs::has_repeated(std::string_view key) const {
  return std::any_of(repeated.begin(), repeated.end(),
                     [&](const RepeatedKey& r) { return r.object.empty() && r.key == key; });
}

}  // namespace quorvane::app
